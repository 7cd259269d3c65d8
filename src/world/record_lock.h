#pragma once

#include <atomic>
#include <cstdint>

namespace veyrune {

// The lock every world record carries. A million items each with a
// std::mutex (40 bytes) would spend 40 MB on locks alone; this one is a
// single word. It is held for one field access at a time, so the fast path
// is one compare-and-swap; a contended lock sleeps in the kernel (C++20
// atomic wait) instead of spinning.
//
// States: 0 free, 1 held, 2 held and someone may be waiting. An unlock that
// finds 2 wakes one waiter; a woken waiter takes the lock as 2 because it
// cannot know whether others still wait.
class RecordLock {
 public:
  RecordLock() = default;
  RecordLock(const RecordLock&) = delete;
  RecordLock& operator=(const RecordLock&) = delete;

  void lock() {
    uint32_t seen = 0;
    if (state_.compare_exchange_strong(seen, 1, std::memory_order_acquire, std::memory_order_relaxed)) return;
    if (seen != 2) seen = state_.exchange(2, std::memory_order_acquire);
    while (seen != 0) {
      state_.wait(2, std::memory_order_relaxed);
      seen = state_.exchange(2, std::memory_order_acquire);
    }
  }

  bool try_lock() {
    uint32_t seen = 0;
    return state_.compare_exchange_strong(seen, 1, std::memory_order_acquire, std::memory_order_relaxed);
  }

  void unlock() {
    if (state_.exchange(0, std::memory_order_release) == 2) state_.notify_one();
  }

 private:
  std::atomic<uint32_t> state_{0};
};

}  // namespace veyrune
