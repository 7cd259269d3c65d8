#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace veyrune {

// The operator's console: a sink of lines that only the front end's thread
// touches. A front end (terminal, desktop window) implements it; the
// background log thread hands every change over through RunOnFrontEnd.
class Console {
 public:
  virtual ~Console() = default;

  virtual size_t LineCount() const = 0;
  virtual void AddLine(std::string_view text) = 0;
  // The whole text: the lines joined by line breaks, no break after the last.
  virtual std::string Text() const = 0;
  virtual void SetText(std::string_view text) = 0;
  // Continues the last line with `text` (an empty console gets it as its
  // first line). The same as SetText(Text() + text); a console that keeps
  // its lines does it in place, so a long console costs nothing per append.
  virtual void AppendToLastLine(std::string_view text) { SetText(Text() + std::string(text)); }

  // Runs `step` on the front end's thread and returns once it has run.
  virtual void RunOnFrontEnd(const std::function<void()>& step) = 0;

  // Opens the script editor at a character offset of a script file.
  virtual void ShowScriptEditor(const std::string& path, int position) = 0;
};

// The lines of a console's whole text (split at LF; an empty text has none).
std::vector<std::string> SplitConsoleText(std::string_view text);
// The whole text of a console's lines: joined by LF, none after the last.
std::string JoinConsoleLines(const std::vector<std::string>& lines);

}  // namespace veyrune
