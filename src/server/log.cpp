#include "server/log.h"

#include <algorithm>
#include <exception>

namespace veyrune {

namespace {

std::atomic<uint64_t> next_log_serial{1};

// The calling thread's own progress line: the one its appends complete.
struct ThreadsProgressLine {
  uint64_t log = 0;  // the serial of the log it went to (0: none)
  uint64_t generation = 0;
  uint64_t id = 0;
  std::string text;  // as the thread made it, its own appends included
};
thread_local ThreadsProgressLine this_threads_line;

// How many progress lines the log follows for appends still to come; an
// append to one it no longer follows puts its completed line at the end.
constexpr size_t kMaxFollowed = 1024;
// Steps of kBatch entries in one cycle: a queue that keeps growing still
// lets the cycle reach its other work.
constexpr int kBatchesPerCycle = 64;

// Adds a line at the end. A console whose whole text is a single line gets
// the next one through its text form; its line list would otherwise
// swallow the break.
void AddConsoleLine(Console& console, std::string_view text) {
  if (console.LineCount() == 1) {
    console.SetText(console.Text() + "\n" + std::string(text));
  } else {
    console.AddLine(text);
  }
}

}  // namespace

Log::Log() : serial_(next_log_serial.fetch_add(1)) {}

void Log::Line(uint32_t /*pause_ms*/, std::string text) {
  std::string clean = EscapeConsoleText(std::move(text));
  const bool progress = clean.ends_with("...");
  bool was_empty;
  {
    std::lock_guard guard(queue_lock_);
    const uint64_t id = ++next_id_;
    uint64_t replaces = 0;
    if (progress) {
      ThreadsProgressLine& own = this_threads_line;
      if (own.log == serial_ && own.generation == generation_) replaces = own.id;
      own.log = serial_;
      own.generation = generation_;
      own.id = id;
      own.text = clean;
    }
    was_empty = queue_.empty();
    queue_.push_back(Entry{Entry::Kind::kLine, progress, id, replaces, std::this_thread::get_id(), std::move(clean), {}});
  }
  // A queue that was not empty has its wake-up coming already.
  if (was_empty) wake_.notify_one();
}

void Log::Append(uint32_t /*pause_ms*/, std::string text) {
  std::string clean = EscapeConsoleText(std::move(text));
  bool was_empty;
  {
    std::lock_guard guard(queue_lock_);
    const uint64_t id = ++next_id_;
    uint64_t target = 0;
    std::string whole;
    ThreadsProgressLine& own = this_threads_line;
    if (own.log == serial_ && own.generation == generation_) {
      target = own.id;
      own.text += clean;
      whole = own.text;
    }
    was_empty = queue_.empty();
    queue_.push_back(
        Entry{Entry::Kind::kAppend, false, id, target, std::this_thread::get_id(), std::move(clean), std::move(whole)});
  }
  if (was_empty) wake_.notify_one();
}

bool Log::QueuesEmpty() {
  std::lock_guard guard(queue_lock_);
  return queue_.empty();
}

bool Log::WaitUntilEmpty(uint32_t limit_ms) {
  std::unique_lock lock(queue_lock_);
  return emptied_.wait_for(lock, std::chrono::milliseconds(limit_ms), [&] { return queue_.empty(); });
}

void Log::RequestScriptEditor(std::string path, int position) {
  {
    std::lock_guard guard(editor_lock_);
    editor_path_ = std::move(path);
    editor_position_ = position;
    editor_pending_.store(true, std::memory_order_release);
  }
  bool was_empty;
  {
    // Its place among the lines: see FlushBatch.
    std::lock_guard guard(queue_lock_);
    was_empty = queue_.empty();
    queue_.push_back(Entry{Entry::Kind::kEditor, false, 0, 0, std::this_thread::get_id(), {}, {}});
  }
  if (was_empty) wake_.notify_one();
}

void Log::ServeEditorRequest(Console& console) {
  if (!editor_pending_.load(std::memory_order_acquire)) return;
  std::string path;
  int position;
  {
    std::lock_guard guard(editor_lock_);
    path = std::move(editor_path_);
    position = editor_position_;
    editor_path_.clear();
    editor_position_ = 0;
    editor_pending_.store(false, std::memory_order_relaxed);
  }
  console.ShowScriptEditor(path, position);
}

Log::Followed* Log::FindFollowed(uint64_t id) {
  auto it = std::lower_bound(followed_.begin(), followed_.end(), id,
                             [](const Followed& line, uint64_t wanted) { return line.id < wanted; });
  return it != followed_.end() && it->id == id ? &*it : nullptr;
}

void Log::Apply(Console& console, Entry& entry, Clock::time_point now) {
  if (entry.kind == Entry::Kind::kAppend) {
    ApplyAppend(console, entry);
    return;
  }
  const size_t index = AddLineAtEnd(console, entry.text);
  // The thread has a newer progress line: its appends go there now.
  if (entry.target != 0) Unfollow(entry.target);
  if (entry.progress) {
    followed_.push_back(Followed{entry.id, index, entry.text});
    if (followed_.size() > kMaxFollowed) followed_.pop_front();
  }
  whole_lines_.Line(entry.id, entry.owner, entry.progress, entry.text, now);
}

size_t Log::AddLineAtEnd(Console& console, std::string_view text) {
  AddConsoleLine(console, text);
  const size_t index = console.LineCount() - 1;
  // Lines only ever come at the end: a followed line at or past this one
  // was in a console emptied since (by a start), and is there no more.
  while (!followed_.empty() && followed_.back().index >= index) followed_.pop_back();
  return index;
}

void Log::Unfollow(uint64_t id) {
  if (Followed* line = FindFollowed(id)) followed_.erase(followed_.begin() + (line - &followed_.front()));
}

void Log::ApplyAppend(Console& console, Entry& entry) {
  if (entry.target != 0) {
    Followed* line = FindFollowed(entry.target);
    if (line != nullptr && line->index < console.LineCount() && console.LineAt(line->index) == line->text) {
      console.AppendToLine(line->index, entry.text);
      line->text += entry.text;
      whole_lines_.Completed(line->id, line->text);
      return;
    }
    // The line is gone from the console (a start emptied it since) or is
    // too old to be followed: its completed form is a line of its own.
    Unfollow(entry.target);
    AddLineAtEnd(console, entry.whole);
    whole_lines_.Completed(entry.target, entry.whole);
    return;
  }
  // A thread without a progress line of its own continues the last line.
  const size_t count = console.LineCount();
  if (count == 0) {
    AddLineAtEnd(console, entry.text);
    whole_lines_.Completed(0, entry.text);
    return;
  }
  const size_t index = count - 1;
  std::string whole = console.LineAt(index);
  auto followed = std::find_if(followed_.rbegin(), followed_.rend(),
                               [&](const Followed& line) { return line.index == index && line.text == whole; });
  console.AppendToLine(index, entry.text);
  whole += entry.text;
  uint64_t id = 0;
  if (followed != followed_.rend()) {
    followed->text = whole;
    id = followed->id;
  }
  whole_lines_.Completed(id, whole);
}

void Log::PassWholeLines(Console& console) {
  std::string lines = whole_lines_.TakeOutput();
  if (lines.empty()) return;
  if (copy_ != nullptr) copy_->Write(lines);
  console.WriteWholeLines(lines);
}

bool Log::FlushBatch(Console& console, Clock::time_point now) {
  std::vector<Entry> batch;
  bool more;
  {
    std::lock_guard guard(queue_lock_);
    const size_t count = std::min(kBatch, queue_.size());
    batch.reserve(count);
    std::move(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(count), std::back_inserter(batch));
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(count));
    more = !queue_.empty();
    // Taken inside the front end's step: whoever sees the queue empty and
    // then runs a step of its own finds these entries in the console.
    if (!more) emptied_.notify_all();
  }
  std::unique_lock sink(sink_lock_);
  // The compile step asks for the editor just before it logs the error's
  // message: the request is served once the line after it is in, so that
  // the operator reads the message and then where it is.
  const auto serve_editor = [&] {
    PassWholeLines(console);
    editor_due_ = false;
    sink.unlock();
    try {
      ServeEditorRequest(console);
    } catch (...) {
      // As for a line: the entries after it still come.
    }
    sink.lock();
  };
  for (Entry& entry : batch) {
    try {
      if (entry.kind == Entry::Kind::kEditor) {
        editor_due_ = true;
        continue;
      }
      Apply(console, entry, now);
      if (editor_due_ && entry.kind == Entry::Kind::kLine) serve_editor();
    } catch (...) {
      // A console that failed on one entry still gets the others.
    }
  }
  if (editor_due_ && !more) serve_editor();
  PassWholeLines(console);
  return more;
}

