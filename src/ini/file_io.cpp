#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ini/file_buffer.h"
#include "ini/ini.h"

namespace veyrune {

namespace {

[[noreturn]] void Fail(const std::string& what, const std::filesystem::path& path, int error) {
  throw IniFileError(what + " " + path.string() + ": " + std::strerror(error), std::strerror(error));
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // Gives up ownership, so the destructor no longer closes the descriptor.
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

}  // namespace

namespace ini_detail {

FileBuffer ReadFileBuffer(const std::filesystem::path& path) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) Fail("Cannot open", path, errno);
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) Fail("Cannot read", path, errno);
  // Only a regular file has a st_size that can be relied on as the number of bytes to read.
  if (!S_ISREG(info.st_mode)) Fail("Cannot read", path, EISDIR);
  FileBuffer buffer;
  size_t capacity = static_cast<size_t>(info.st_size);
  buffer.block.Grow(capacity + 1, 0);
  // A read may return less than asked, hence the loop; bytes added after the fstat are not read.
  while (buffer.size < capacity) {
    ssize_t got = ::read(file.get(), buffer.block.data() + buffer.size, capacity - buffer.size);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) Fail("Cannot read", path, errno);
    if (got == 0) break;  // the file shrank while we read it
    buffer.size += static_cast<size_t>(got);
  }
  return buffer;
}

}  // namespace ini_detail

std::string ReadWholeFile(const std::filesystem::path& path) {
  ini_detail::FileBuffer buffer = ini_detail::ReadFileBuffer(path);
  return std::string(buffer.block.data(), buffer.size);
}

void WriteFileDurably(const std::filesystem::path& path, std::string_view content) {
  FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (file.get() < 0) Fail("Cannot create", path, errno);
  size_t done = 0;
  while (done < content.size()) {
    ssize_t put = ::write(file.get(), content.data() + done, content.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) {
      int error = errno;
      ::unlink(path.c_str());
      Fail("Cannot write", path, error);
    }
    done += static_cast<size_t>(put);
  }
  if (::fsync(file.get()) != 0 || ::close(file.Release()) != 0) {
    int error = errno;
    ::unlink(path.c_str());
    Fail("Cannot write", path, error);
  }
}

void SyncFolder(const std::filesystem::path& folder) {
  std::filesystem::path name = folder.empty() ? std::filesystem::path(".") : folder;
  FileDescriptor directory(::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.get() < 0) Fail("Cannot open", name, errno);
  if (::fsync(directory.get()) != 0) Fail("Cannot write", name, errno);
}

void ReplaceFileContent(const std::filesystem::path& path, std::string_view content) {
  std::filesystem::path temporary = path;
  temporary += ".tmp";
  WriteFileDurably(temporary, content);
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    int error = errno;
    ::unlink(temporary.c_str());
    Fail("Cannot replace", path, error);
  }
  try {
    SyncFolder(path.parent_path());
  } catch (const IniFileError&) {
    // The file is in place; a folder that cannot be flushed (some file
    // systems refuse it) leaves the rename to the next flush of the system.
  }
}

}  // namespace veyrune
