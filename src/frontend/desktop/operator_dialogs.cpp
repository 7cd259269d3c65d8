/*
 * Shows the operator's questions as Qt's modal boxes, each blocking its caller until it is
 * answered. Declining is an ordinary result: false from Ask, an empty optional from PickMapFile.
 */
#include "frontend/desktop/operator_dialogs.h"

#include <QFileDialog>
#include <QMessageBox>

namespace veyrune::desktop {

void WidgetDialogs::Inform(QWidget* parent, const QString& text) {
  QMessageBox::information(parent, QString::fromLatin1(kMainWindowCaption), text);
}

// No is the default button, so pressing Enter without thinking does not agree to dropping edits.
bool WidgetDialogs::Ask(QWidget* parent, const QString& question) {
  return QMessageBox::question(parent, QString::fromLatin1(kMainWindowCaption), question,
                               QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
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
