#pragma once

// A child process a test started, ended on every path out of the test: a
// child still running when the object goes (a failed assertion left the
// test early, say) is killed and reaped, so no test leaves a process
// behind.

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>

namespace veyrune::testing {

class ChildProcess {
 public:
  ChildProcess() = default;
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  ~ChildProcess() { Kill(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0; }

  // Waits for the child to end, at most `limit`; its wait status, or none
  // when it is still running.
  std::optional<int> Wait(std::chrono::milliseconds limit = std::chrono::minutes(2)) {
    if (pid_ <= 0) return status_;
    const auto give_up = std::chrono::steady_clock::now() + limit;
    for (;;) {
      int status = 0;
      pid_t ended = ::waitpid(pid_, &status, WNOHANG);
      if (ended == pid_ || ended < 0) {
        pid_ = -1;
        status_ = status;
        return status_;
      }
      if (std::chrono::steady_clock::now() >= give_up) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  void Signal(int signal_number) const {
    if (pid_ > 0) ::kill(pid_, signal_number);
  }

  // Ends the child at once (SIGKILL) and reaps it; its wait status.
  std::optional<int> Kill() {
    if (pid_ <= 0) return status_;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    status_ = status;
    return status_;
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

}  // namespace veyrune::testing
