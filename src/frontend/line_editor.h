#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "frontend/input_line.h"

namespace veyrune {

// Reads the operator's commands from a terminal with line editing: the
// arrow keys, the usual editing keys and a history of the session's
// commands (libedit's readline interface, fed one key at a time so that the
// program's own loop decides when to read). It is also the console's input
// line: the console clears the prompt and the half-typed command before it
// prints and draws them again after.
//
// The library keeps one editor per process, so there is one LineEditor at a
// time. Every call, the console's Hide and Show included, must be serialised
// with the console's output: the caller holds the console's lock.
class LineEditor final : public InputLine {
 public:
  // `in` and `out` are the terminal's streams.
  LineEditor(std::FILE* in, std::FILE* out, std::string prompt);
  ~LineEditor() override;
  LineEditor(const LineEditor&) = delete;
  LineEditor& operator=(const LineEditor&) = delete;

  // Draws the prompt and starts a new command (the terminal in raw mode).
  void Prompt();
  // Reads what the terminal has for the command (call when the input's file
  // descriptor is readable). Returns the command once the operator ends it
  // with Enter; it enters the history unless blank.
  std::optional<std::string> ReadAvailable();
  // True once the operator ended the input (Ctrl-D on an empty command) or
  // the editor was closed.
  bool AtEnd() const { return at_end_; }
  // Takes commands again after the operator ended the input (an end the
  // program did not follow, since ending then would lose the world).
  void Resume();
  int input_fd() const;

  void Hide() override;
  void Show() override;
  int Columns() const override;
  void Close() override;

 private:
  static void CommandEnded(char* line);

  std::FILE* in_;
  std::FILE* out_;
  std::string prompt_;
  // The prompt is on screen and the library reads keys for it.
  bool reading_ = false;
  bool at_end_ = false;
  bool closed_ = false;
  std::optional<std::string> ended_;
};

}  // namespace veyrune
