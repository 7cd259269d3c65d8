#include "frontend/terminal_console.h"

#include <unistd.h>

#include <algorithm>

#include "script/compilation.h"

namespace veyrune {

namespace {

// The part of a text after its last line break: what its last row shows.
std::string_view LastLineOf(std::string_view text) {
  size_t last_break = text.rfind('\n');
  return last_break == std::string_view::npos ? text : text.substr(last_break + 1);
}

// A message's lines, each escaped as a console line is.
std::string EscapeMessageLines(std::string_view text) {
  std::vector<std::string> lines = SplitConsoleText(text);
  for (std::string& line : lines) line = EscapeConsoleText(std::move(line));
  return JoinConsoleLines(lines);
}

}  // namespace

TerminalConsole::Output TerminalConsole::OutputFor(std::FILE* out) {
  return isatty(fileno(out)) ? Output::kTerminal : Output::kWholeLines;
}

TerminalConsole::~TerminalConsole() { EndOutput(); }

void TerminalConsole::EndOutput() {
  std::lock_guard guard(lock_);
  if (input_ != nullptr) {
    input_->Close();
    input_ = nullptr;
  } else if (line_open_) {
    std::fputc('\n', out_);
  }
  line_open_ = false;
  std::fflush(out_);
}

void TerminalConsole::AttachInputLine(InputLine* input) {
  std::lock_guard guard(lock_);
  // The open line, if any, is ended so the prompt gets a row of its own.
  if (input != nullptr && input_ == nullptr && line_open_) {
    std::fputs("\r\n", out_);
    shown_ = open_index_ < lines_.size() ? lines_[open_index_] : std::string();
  }
  // Without one the cursor is at the start of a row, below the last line.
  if (input == nullptr && input_ != nullptr) line_open_ = false;
  input_ = input;
  std::fflush(out_);
}

size_t TerminalConsole::LineCount() const {
  std::lock_guard guard(lock_);
  return lines_.size();
}

void TerminalConsole::WriteBelowInput(std::string_view text) {
  for (size_t from = 0; from < text.size();) {
    size_t line_break = text.find('\n', from);
    size_t end = line_break == std::string_view::npos ? text.size() : line_break;
    std::fwrite(text.data() + from, 1, end - from, out_);
    if (line_break == std::string_view::npos) break;
    std::fputs("\r\n", out_);
    from = line_break + 1;
  }
}

int TerminalConsole::RowsOf(std::string_view line) const {
  int columns = input_->Columns();
  if (columns <= 0) return 1;
  // UTF-8 continuation bytes share the column of the byte before them.
  int64_t width = 0;
  for (unsigned char c : line) width += (c & 0xC0) != 0x80;
  return std::max<int64_t>(1, (width + columns - 1) / columns);
}

void TerminalConsole::StartLine(std::string_view text) {
  if (input_ != nullptr) {
    input_->Hide();
    WriteBelowInput(text);
    std::fputs("\r\n", out_);
    shown_ = LastLineOf(text);
    input_->Show();
  } else {
    if (line_open_) std::fputc('\n', out_);
    std::fwrite(text.data(), 1, text.size(), out_);
  }
  line_open_ = true;
  open_index_ = lines_.empty() ? 0 : lines_.size() - 1;
  std::fflush(out_);
}

void TerminalConsole::ContinueLine(size_t index, std::string_view text) {
  const std::string& whole_line = lines_[index];
  const bool in_place = line_open_ && open_index_ == index;
  if (input_ != nullptr) {
    input_->Hide();
    std::string line;
    if (in_place) {
      // Back to the first row of the open line, which is drawn again with
      // its new end.
      std::fprintf(out_, "\033[%dA\r\033[J", RowsOf(shown_));
      line = shown_ + std::string(text);
    } else {
      line = whole_line;
    }
    WriteBelowInput(line);
    std::fputs("\r\n", out_);
    shown_ = LastLineOf(line);
    input_->Show();
  } else if (in_place) {
    std::fwrite(text.data(), 1, text.size(), out_);
  } else {
    // Something else was printed since that line: show the whole of the
    // line that grew again, on a row of its own, so it reads complete.
    if (line_open_) std::fputc('\n', out_);
    std::fwrite(whole_line.data(), 1, whole_line.size(), out_);
  }
  line_open_ = true;
  open_index_ = index;
  std::fflush(out_);
}

void TerminalConsole::WriteLines(std::string_view lines) {
  if (input_ != nullptr) {
    input_->Hide();
    WriteBelowInput(lines);
    input_->Show();
  } else {
    std::fwrite(lines.data(), 1, lines.size(), out_);
  }
  std::fflush(out_);
}

void TerminalConsole::WriteWholeLines(std::string_view lines) {
  std::lock_guard guard(lock_);
  if (!terminal()) WriteLines(lines);
}

void TerminalConsole::AddLine(std::string_view text) {
  std::lock_guard guard(lock_);
  lines_.emplace_back(text);
  if (terminal()) StartLine(text);
}

std::string TerminalConsole::Text() const {
  std::lock_guard guard(lock_);
  return JoinConsoleLines(lines_);
}

std::string TerminalConsole::LineAt(size_t index) const {
  std::lock_guard guard(lock_);
  return index < lines_.size() ? lines_[index] : std::string();
}

void TerminalConsole::SetText(std::string_view text) {
  std::lock_guard guard(lock_);
  std::string old = Text();
  const size_t old_count = lines_.size();
  lines_ = SplitConsoleText(text);
  if (!terminal()) return;
  if (!old.empty() && text.size() >= old.size() && text.substr(0, old.size()) == old) {
    // The text grew at its end: print only what is new, or the whole of the
    // line that grew when something else was printed since.
    std::string_view added = text.substr(old.size());
    size_t first_break = added.find('\n');
    if (first_break != 0) ContinueLine(old_count - 1, added.substr(0, first_break));
    // New lines follow the one that grew.
    if (first_break != std::string_view::npos) StartLine(added.substr(first_break + 1));
  } else if (text.empty()) {
    // Emptied by a new start: the terminal keeps its scrollback; mark where
    // the new console begins.
    if (line_open_ && input_ == nullptr) std::fputc('\n', out_);
    line_open_ = false;
    std::fflush(out_);
  } else {
    // Replaced outright: show the new text in full.
    StartLine(text);
  }
}

void TerminalConsole::AppendToLine(size_t index, std::string_view text) {
  std::lock_guard guard(lock_);
  if (index >= lines_.size()) return;
  lines_[index] += text;
  if (terminal()) ContinueLine(index, text);
}

void TerminalConsole::RunOnFrontEnd(const std::function<void()>& step) {
  // The terminal has no event loop of its own; holding the console's lock
  // makes each step one step, as the window's thread would.
  std::lock_guard guard(lock_);
  step();
}

void TerminalConsole::ShowScriptEditor(const std::string& path, int position) {
  std::lock_guard guard(lock_);
  // The file as it is now, which is what the operator's editor will show.
  auto at = script::PositionInScriptFile(path, position).value_or(script::FilePosition{});
  editor_request_ = EditorRequest{path, position, at.line, at.column};
  // A file name with a line break in it must not split the message.
  const std::string message = script::ScriptErrorPlace(EscapeConsoleText(path), at.line, at.column);
  PrintMessage(offer_edit_ ? message + "; type 'edit' to open it in your editor." : message + ".");
}

TerminalConsole::EditorRequest TerminalConsole::LastEditorRequest() const {
  std::lock_guard guard(lock_);
  return editor_request_;
}

void TerminalConsole::PrintMessage(std::string_view text) {
  std::lock_guard guard(lock_);
  const std::string message = EscapeMessageLines(text);
  if (input_ != nullptr) {
    input_->Hide();
    WriteBelowInput(message);
    std::fputs("\r\n", out_);
    input_->Show();
  } else {
    if (line_open_ && terminal()) std::fputc('\n', out_);
    std::fwrite(message.data(), 1, message.size(), out_);
    std::fputc('\n', out_);
  }
  line_open_ = false;
  std::fflush(out_);
}

}  // namespace veyrune
