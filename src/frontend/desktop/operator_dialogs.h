#pragma once

#include <QString>

#include <optional>

class QWidget;

namespace veyrune::desktop {

// The windows' modal questions to the operator, in one place, so that
// tests answer them without a dialog that waits for a person.
class OperatorDialogs {
 public:
  virtual ~OperatorDialogs() = default;

  // A message box with an OK button: a refused command, a failed save.
  virtual void Inform(QWidget* parent, const QString& text) = 0;
  // A Yes/No question; true for Yes.
  virtual bool Ask(QWidget* parent, const QString& question) = 0;
  // A question with two answers and Cancel, which is also what the Escape
  // key and the box's own close give.
  enum class Choice { kFirst, kSecond, kCancel };
  virtual Choice Choose(QWidget* parent, const QString& question, const QString& first, const QString& second) = 0;
  // A file-open dialog for one of the map files: only existing files, the
  // required file name preset, in `folder`. None when the operator cancels.
  virtual std::optional<QString> PickMapFile(QWidget* parent, const QString& file_name, const QString& folder) = 0;
};

// The dialogs as the operator sees them.
class WidgetDialogs final : public OperatorDialogs {
 public:
  void Inform(QWidget* parent, const QString& text) override;
  bool Ask(QWidget* parent, const QString& question) override;
  Choice Choose(QWidget* parent, const QString& question, const QString& first, const QString& second) override;
  std::optional<QString> PickMapFile(QWidget* parent, const QString& file_name, const QString& folder) override;
};

// The main window's caption, also the title of its message boxes.
inline const char kMainWindowCaption[] = "Veyrune: Kestrimar Server (Emulator)";

}  // namespace veyrune::desktop
