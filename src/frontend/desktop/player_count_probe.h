#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>

namespace veyrune::desktop {

// Counts the online players on a thread of its own, every quarter second.
// The count takes the player table's lock, which a save holds for as long
// as it writes; the window reads the last count and never waits for it.
class PlayerCountProbe {
 public:
  explicit PlayerCountProbe(std::function<size_t()> count);
  ~PlayerCountProbe();
  PlayerCountProbe(const PlayerCountProbe&) = delete;
  PlayerCountProbe& operator=(const PlayerCountProbe&) = delete;

  size_t last_count() const { return last_count_.load(); }

 private:
  void Run();

  std::function<size_t()> count_;
  std::atomic<size_t> last_count_{0};
  std::mutex lock_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace veyrune::desktop
