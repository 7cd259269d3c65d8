#include "server/log.h"

#include <chrono>
#include <exception>

namespace veyrune {

void Log::Pause(uint32_t ms) const {
  if (ms != 0 && pauses_.load(std::memory_order_relaxed)) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void Log::Line(uint32_t pause_ms, std::string text) {
  {
    std::lock_guard guard(line_lock_);
    line_queue_.push_back({next_order_.fetch_add(1), std::move(text)});
  }
  Pause(pause_ms);
}

void Log::Append(uint32_t pause_ms, std::string text) {
  {
    std::lock_guard guard(append_lock_);
    append_queue_.push_back({next_order_.fetch_add(1), std::move(text)});
  }
  Pause(pause_ms);
}

bool Log::QueuesEmpty() {
  std::lock_guard lines(line_lock_);
  std::lock_guard appends(append_lock_);
  return line_queue_.empty() && append_queue_.empty();
}

bool Log::WaitUntilEmpty(uint32_t limit_ms) {
  for (uint32_t waited = 0; waited < limit_ms; ++waited) {
    if (QueuesEmpty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return QueuesEmpty();
}

void Log::RequestScriptEditor(std::string path, int position) {
  std::lock_guard guard(editor_lock_);
  editor_path_ = std::move(path);
  editor_position_ = position;
  editor_pending_.store(true, std::memory_order_release);
}

uint64_t Log::FrontOrder(std::mutex& lock, const std::deque<Entry>& queue) {
  std::lock_guard guard(lock);
  return queue.empty() ? UINT64_MAX : queue.front().order;
}

bool Log::FlushLine(Console& console) {
  bool flushed = false;
  console.RunOnFrontEnd([&] {
    std::lock_guard guard(line_lock_);
    if (line_queue_.empty()) return;
    // A console whose whole text is a single line gets the next line through
    // its text form; its line list would otherwise swallow the break.
    if (console.LineCount() == 1) {
      console.SetText(console.Text() + "\n" + line_queue_.front().text);
    } else {
      console.AddLine(line_queue_.front().text);
    }
    {
      std::lock_guard copy(copy_lock_);
      if (copy_ != nullptr) copy_->Line(line_queue_.front().text);
    }
    line_queue_.pop_front();
    flushed = true;
  });
  return flushed;
}

bool Log::FlushAppend(Console& console) {
  bool flushed = false;
  console.RunOnFrontEnd([&] {
    std::lock_guard guard(append_lock_);
    if (append_queue_.empty()) return;
    console.AppendToLastLine(append_queue_.front().text);
    {
      std::lock_guard copy(copy_lock_);
      if (copy_ != nullptr) copy_->Append(append_queue_.front().text);
    }
    append_queue_.pop_front();
    flushed = true;
  });
  return flushed;
}

void Log::FlushCycle(Console& console) {
  // At most one entry of each queue, always the earlier of the two fronts.
  bool line_taken = false;
  bool append_taken = false;
  for (int step = 0; step < 2; ++step) {
    uint64_t line = FrontOrder(line_lock_, line_queue_);
    uint64_t append = FrontOrder(append_lock_, append_queue_);
    if (line == UINT64_MAX && append == UINT64_MAX) break;
    if (line < append) {
      if (line_taken) break;
      line_taken = FlushLine(console);
    } else {
      if (append_taken) break;
      append_taken = FlushAppend(console);
    }
  }
  {
    std::lock_guard copy(copy_lock_);
    if (copy_ != nullptr) copy_->Flush();
  }
  console.RunOnFrontEnd([&] {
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
  });
}

void Log::Clear() {
  std::lock_guard lines(line_lock_);
  std::lock_guard appends(append_lock_);
  line_queue_.clear();
  append_queue_.clear();
}

void Log::SetCopy(ConsoleCopy* copy) {
  std::lock_guard guard(copy_lock_);
  copy_ = copy;
}

void Log::RemoveCopy(ConsoleCopy* copy) {
  std::lock_guard guard(copy_lock_);
  if (copy_ == copy) copy_ = nullptr;
}

BackgroundThread::BackgroundThread(Log& log, Console& console)
    : log_(log), console_(console), thread_([this] { Run(); }) {}

BackgroundThread::~BackgroundThread() { Terminate(); }

void BackgroundThread::Terminate() {
  stop_.store(true);
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void BackgroundThread::Run() {
  while (!stop_.load()) {
    try {
      log_.FlushCycle(console_);
    } catch (...) {
      // A failing console must not stop the log: the next cycle goes on.
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

Log& TheLog() {
  static Log log;
  return log;
}

}  // namespace veyrune
