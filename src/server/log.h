#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "server/console.h"
#include "server/console_copy.h"

namespace veyrune {

// The log: two queues any thread may fill, emptied into the console by the
// background thread one entry per queue per cycle. `Line` entries become
// console lines of their own; `Append` texts continue the console's last line
// (the "done." / "failed." after a line ending in "...").
//
// Every entry carries its place in the order of all calls, and a cycle
// never lets an entry overtake an earlier one of the other queue: a
// "failed." appended just before the next line is queued stays on its own
// line however late the background thread comes round.
class Log {
 public:
  void Line(uint32_t pause_ms, std::string text);
  void Append(uint32_t pause_ms, std::string text);
  bool QueuesEmpty();
  // Waits until the background thread has taken every queued entry, at
  // most `limit_ms`; true when the queues are empty.
  bool WaitUntilEmpty(uint32_t limit_ms);

  // One-slot request to open the script editor; a newer request replaces an
  // older one that was not served yet.
  void RequestScriptEditor(std::string path, int position);

  // One cycle of the background thread without its sleep: at most one line,
  // one appended text and the editor request reach the console.
  void FlushCycle(Console& console);

  // Drops everything queued (used by tests and at program end).
  void Clear();

  // The copy in logs/ that follows the console, or none. Every line and
  // appended text that reaches the console reaches it in the same step, and
  // each cycle writes out a batch of it when one is due. Replacing or
  // removing it waits for a cycle that is using it.
  void SetCopy(ConsoleCopy* copy);
  // Removes `copy` if it is the one in use.
  void RemoveCopy(ConsoleCopy* copy);

  // Whether Line and Append take the pause their callers ask for (on by
  // default: the console's pace). The fuzz worlds turn it off for the whole
  // process, where thousands of inputs a second each log a line or two and
  // would otherwise spend nearly all their time asleep.
  void set_pauses(bool on) { pauses_.store(on, std::memory_order_relaxed); }

 private:
  struct Entry {
    uint64_t order;
    std::string text;
  };
  // The order of the front entry; none for an empty queue.
  static uint64_t FrontOrder(std::mutex& lock, const std::deque<Entry>& queue);
  bool FlushLine(Console& console);
  bool FlushAppend(Console& console);
  void Pause(uint32_t ms) const;

  std::atomic<bool> pauses_{true};
  std::atomic<uint64_t> next_order_{0};
  std::mutex line_lock_;
  std::deque<Entry> line_queue_;
  std::mutex append_lock_;
  std::deque<Entry> append_queue_;

  std::mutex copy_lock_;
  ConsoleCopy* copy_ = nullptr;  // under copy_lock_

  std::mutex editor_lock_;
  std::atomic<bool> editor_pending_{false};
  std::string editor_path_;
  int editor_position_ = 0;
};

// The background thread (`tbgthread`): runs the flush cycle every 1 ms until
// stopped. Errors in a cycle are swallowed; the loop never ends on one.
class BackgroundThread {
 public:
  BackgroundThread(Log& log, Console& console);
  ~BackgroundThread();
  BackgroundThread(const BackgroundThread&) = delete;
  BackgroundThread& operator=(const BackgroundThread&) = delete;

  void Terminate();

 private:
  void Run();

  Log& log_;
  Console& console_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The process's log, used by every subsystem through the functions below.
Log& TheLog();

inline void LogLine(uint32_t pause_ms, std::string text) { TheLog().Line(pause_ms, std::move(text)); }
inline void LogAppend(uint32_t pause_ms, std::string text) { TheLog().Append(pause_ms, std::move(text)); }
inline bool LogQueuesEmpty() { return TheLog().QueuesEmpty(); }
inline void RequestScriptEditor(std::string path, int position) {
  TheLog().RequestScriptEditor(std::move(path), position);
}

// The pause nearly every caller takes after a log call.
inline constexpr uint32_t kLogPause = 10;

}  // namespace veyrune
