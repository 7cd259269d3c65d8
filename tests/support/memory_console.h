/*
 * Stores console output in memory behind one lock, so a log thread can add lines while a test
 * reads copies that later writes leave unchanged.
 */
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "server/console.h"

namespace veyrune::testing {

// A console that only keeps its lines, for tests that read what the
// operator would see.
class MemoryConsole final : public Console {
 public:
  size_t LineCount() const override {
    std::lock_guard guard(lock_);
    return lines_.size();
  }
  void AddLine(std::string_view text) override {
    std::lock_guard guard(lock_);
    lines_.emplace_back(text);
  }
  std::string Text() const override {
    std::lock_guard guard(lock_);
    return JoinConsoleLines(lines_);
  }
  void SetText(std::string_view text) override {
    std::lock_guard guard(lock_);
    lines_ = SplitConsoleText(text);
  }
  void AppendToLastLine(std::string_view text) override {
    std::lock_guard guard(lock_);
    // back() needs an element, so text appended to an empty console starts its first line.
    if (lines_.empty()) lines_.emplace_back();
    lines_.back() += text;
  }
  // Runs the step on the calling thread with the lock held, so no other thread changes the lines
  // midway.
  void RunOnFrontEnd(const std::function<void()>& step) override {
    std::lock_guard guard(lock_);
    step();
  }
  void ShowScriptEditor(const std::string& path, int position) override {
    std::lock_guard guard(lock_);
    editor_requests.emplace_back(path, position);
  }

  std::vector<std::string> Lines() const {
    std::lock_guard guard(lock_);
    return lines_;
  }

  std::vector<std::pair<std::string, int>> editor_requests;

 private:
  // Recursive, because a step run by RunOnFrontEnd may call methods that take the lock again on
  // the same thread.
  mutable std::recursive_mutex lock_;
  std::vector<std::string> lines_;
};

}  // namespace veyrune::testing
