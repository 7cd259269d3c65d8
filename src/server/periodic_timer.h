#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace veyrune {

// Runs an action again and again, each time a fixed interval after the last
// run ended, on a thread of its own, until stopped. The thread sleeps on a
// condition variable between runs: nothing polls.
class PeriodicTimer {
 public:
  PeriodicTimer() = default;
  ~PeriodicTimer() { Stop(); }
  PeriodicTimer(const PeriodicTimer&) = delete;
  PeriodicTimer& operator=(const PeriodicTimer&) = delete;

  // Starts (or starts anew) with the first run one interval from now.
  void Start(std::chrono::milliseconds interval, std::function<void()> action);
  // Stops and waits for a run under way to end. From the action itself it
  // only stops: the thread ends after that run.
  void Stop();
  bool running() const;

 private:
  void Run(std::chrono::milliseconds interval, uint64_t generation, const std::function<void()>& action);

  mutable std::mutex lock_;
  std::condition_variable wake_;
  bool stop_ = false;
  uint64_t generation_ = 0;
  std::thread thread_;
};

}  // namespace veyrune
