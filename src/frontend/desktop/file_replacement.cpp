/*
 * Writes the new bytes to a temporary file and moves it into place as the last step. Each stage
 * runs only while `failure` is empty, so the first error is the one returned, and closing and
 * cleaning up happen on either path.
 */
#include "frontend/desktop/file_replacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace veyrune::desktop {

namespace {

std::string Reason(const std::string& what, int error) { return what + ": " + std::strerror(error); }

}  // namespace

std::optional<std::string> ReplaceFile(const std::filesystem::path& path, std::string_view bytes) {
  struct stat old {};
  const bool had_file = ::stat(path.c_str(), &old) == 0;

  // The same folder means the same file system, which rename needs. mkstemp writes the real name
  // over the X's, so `temporary` names the actual file from then on.
  std::string temporary = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) return Reason("cannot create a temporary file in " + path.parent_path().string(), errno);

  // Every short write is carried on, so a full disk or a size limit shows
  // as the error of the write that could not go on.
  std::optional<std::string> failure;
  const char* data = bytes.data();
  size_t left = bytes.size();
  while (left > 0 && !failure) {
    const ssize_t written = ::write(fd, data, left);
    if (written < 0) {
      // An interrupted write leaves `data` and `left` as they were, so the loop tries the same
      // bytes again.
      if (errno != EINTR) failure = Reason("cannot write " + temporary, errno);
      continue;
    }
    data += written;
    left -= static_cast<size_t>(written);
  }
  // mkstemp makes the file with mode 0600, which a new script keeps. The mask drops the file type
  // bits: 0100644 becomes 0644.
  if (!failure && had_file && ::fchmod(fd, old.st_mode & 07777) != 0) {
    failure = Reason("cannot give " + temporary + " the script's permissions", errno);
  }
  // Must come before the rename, or a crash could leave the final name on data that never reached
  // the disk.
  if (!failure && ::fsync(fd) != 0) failure = Reason("cannot write " + temporary, errno);
  if (::close(fd) != 0 && !failure) failure = Reason("cannot write " + temporary, errno);
  if (!failure && ::rename(temporary.c_str(), path.c_str()) != 0) {
    failure = Reason("cannot rename " + temporary + " to " + path.string(), errno);
  }
  if (failure) ::unlink(temporary.c_str());
  return failure;
}

}  // namespace veyrune::desktop
