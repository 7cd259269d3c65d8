#include "frontend/terminal_console.h"

#include "script/compilation.h"

namespace veyrune {

TerminalConsole::~TerminalConsole() { EndOutput(); }

void TerminalConsole::EndOutput() {
  std::lock_guard guard(lock_);
  if (line_open_) std::fputc('\n', out_);
  line_open_ = false;
  std::fflush(out_);
}

size_t TerminalConsole::LineCount() const {
  std::lock_guard guard(lock_);
  return lines_.size();
}

void TerminalConsole::PrintNewLine(std::string_view text) {
  if (line_open_) std::fputc('\n', out_);
  std::fwrite(text.data(), 1, text.size(), out_);
  line_open_ = true;
  std::fflush(out_);
}

void TerminalConsole::AddLine(std::string_view text) {
  std::lock_guard guard(lock_);
  lines_.emplace_back(text);
  PrintNewLine(text);
}

std::string TerminalConsole::Text() const {
  std::lock_guard guard(lock_);
  std::string text;
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (i != 0) text += '\n';
    text += lines_[i];
  }
  return text;
}

void TerminalConsole::SetText(std::string_view text) {
  std::lock_guard guard(lock_);
  std::string old = Text();
  std::vector<std::string> lines = SplitConsoleText(text);
  if (!old.empty() && text.size() >= old.size() && text.substr(0, old.size()) == old) {
    // The text grew at its end: print only what is new.
    std::string_view added = text.substr(old.size());
    if (line_open_) {
      std::fwrite(added.data(), 1, added.size(), out_);
    } else {
      // Something else was printed since the last line: show the whole of
      // the line that grew again so it reads complete.
      size_t last_break = text.rfind('\n', old.size() == 0 ? 0 : old.size() - 1);
      size_t from = (last_break == std::string_view::npos) ? 0 : last_break + 1;
      std::string_view rest = text.substr(from);
      std::fwrite(rest.data(), 1, rest.size(), out_);
    }
    line_open_ = true;
    std::fflush(out_);
  } else if (text.empty()) {
    // Emptied by a new start: the terminal keeps its scrollback; mark where
    // the new console begins.
    if (line_open_) std::fputc('\n', out_);
    line_open_ = false;
    std::fflush(out_);
  } else {
    // Replaced outright: show the new text in full.
    if (line_open_) std::fputc('\n', out_);
    std::fwrite(text.data(), 1, text.size(), out_);
    line_open_ = true;
    std::fflush(out_);
  }
  lines_ = std::move(lines);
}

void TerminalConsole::AppendToLastLine(std::string_view text) {
  std::lock_guard guard(lock_);
  if (lines_.empty()) lines_.emplace_back();
  lines_.back() += text;
  if (line_open_) {
    std::fwrite(text.data(), 1, text.size(), out_);
  } else {
    // Something else was printed since the last line: show the whole of the
    // line that grew again so it reads complete.
    std::fwrite(lines_.back().data(), 1, lines_.back().size(), out_);
  }
  line_open_ = true;
  std::fflush(out_);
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
  std::string message = "Script error at " + path + ":" + std::to_string(at.line) + ":" + std::to_string(at.column) +
                        " (line " + std::to_string(at.line) + ", column " + std::to_string(at.column) + ")";
  PrintMessage(offer_edit_ ? message + "; type 'edit' to open it in your editor." : message + ".");
}

TerminalConsole::EditorRequest TerminalConsole::LastEditorRequest() const {
  std::lock_guard guard(lock_);
  return editor_request_;
}

void TerminalConsole::PrintMessage(std::string_view text) {
  std::lock_guard guard(lock_);
  if (line_open_) std::fputc('\n', out_);
  std::fwrite(text.data(), 1, text.size(), out_);
  std::fputc('\n', out_);
  line_open_ = false;
  std::fflush(out_);
}

}  // namespace veyrune