bool Log::FlushCycle(Console& console, Clock::time_point now) {
  bool ran = true;
  for (int step = 0; step < kBatchesPerCycle; ++step) {
    bool taken = false;
    bool more = false;
    console.RunOnFrontEnd([&] {
      taken = true;
      more = FlushBatch(console, now);
    });
    ran = ran && taken;
    if (!taken || !more) break;
  }

  bool expired;
  {
    std::lock_guard sink(sink_lock_);
    std::optional<Clock::time_point> next = whole_lines_.NextExpiry();
    expired = next && *next <= now;
  }
  if (expired) {
    bool taken = false;
    console.RunOnFrontEnd([&] {
      taken = true;
      std::lock_guard sink(sink_lock_);
      whole_lines_.Expire(now);
      PassWholeLines(console);
    });
    ran = ran && taken;
  }
  {
    std::lock_guard sink(sink_lock_);
    if (copy_ != nullptr) copy_->Flush();
  }

  return ran;
}

void Log::FlushAll(Console& console) {
  // Bounded: a front end that no longer runs steps leaves the rest queued.
  for (int cycle = 0; cycle < 1000; ++cycle) {
    if (!FlushCycle(console) || QueuesEmpty()) break;
  }
  console.RunOnFrontEnd([&] {
    std::lock_guard sink(sink_lock_);
    whole_lines_.ReleaseAll();
    PassWholeLines(console);
    if (copy_ != nullptr) copy_->Flush(/*now=*/true);
  });
}

