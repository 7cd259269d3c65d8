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
// console log file) and shows them on an output stream as they grow.
//
// At a terminal a line added shows on a line of its own and a text
// appended to it continues it there, so "Loading ..." and the "done." that
// follows it read as one line; a line that is no longer the last one shown
// is shown again, whole, when it is completed. With an input line (where
// the operator types commands) the console keeps the prompt below its
// output: each line is ended on screen so the prompt has a row of its own,
// and a text appended to the open line redraws that line in place.
//
// On a pipe, a file or a service's journal nothing written can be changed:
// there the console prints the log's whole lines (WriteWholeLines), each
// with its line end as soon as it is complete, so a journal shows every
// event when it happens. Every write is flushed at once.
class TerminalConsole final : public Console {
 public:
  enum class Output { kTerminal, kWholeLines };
  explicit TerminalConsole(std::FILE* out, Output output = Output::kTerminal) : out_(out), output_(output) {}
  // The output that suits `out`: kTerminal when it is a terminal.
  static Output OutputFor(std::FILE* out);
  ~TerminalConsole() override;

  size_t LineCount() const override;
  void AddLine(std::string_view text) override;
  std::string Text() const override;
  void SetText(std::string_view text) override;
  std::string LineAt(size_t index) const override;
  void AppendToLine(size_t index, std::string_view text) override;
  void WriteWholeLines(std::string_view lines) override;
  void RunOnFrontEnd(const std::function<void()>& step) override;
  void ShowScriptEditor(const std::string& path, int position) override;

  // A message for the operator that is not part of the console (a refused
  // command, help text): printed on lines of its own, its line breaks kept
  // and other control characters escaped as in console lines.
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
  bool terminal() const { return output_ == Output::kTerminal; }
  // Shows `text` as a new console line, left open for what is appended.
  void StartLine(std::string_view text);
  // Shows that line `index` was continued with `text`: in place when it is
  // the open line, else the whole line afresh.
  void ContinueLine(size_t index, std::string_view text);
  // Writes whole lines for whatever the output shows.
  void WriteLines(std::string_view lines);
  // Writes text for the terminal under an input line: its line breaks
  // return the cursor to the first column, as a raw-mode terminal needs.
  void WriteBelowInput(std::string_view text);
  // Screen rows a line takes at the input line's width.
  int RowsOf(std::string_view line) const;

  std::FILE* out_;
  const Output output_;
  InputLine* input_ = nullptr;
  mutable std::recursive_mutex lock_;
  std::vector<std::string> lines_;
  // True while the last thing printed is a console line, open_index_.
  // Without an input line the cursor still stands at its end; with one the
  // line is the last row above the prompt.
  bool line_open_ = false;
  size_t open_index_ = 0;
  // With an input line: the open line as it stands on screen.
  std::string shown_;
  EditorRequest editor_request_;
  bool offer_edit_ = true;
};

}  // namespace veyrune
