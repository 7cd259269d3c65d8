#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "server/console.h"

namespace veyrune::testing {

// A console that only keeps its lines and the whole lines it is given, for
// tests that read what the operator or a service's journal would see.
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
  std::string LineAt(size_t index) const override {
    std::lock_guard guard(lock_);
    return index < lines_.size() ? lines_[index] : std::string();
  }
  void AppendToLine(size_t index, std::string_view text) override {
    std::lock_guard guard(lock_);
    if (index < lines_.size()) lines_[index] += text;
  }
  void WriteWholeLines(std::string_view lines) override {
    std::lock_guard guard(lock_);
    whole_lines_.append(lines);
  }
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
  // What a pipe or a journal would have been given (WriteWholeLines).
  std::string WholeLines() const {
    std::lock_guard guard(lock_);
    return whole_lines_;
  }

  std::vector<std::pair<std::string, int>> editor_requests;

 private:
  mutable std::recursive_mutex lock_;
  std::vector<std::string> lines_;
  std::string whole_lines_;
};

}  // namespace veyrune::testing
