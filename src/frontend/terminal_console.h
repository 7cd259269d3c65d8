#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "frontend/input_line.h"
#include "server/console.h"

namespace veyrune {

// The console of the terminal front end: keeps the console's lines (for the
// console log file) and mirrors them on an output stream as they grow. A
// line added shows on a line of its own; a text appended to the last line
// continues that line on the terminal, so "Loading ..." and the "done." that
// follows it read as one line.
//
// Every write is flushed at once, so that a pipe or a service journal gets
// each line, the open one included, as it is made. With an input line (a
// terminal where the operator types commands) the console keeps the prompt
// below its output: each line is ended on screen so the prompt has a row of
// its own, and a text appended to the open line redraws that line in place.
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
  // An input line is closed and forgotten.
  void EndOutput();

  // Keeps `input` below the console's output from now on (nullptr: none).
  void AttachInputLine(InputLine* input);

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
  // terminal meanwhile, or the input line reads a key); what the log sends
  // waits in its queues.
  void HoldOutputWhile(const std::function<void()>& step) { RunOnFrontEnd(step); }

  // Whether an editor request mentions the `edit` command (not when the
  // program only checks scripts and ends).
  void set_offer_edit(bool offer) { offer_edit_ = offer; }

 private:
  // Shows `text` as a new console line, left open for what is appended.
  void StartLine(std::string_view text);
  // Continues the open line with `text`; when something else was printed
  // since, shows `whole_line` (the line that grew) afresh instead.
  void ContinueLine(std::string_view text, std::string_view whole_line);
  // Writes text for the terminal under an input line: its line breaks
  // return the cursor to the first column, as a raw-mode terminal needs.
  void WriteBelowInput(std::string_view text);
  // Screen rows a line takes at the input line's width.
  int RowsOf(std::string_view line) const;

  std::FILE* out_;
  InputLine* input_ = nullptr;
  mutable std::recursive_mutex lock_;
  std::vector<std::string> lines_;
  // True while the last thing printed is the console's last line. Without
  // an input line the cursor still stands at its end; with one the line is
  // the last row above the prompt.
  bool line_open_ = false;
  // With an input line: the open line as it stands on screen.
  std::string shown_;
  EditorRequest editor_request_;
  bool offer_edit_ = true;
};

}  // namespace veyrune
