#include "frontend/desktop/operator_dialogs.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

namespace veyrune::desktop {

void WidgetDialogs::Inform(QWidget* parent, const QString& text) {
  QMessageBox::information(parent, QString::fromLatin1(kMainWindowCaption), text);
}

// No is the default button, so pressing Enter without thinking does not agree to dropping edits.
bool WidgetDialogs::Ask(QWidget* parent, const QString& question) {
  return QMessageBox::question(parent, QString::fromLatin1(kMainWindowCaption), question,
                               QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

OperatorDialogs::Choice WidgetDialogs::Choose(QWidget* parent, const QString& question, const QString& first,
                                              const QString& second) {
  QMessageBox box(QMessageBox::Question, QString::fromLatin1(kMainWindowCaption), question, QMessageBox::NoButton,
                  parent);
  QPushButton* first_button = box.addButton(first, QMessageBox::AcceptRole);
  QPushButton* second_button = box.addButton(second, QMessageBox::DestructiveRole);
  QPushButton* cancel_button = box.addButton("Cancel", QMessageBox::RejectRole);
  box.setDefaultButton(first_button);
  box.setEscapeButton(cancel_button);
  box.exec();
  if (box.clickedButton() == first_button) return Choice::kFirst;
  if (box.clickedButton() == second_button) return Choice::kSecond;
  return Choice::kCancel;
}

std::optional<QString> WidgetDialogs::PickMapFile(QWidget* parent, const QString& file_name, const QString& folder) {
  QFileDialog dialog(parent, "Choose " + file_name, folder, "Veyrune Data File (*.mul)");
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.selectFile(file_name);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().constFirst();
}

}  // namespace veyrune::desktop
