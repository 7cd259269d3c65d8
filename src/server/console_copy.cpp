#include "server/console_copy.h"

#include "server/console_log_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace veyrune {

namespace {

namespace fs = std::filesystem;

std::string CrashedName(const fs::path& folder, std::time_t time) {
  std::string stamp = SortableStamp(time);
  std::string name = std::string("crashed ") + stamp + ".txt";
  for (int n = 2; fs::exists(folder / name); ++n) name = std::string("crashed ") + stamp + " (" + std::to_string(n) + ").txt";
  return name;
}

}  // namespace

ConsoleCopy::~ConsoleCopy() {
  std::lock_guard guard(lock_);
  WriteLocked();
  CloseLocked();
}

std::optional<std::string> ConsoleCopy::Open(const fs::path& folder, std::string* kept) {
  std::lock_guard guard(lock_);
  // A copy of our own still open (a start that failed) begins anew, as the
  // console does.
  if (fd_ >= 0) ::unlink(path_.c_str());
  CloseLocked();
  waiting_.clear();
  fs::path path = folder / kRunningName;

  // A copy left behind: locked means a server still writes it.
  int left = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (left >= 0) {
    if (::flock(left, LOCK_EX | LOCK_NB) != 0) {
      ::close(left);
      return "another server is running on this shard folder (it holds " + path.string() + ")";
    }
    struct stat info {};
    std::time_t written = ::fstat(left, &info) == 0 ? info.st_mtim.tv_sec : std::time(nullptr);
    std::string name = CrashedName(folder, written);
    int error = ::rename(path.c_str(), (folder / name).c_str()) == 0 ? 0 : errno;
    ::close(left);
    if (error != 0) return "cannot keep " + path.string() + ": " + std::strerror(error);
    if (kept) *kept = name;
  }

  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return "cannot create " + path.string() + ": " + std::strerror(errno);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int error = errno;
    ::close(fd);
    return "cannot lock " + path.string() + ": " + std::strerror(error);
  }
  fd_ = fd;
  path_ = path;
  waiting_.clear();
  return std::nullopt;
}

void ConsoleCopy::Write(std::string_view text) {
  std::lock_guard guard(lock_);
  if (fd_ < 0 || text.empty()) return;
  if (waiting_.empty()) first_waiting_ = std::chrono::steady_clock::now();
  waiting_ += text;
}

void ConsoleCopy::Flush(bool now) {
  std::lock_guard guard(lock_);
  if (fd_ < 0 || waiting_.empty()) return;
  if (!now && waiting_.size() < kBatchBytes && std::chrono::steady_clock::now() - first_waiting_ < kBatchTime) return;
  WriteLocked();
}

std::optional<std::chrono::steady_clock::time_point> ConsoleCopy::DueTime() const {
  std::lock_guard guard(lock_);
  if (fd_ < 0 || waiting_.empty()) return std::nullopt;
  return first_waiting_ + kBatchTime;
}

bool ConsoleCopy::WriteLocked() {
  if (fd_ < 0) return false;
  size_t done = 0;
  while (done < waiting_.size()) {
    ssize_t put = ::write(fd_, waiting_.data() + done, waiting_.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) break;
    done += static_cast<size_t>(put);
  }
  // What could not be written (a full disk) is dropped rather than kept in
  // memory without end; the console itself still has it.
  bool whole = done == waiting_.size();
  waiting_.clear();
  return whole;
}

bool ConsoleCopy::Finish(const fs::path& final_path, std::string_view tail) {
  std::lock_guard guard(lock_);
  if (fd_ < 0) return false;
  waiting_ += tail;
  bool ok = WriteLocked() && ::fsync(fd_) == 0;
  if (ok && ::rename(path_.c_str(), final_path.c_str()) != 0) ok = false;
  CloseLocked();
  return ok;
}

bool ConsoleCopy::is_open() const {
  std::lock_guard guard(lock_);
  return fd_ >= 0;
}

void ConsoleCopy::CloseLocked() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace veyrune
