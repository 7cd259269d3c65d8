#include "frontend/terminal_console.h"

#include <algorithm>

#include "script/compilation.h"

namespace veyrune {

namespace {

// The part of a text after its last line break: what its last row shows.
std::string_view LastLineOf(std::string_view text) {
  size_t last_break = text.rfind('\n');
  return last_break == std::string_view::npos ? text : text.substr(last_break + 1);
}

}  // namespace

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
    shown_ = lines_.empty() ? std::string() : lines_.back();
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
    line_open_ = true;
    input_->Show();
  } else {
    if (line_open_) std::fputc('\n', out_);
    std::fwrite(text.data(), 1, text.size(), out_);
    line_open_ = true;
  }
  std::fflush(out_);
}

void TerminalConsole::ContinueLine(std::string_view text, std::string_view whole_line) {
  if (input_ != nullptr) {
    input_->Hide();
    std::string line;
    if (line_open_) {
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
    line_open_ = true;
    input_->Show();
  } else {
    if (line_open_) {
      std::fwrite(text.data(), 1, text.size(), out_);
    } else {
      // Something else was printed since the last line: show the whole of
      // the line that grew again so it reads complete.
      std::fwrite(whole_line.data(), 1, whole_line.size(), out_);
    }
    line_open_ = true;
  }
  std::fflush(out_);
}

void TerminalConsole::AddLine(std::string_view text) {
  std::lock_guard guard(lock_);
  lines_.emplace_back(text);
  StartLine(text);
}

std::string TerminalConsole::Text() const {
  std::lock_guard guard(lock_);
  return JoinConsoleLines(lines_);
}

void TerminalConsole::SetText(std::string_view text) {
  std::lock_guard guard(lock_);
  std::string old = Text();
  std::vector<std::string> lines = SplitConsoleText(text);
  if (!old.empty() && text.size() >= old.size() && text.substr(0, old.size()) == old) {
    // The text grew at its end: print only what is new, or the whole of the
    // line that grew when something else was printed since.
    size_t last_break = text.rfind('\n', old.size() - 1);
    size_t from = (last_break == std::string_view::npos) ? 0 : last_break + 1;
    std::string_view added = text.substr(old.size());
    size_t first_break = added.find('\n');
    if (first_break == std::string_view::npos) {
      ContinueLine(added, text.substr(from));
    } else {
      // The last line grew and new lines follow it.
      if (first_break != 0) {
        ContinueLine(added.substr(0, first_break), text.substr(from, old.size() + first_break - from));
      }
      StartLine(added.substr(first_break + 1));
    }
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
  lines_ = std::move(lines);
}

void TerminalConsole::AppendToLastLine(std::string_view text) {
  std::lock_guard guard(lock_);
  if (lines_.empty()) lines_.emplace_back();
  lines_.back() += text;
  ContinueLine(text, lines_.back());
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
  const std::string message = script::ScriptErrorPlace(path, at.line, at.column);
  PrintMessage(offer_edit_ ? message + "; type 'edit' to open it in your editor." : message + ".");
}

TerminalConsole::EditorRequest TerminalConsole::LastEditorRequest() const {
  std::lock_guard guard(lock_);
  return editor_request_;
}

void TerminalConsole::PrintMessage(std::string_view text) {
  std::lock_guard guard(lock_);
  if (input_ != nullptr) {
    input_->Hide();
    WriteBelowInput(text);
    std::fputs("\r\n", out_);
    input_->Show();
  } else {
    if (line_open_) std::fputc('\n', out_);
    std::fwrite(text.data(), 1, text.size(), out_);
    std::fputc('\n', out_);
  }
  line_open_ = false;
  std::fflush(out_);
}

}  // namespace veyrune
