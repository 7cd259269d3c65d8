/*
 * Runs the count callback on a worker thread and publishes each result through an atomic.
 */
#include "frontend/desktop/player_count_probe.h"

#include <chrono>

namespace veyrune::desktop {

PlayerCountProbe::PlayerCountProbe(std::function<size_t()> count)
    : count_(std::move(count)), thread_([this] { Run(); }) {}

PlayerCountProbe::~PlayerCountProbe() {
  {
    std::lock_guard guard(lock_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void PlayerCountProbe::Run() {
  std::unique_lock lock(lock_);
  while (!stop_) {
    // Counting happens unlocked, so the destructor can set stop_ meanwhile; its join still waits
    // for the count to finish.
    lock.unlock();
    last_count_.store(count_());
    lock.lock();
    wake_.wait_for(lock, std::chrono::milliseconds(250), [this] { return stop_; });
  }
}

}  // namespace veyrune::desktop
