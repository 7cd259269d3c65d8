#pragma once

#include <QByteArray>
#include <QString>
#include <QWidget>
#include <Qsci/qscistyle.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QsciScintilla;

namespace veyrune::desktop {

class OperatorDialogs;

// The window that opens a script which failed to compile at its error, for
// the operator to correct and save.
//
// The file is read once, when the editor request opens it: the window holds
// the path together with the bytes it read, so a Save writes the text to
// the file it came from. Scripts are Latin-1 bytes; the text area holds them
// one character per byte with the file's own line ends, so an unedited text
// saves byte for byte as it was read.
class ScriptEditor final : public QWidget {
 public:
  // What the window needs from the program around it.
  struct Hooks {
    // Disables (false) and enables (true) the main window's commands.
    std::function<void(bool enabled)> set_commands_enabled;
    // Whether the server runs, so that a saved script can be reloaded.
    std::function<bool()> server_active;
    // The reload command: its refusal, or none when it started.
    std::function<std::optional<std::string>()> reload_scripts;
    // The console's lines so far, newest last (for the error's message).
    std::function<const std::vector<std::string>&()> console_lines;
  };

  ScriptEditor(OperatorDialogs& dialogs, Hooks hooks, QWidget* parent = nullptr);

  // The editor request: opens `path` with the character at the compiler's
  // `position` selected. Unsaved edits of the file open now are dropped
  // only when the operator agrees.
  void Open(const std::string& path, int position);
  // A console line: the message of the error, when the window waits for it.
  void ConsoleLine(const std::string& line);

  // The Save button. True when the file was written (the window is hidden).
  bool Save();

  // What the window shows, for its tests.
  const QString& script_path() const { return path_; }
  QsciScintilla* text_area() const { return text_area_; }
  QString path_field_text() const;
  QString error_message() const { return error_message_; }
  QString note_text() const;
  QPushButton* save_button() const { return save_button_; }

 protected:
  bool event(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  bool HasUnsavedEdits() const;
  void Clear();
  void ShowErrorMessage(const QString& message);
  void NoteChangeOnDisk();
  void OfferReload();

  OperatorDialogs& dialogs_;
  Hooks hooks_;
  QLineEdit* path_field_;
  QPushButton* save_button_;
  QsciScintilla* text_area_;
  QLabel* note_;
  QsciStyle error_style_;

  // The file being edited and the bytes it held when it was opened (or
  // last saved); empty while the window is hidden.
  QString path_;
  QByteArray loaded_;
  // The request as it came, to find its message on the console.
  std::string request_path_;
  int position_ = 0;
  int error_line_ = -1;
  QString error_message_;
};

}  // namespace veyrune::desktop
