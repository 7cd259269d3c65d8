#include "server/periodic_timer.h"

namespace veyrune {

void PeriodicTimer::Start(std::chrono::milliseconds interval, std::function<void()> action) {
  Stop();
  std::lock_guard guard(lock_);
  stop_ = false;
  const uint64_t generation = ++generation_;
  thread_ = std::thread([this, interval, generation, action = std::move(action)] { Run(interval, generation, action); });
}

void PeriodicTimer::Stop() {
  std::thread ending;
  {
    std::lock_guard guard(lock_);
    stop_ = true;
    ending = std::move(thread_);
  }
  wake_.notify_all();
  if (!ending.joinable()) return;
  if (ending.get_id() == std::this_thread::get_id()) {
    ending.detach();
  } else {
    ending.join();
  }
}

bool PeriodicTimer::running() const {
  std::lock_guard guard(lock_);
  return thread_.joinable() && !stop_;
}

void PeriodicTimer::Run(std::chrono::milliseconds interval, uint64_t generation,
                        const std::function<void()>& action) {
  std::unique_lock guard(lock_);
  // A thread let go by a Stop from its own action ends even if a Start has
  // come since: the new one belongs to that Start.
  auto over = [&] { return stop_ || generation_ != generation; };
  for (;;) {
    if (wake_.wait_for(guard, interval, over)) return;
    guard.unlock();
    action();
    guard.lock();
    if (over()) return;
  }
}

}  // namespace veyrune
