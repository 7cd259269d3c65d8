#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "server/console.h"

namespace veyrune {

// The console of the terminal front end: keeps the console's lines (for the
// console log file) and mirrors them on an output stream as they grow. A
// line added shows on a line of its own; a text appended to the last line
// continues that line on the terminal, so "Loading ..." and the "done." that
// follows it read as one line.
class TerminalConsole final : public Console {
 public:
  explicit TerminalConsole(std::FILE* out) : out_(out) {}
  ~TerminalConsole() override;

  size_t LineCount() const override;
  void AddLine(std::string_view text) override;
  std::string Text() const override;
  void SetText(std::string_view text) override;
  void AppendToLastLine(std::string_view text) override;
  void RunOnFrontEnd(const std::function<void()>& step) override;
  void ShowScriptEditor(const std::string& path, int position) override;

  // A message for the operator that is not part of the console (a refused
  // command, help text): printed on lines of its own.
  void PrintMessage(std::string_view text);

  // Ends the open line, if any, and flushes: the program is about to end.
  void EndOutput();

  // The last editor request served, for the `edit` command: the offset and
  // where it lies in the file (from 1).
  struct EditorRequest {
    std::string path;
    int position = -1;
    int64_t line = 1;
    int64_t column = 1;
  };
  EditorRequest LastEditorRequest() const;

  // Runs `step` with the console's output held back (an editor owns the
  // terminal meanwhile); what the log sends waits in its queues.
  void HoldOutputWhile(const std::function<void()>& step) { RunOnFrontEnd(step); }

  // Whether an editor request mentions the `edit` command (not when the
  // program only checks scripts and ends).
  void set_offer_edit(bool offer) { offer_edit_ = offer; }

 private:
  void PrintNewLine(std::string_view text);

  std::FILE* out_;
  mutable std::recursive_mutex lock_;
  std::vector<std::string> lines_;
  // True while the last thing printed is the console's last line and the
  // terminal's cursor still stands at its end.
  bool line_open_ = false;
  EditorRequest editor_request_;
  bool offer_edit_ = true;
};

}  // namespace veyrune
