#pragma once

// Ways to make writing fail in a test, whether or not it runs as root.

#include <signal.h>
#include <sys/fsuid.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace veyrune::testing {

class WriteFailure {
 public:
  virtual ~WriteFailure() = default;
};

// The folder is read-only. Root passes over file modes, so the calling
// thread then runs with the file-system identity of an ordinary user (the
// call is per thread and undone at once).
class ReadOnlyFolder final : public WriteFailure {
 public:
  explicit ReadOnlyFolder(const std::filesystem::path& folder) : folder_(folder) {
    chmod(folder_.parent_path().parent_path().c_str(), 0755);
    chmod(folder_.parent_path().c_str(), 0755);
    chmod(folder_.c_str(), 0555);
    if (geteuid() == 0) setfsuid(65534);
  }
  ~ReadOnlyFolder() override {
    if (geteuid() == 0) setfsuid(0);
    chmod(folder_.c_str(), 0755);
  }

 private:
  std::filesystem::path folder_;
};

// The disk takes only the first `bytes` of a file: a write beyond fails
// with "File too large", as a full disk fails one. The limit is the whole
// process's, for as long as the object lives.
class FileSizeLimit final : public WriteFailure {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
    old_signal_ = signal(SIGXFSZ, SIG_IGN);
  }
  ~FileSizeLimit() override {
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, old_signal_);
  }

 private:
  rlimit old_{};
  sighandler_t old_signal_;
};

}  // namespace veyrune::testing
