#pragma once

namespace veyrune {

// The command the operator is typing, drawn below the console's output on a
// terminal. The console hides it before it prints and draws it again after,
// so that no console line lands inside a half-typed command.
class InputLine {
 public:
  virtual ~InputLine() = default;

  // Clears the prompt and the typed text from the screen; the cursor stands
  // at the start of the row where the prompt began. Nothing when not shown.
  virtual void Hide() = 0;
  // Draws the prompt and the typed text again from the cursor's row, the
  // cursor where the operator left it. Nothing when not shown.
  virtual void Show() = 0;
  // The terminal's width in columns, 0 when unknown.
  virtual int Columns() const = 0;
  // The program ends: the prompt is cleared and the terminal given back.
  virtual void Close() = 0;
};

}  // namespace veyrune
