#include "frontend/line_editor.h"

#include <editline/readline.h>
#include <sys/ioctl.h>

#include <cstdlib>

namespace veyrune {

namespace {

// The library calls back a plain function when a command ends.
LineEditor* current_editor = nullptr;

}  // namespace

LineEditor::LineEditor(std::FILE* in, std::FILE* out, std::string prompt)
    : in_(in), out_(out), prompt_(std::move(prompt)) {
  current_editor = this;
  rl_instream = in_;
  rl_outstream = out_;
  rl_readline_name = "veyrune-server";
  // SIGINT and SIGTERM belong to the program's own signal thread, and the
  // library's handlers would redraw from whatever thread a signal lands on;
  // the width is taken again at every prompt and redraw instead.
  rl_catch_signals = 0;
  rl_initialize();
  using_history();
}

LineEditor::~LineEditor() {
  Close();
  current_editor = nullptr;
}

int LineEditor::input_fd() const { return fileno(in_); }

void LineEditor::CommandEnded(char* line) {
  LineEditor* editor = current_editor;
  if (line == nullptr) {
    editor->at_end_ = true;
  } else {
    editor->ended_ = std::string(line);
    std::free(line);
  }
  // The library has moved to a fresh row and left raw mode.
  editor->reading_ = false;
}

void LineEditor::Prompt() {
  if (closed_ || at_end_ || reading_) return;
  reading_ = true;
  // Installing the handler draws the prompt and puts the terminal in raw
  // mode; it is installed for each command because the library leaves raw
  // mode when a command ends.
  rl_callback_handler_install(prompt_.c_str(), CommandEnded);
}

std::optional<std::string> LineEditor::ReadAvailable() {
  if (closed_ || at_end_ || !reading_) return std::nullopt;
  rl_resize_terminal();
  rl_callback_read_char();
  std::optional<std::string> command = std::move(ended_);
  ended_.reset();
  if (at_end_) {
    // Nothing was typed: the prompt goes, and what follows starts its row.
    std::fputs("\r\033[J", out_);
    std::fflush(out_);
  }
  if (command && command->find_first_not_of(" \t") != std::string::npos) add_history(command->c_str());
  return command;
}

void LineEditor::Resume() {
  if (!closed_) at_end_ = false;
}

void LineEditor::Hide() {
  if (!reading_) return;
  // The cursor stands in the row of the typed text where the editing point
  // is; the prompt began that many rows higher.
  int columns = 0;
  rl_get_screen_size(nullptr, &columns);
  int row = columns > 0 ? static_cast<int>((prompt_.size() + static_cast<size_t>(rl_point)) / columns) : 0;
  if (row > 0) std::fprintf(out_, "\033[%dA", row);
  std::fputs("\r\033[J", out_);
  std::fflush(out_);
}

void LineEditor::Show() {
  if (!reading_) return;
  rl_resize_terminal();
  // Forgets what the library believes is on screen and draws the prompt and
  // the typed text from the cursor's row.
  rl_forced_update_display();
  std::fflush(out_);
}

int LineEditor::Columns() const {
  winsize size{};
  if (ioctl(fileno(out_), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 0;
}

void LineEditor::Close() {
  if (closed_) return;
  Hide();
  // Leaves raw mode: the terminal is the shell's again.
  if (reading_) rl_callback_handler_remove();
  reading_ = false;
  closed_ = true;
  at_end_ = true;
  std::fflush(out_);
}

}  // namespace veyrune
