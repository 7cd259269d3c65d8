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
  // One line (from 0; empty past the last). By default cut out of Text();
  // a console that keeps its lines answers from them.
  virtual std::string LineAt(size_t index) const;
  // Continues line `index` with `text`, wherever it stands: a progress line
  // gets its "done." even when other threads' lines came after it. By
  // default the same as SetText on the changed text; a console that keeps
  // its lines does it in place, so a long console costs nothing per append.
  // An index past the last line changes nothing.
  virtual void AppendToLine(size_t index, std::string_view text);
  // Continues the last line (an empty console gets `text` as its first).
  void AppendToLastLine(std::string_view text);

  // The console as whole lines, each with its line end, in the order they
  // are complete (see WholeLines): what a console that cannot change what
  // it has written (a pipe, a service's journal) shows instead of the line
  // changes above. A console that shows the line changes ignores it.
  virtual void WriteWholeLines(std::string_view lines) { (void)lines; }

  // Runs `step` on the front end's thread and returns once it has run.
  virtual void RunOnFrontEnd(const std::function<void()>& step) = 0;

  // Opens the script editor at a character offset of a script file.
  virtual void ShowScriptEditor(const std::string& path, int position) = 0;
};

// The lines of a console's whole text (split at LF; an empty text has none).
std::vector<std::string> SplitConsoleText(std::string_view text);
// The whole text of a console's lines: joined by LF, none after the last.
std::string JoinConsoleLines(const std::vector<std::string>& lines);

// A text as a console line may show it: names, speech, script output and
// file names come from clients, scripts and disks, and a line break or a
// terminal's escape code in them would forge console lines or take over the
// operator's terminal (and reach the console copy and a service's journal).
// Each control character is written as an escape instead: \n, \r and \t by
// name, the other C0 codes, DEL and a stray byte 0x80 to 0x9F (a C1 code in
// a Latin-1 text) as \xNN; the characters that break or reorder a line
// when they come as UTF-8 (the C1 codes, the line and paragraph
// separators, the bidirectional embeddings, overrides and isolates) as
// \uNNNN. Everything else stays byte for byte: other UTF-8 and Latin-1
// letters, and the backslash itself, so that paths and the server's own
// texts read as written. (A text may thus hold a backslash and an 'n' of
// its own; it still cannot break the line it stands on.)
// A text that needs none comes back as it is, without a copy.
std::string EscapeConsoleText(std::string text);

}  // namespace veyrune
