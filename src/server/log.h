#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "server/console.h"
#include "server/console_copy.h"
#include "server/whole_lines.h"

namespace veyrune {

// The log: a queue any thread may fill, emptied into the console by the
// background thread. `Line` entries become console lines of their own;
// `Append` texts complete a progress line (the "done." / "failed." after a
// line ending in "...").
//
// Which line an append completes: the calling thread's own progress line,
// the last line ending in "..." that it logged, wherever that line stands
// by then (other threads log at the same time: a save's "done." must not
// land on a script's line). A thread that has logged no such line
// continues the console's last line. The console completes the line in
// place; what cannot change a written line (a pipe, a journal, the
// console copy) gets the completed line whole (WholeLines).
//
// Every text is escaped where it enters (EscapeConsoleText), so no line
// from a client, a script or a file can forge another or reach the
// operator's terminal as control codes.
//
// Logging never waits: the entries keep the order of the calls in one
// queue, and the background thread takes all that is queued at once.
class Log {
 public:
  using Clock = std::chrono::steady_clock;

  Log();

  // `pause_ms` is the pause the callers ask for after each line to pace
  // the console. The calling thread is never put to sleep for it: a start
  // of 500 scripts would otherwise spend most of its time asleep, and the
  // background thread keeps up with any pace by itself.
  void Line(uint32_t pause_ms, std::string text);
  void Append(uint32_t pause_ms, std::string text);
  bool QueuesEmpty();
  // Waits until the background thread has taken every queued entry, at
  // most `limit_ms`; true when the queue is empty.
  bool WaitUntilEmpty(uint32_t limit_ms);

  // One-slot request to open the script editor; a newer request replaces an
  // older one that was not served yet.
  void RequestScriptEditor(std::string path, int position);

  // One cycle of the background thread: every queued entry (the editor
  // request among them) reaches the console in order, in steps of at most
  // kBatch on the front end's thread so that a burst does not hold the
  // window for long; then the progress lines that waited their time reach
  // the whole-line outputs, and the console copy's batch its file. `now`
  // is the time the waiting lines are measured against. False when the
  // front end did not run a step handed to it (a window that has closed).
  bool FlushCycle(Console& console, Clock::time_point now = Clock::now());
  // Everything, for the end of the program: the queued entries, the
  // progress lines still waiting (as they stand: nothing will complete
  // them now), the copy's batch and the editor request.
  void FlushAll(Console& console);

  // The background thread's wait between cycles: until an entry or an
  // editor request comes, a waiting line's or the copy's batch's time is
  // up, `stop` is set (see Wake), or `at_most` (if given) has passed.
  void WaitForWork(const std::atomic<bool>& stop, std::optional<std::chrono::milliseconds> at_most);
  // Ends a WaitForWork at once (after `stop` was set).
  void Wake();

  // Drops everything queued and every line followed so far (used by tests
  // and at program end).
  void Clear();

  // The copy in logs/ that follows the console, or none. It gets the same
  // whole lines as a pipe, written out in batches. Replacing or removing
  // it waits for a cycle that is using it.
  void SetCopy(ConsoleCopy* copy);
  // Removes `copy` if it is the one in use. Its last bytes are then the
  // progress line still open (the calling thread's, else the newest), as
  // it stands and without its line end, so that the text its owner ends it
  // with (Finish's "done.") completes that line, as it does on the console.
  void RemoveCopy(ConsoleCopy* copy);

  // Entries taken into the console in one step on the front end's thread.
  static constexpr size_t kBatch = 256;

 private:
  struct Entry {
    enum class Kind : uint8_t { kLine, kAppend, kEditor };
    Kind kind;
    bool progress;       // a line ending in "..."
    uint64_t id;         // numbers the lines, ascending
    // kLine: the progress line of the same thread that this one replaces
    // as the one its appends complete; kAppend: the line it completes
    // (0: the console's last line).
    uint64_t target;
    std::thread::id owner;
    std::string text;
    std::string whole;   // kAppend with a target: that line, completed
  };
  // A progress line in the console, followed for the appends of its
  // thread: where it stands and what it reads now.
  struct Followed {
    uint64_t id;
    size_t index;
    std::string text;
  };

  // Takes up to kBatch entries into the console; true when more wait.
  bool FlushBatch(Console& console, Clock::time_point now);
  void Apply(Console& console, Entry& entry, Clock::time_point now);
  void ApplyAppend(Console& console, Entry& entry);
  Followed* FindFollowed(uint64_t id);
  void Unfollow(uint64_t id);
  // Adds a line at the end of the console; where it stands.
  size_t AddLineAtEnd(Console& console, std::string_view text);
  // The whole lines made so far go to the console and the copy.
  void PassWholeLines(Console& console);
  void ServeEditorRequest(Console& console);

  // Tells this log's lines apart from another log's in a thread's memory
  // of its own progress line (tests make many logs).
  const uint64_t serial_;

  std::mutex queue_lock_;
  std::condition_variable wake_;     // an entry, an editor request, a stop
  std::condition_variable emptied_;  // the queue has been taken
  std::deque<Entry> queue_;          // under queue_lock_
  uint64_t next_id_ = 0;             // under queue_lock_
  uint64_t generation_ = 0;          // under queue_lock_; Clear forgets the threads' lines

  // What the flushes keep between entries: taken on the front end's
  // thread (inside its steps) and by SetCopy and RemoveCopy. Never held
  // while waiting for the front end.
  std::mutex sink_lock_;
  std::deque<Followed> followed_;    // ascending id
  WholeLines whole_lines_;
  ConsoleCopy* copy_ = nullptr;
  bool editor_due_ = false;          // a request was passed, its line not yet

  // The request itself; its place among the lines is an entry of the queue.
  std::mutex editor_lock_;
  std::atomic<bool> editor_pending_{false};
  std::string editor_path_;
  int editor_position_ = 0;
};

// The background thread (`tbgthread`): runs a flush cycle whenever there is
// something to flush, until stopped; at its end everything still queued
// reaches the console. Errors in a cycle are swallowed; the loop never
// ends on one.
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

// The pause nearly every caller asks for after a log call.
inline constexpr uint32_t kLogPause = 10;

}  // namespace veyrune
