#include "server/log.h"

#include <chrono>
#include <exception>

namespace veyrune {

namespace {

void Pause(uint32_t ms) {
  if (ms != 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

void Log::Line(uint32_t pause_ms, std::string text) {
  {
    std::lock_guard guard(line_lock_);
    line_queue_.push_back(std::move(text));
  }
  Pause(pause_ms);
}

void Log::Append(uint32_t pause_ms, std::string text) {
  {
    std::lock_guard guard(append_lock_);
    append_queue_.push_back(std::move(text));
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

void Log::FlushCycle(Console& console) {
  console.RunOnFrontEnd([&] {
    std::lock_guard guard(line_lock_);
    if (line_queue_.empty()) return;
    // A console whose whole text is a single line gets the next line through
    // its text form; its line list would otherwise swallow the break.
    if (console.LineCount() == 1) {
      console.SetText(console.Text() + "\n" + line_queue_.front());
    } else {
      console.AddLine(line_queue_.front());
    }
    line_queue_.pop_front();
  });
  console.RunOnFrontEnd([&] {
    std::lock_guard guard(append_lock_);
    if (append_queue_.empty()) return;
    console.AppendToLastLine(append_queue_.front());
    append_queue_.pop_front();
  });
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