void Log::WaitForWork(const std::atomic<bool>& stop, std::optional<std::chrono::milliseconds> at_most) {
  std::optional<Clock::time_point> until;
  const auto sooner = [&](std::optional<Clock::time_point> time) {
    if (time && (!until || *time < *until)) until = time;
  };
  if (at_most) sooner(Clock::now() + *at_most);
  {
    std::lock_guard sink(sink_lock_);
    sooner(whole_lines_.NextExpiry());
    if (copy_ != nullptr) sooner(copy_->DueTime());
  }
  const auto work = [&] { return stop.load() || !queue_.empty(); };
  std::unique_lock lock(queue_lock_);
  if (until) {
    wake_.wait_until(lock, *until, work);
  } else {
    wake_.wait(lock, work);
  }
}

void Log::Wake() {
  // Taking the lock orders the wake-up after a waiter's look at its
  // condition, so that it cannot be missed.
  { std::lock_guard guard(queue_lock_); }
  wake_.notify_all();
}

void Log::Clear() {
  {
    std::lock_guard guard(editor_lock_);
    editor_pending_.store(false);
    editor_path_.clear();
    editor_position_ = 0;
  }
  {
    std::lock_guard guard(queue_lock_);
    queue_.clear();
    ++generation_;
    emptied_.notify_all();
  }
  std::lock_guard sink(sink_lock_);
  followed_.clear();
  whole_lines_.Reset();
  editor_due_ = false;
}

void Log::SetCopy(ConsoleCopy* copy) {
  std::lock_guard guard(sink_lock_);
  copy_ = copy;
}

void Log::RemoveCopy(ConsoleCopy* copy) {
  std::lock_guard guard(sink_lock_);
  if (copy_ != copy || copy == nullptr) return;
  if (std::optional<std::string> open = whole_lines_.OpenLine(std::this_thread::get_id())) copy->Write(*open);
  copy_ = nullptr;
}

BackgroundThread::BackgroundThread(Log& log, Console& console)
    : log_(log), console_(console), thread_([this] { Run(); }) {}

BackgroundThread::~BackgroundThread() { Terminate(); }

void BackgroundThread::Terminate() {
  stop_.store(true);
  log_.Wake();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void BackgroundThread::Run() {
  while (!stop_.load()) {
    bool ran = false;
    try {
      ran = log_.FlushCycle(console_);
    } catch (...) {
      // A failing console must not stop the log: the next cycle goes on.
    }
    // A cycle that could not run (a console that failed, a window that has
    // closed) is tried again a little later rather than at once; otherwise
    // the thread sleeps until there is work.
    log_.WaitForWork(stop_, ran ? std::nullopt : std::optional(std::chrono::milliseconds(10)));
  }
  try {
    log_.FlushAll(console_);
  } catch (...) {
    // The program is ending; a console that fails now takes the rest with it.
  }
}

Log& TheLog() {
  static Log log;
  return log;
}

}  // namespace veyrune
