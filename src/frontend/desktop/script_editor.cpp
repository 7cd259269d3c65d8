/*
 * Holds one script at a time, from the request to open it until it is saved or closed. Open loads
 * the bytes, marks the error's line and looks for the message among the console's lines; if it is
 * not there yet, ConsoleLine catches it when it arrives. A non-empty path_ means a script is held,
 * and the other methods test it. While one is held the main window's commands are disabled; Save
 * and closeEvent both end in Clear and enable them again.
 */
#include "frontend/desktop/script_editor.h"

#include <Qsci/qscilexerpascal.h>
#include <Qsci/qsciscintilla.h>
#include <Qsci/qscistyle.h>

#include <QCloseEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <string_view>

#include "frontend/desktop/compile_error_line.h"
#include "frontend/desktop/desktop_console.h"
#include "frontend/desktop/file_replacement.h"
#include "frontend/desktop/operator_dialogs.h"
#include "frontend/desktop/script_offset.h"

namespace veyrune::desktop {

namespace {

constexpr int kErrorArrow = 0;
constexpr int kErrorLine = 1;
// How far back the console is searched for the error's message: the compile
// step logs it right after filing the request, so it is among the last.
constexpr size_t kLinesSearched = 200;

QFont ScriptFont() {
  QFont font("Courier");
  font.setStyleHint(QFont::TypeWriter);
  // 13 pixels at the usual 96 dots per inch; the text area takes its font
  // sizes in points only.
  font.setPointSize(10);
  return font;
}

QsciScintilla::EolMode EolModeOf(const QByteArray& bytes) {
  switch (LineEndOf(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())))) {
    case LineEnd::kLf: return QsciScintilla::EolUnix;
    case LineEnd::kCr: return QsciScintilla::EolMac;
    case LineEnd::kCrLf: break;
  }
  return QsciScintilla::EolWindows;
}

}  // namespace

// The style number -1 lets QScintilla allocate a free style for the annotation, so it does not
// collide with those of the lexer.
ScriptEditor::ScriptEditor(OperatorDialogs& dialogs, Hooks hooks, QWidget* parent)
    : QWidget(parent, Qt::Window),
      dialogs_(dialogs),
      hooks_(std::move(hooks)),
      error_style_(-1, "Compile error", QColor(150, 0, 0), QColor(255, 240, 240), ScriptFont()) {
  setWindowTitle("Script Editor");
  setFixedSize(962, 851);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 8, 8, 8);
  layout->addWidget(new QLabel("Path to script", this));
  auto* path_row = new QHBoxLayout;
  path_field_ = new QLineEdit(this);
  path_field_->setReadOnly(true);
  save_button_ = new QPushButton("Save", this);
  path_row->addWidget(path_field_, 1);
  path_row->addWidget(save_button_);
  layout->addLayout(path_row);

  text_area_ = new QsciScintilla(this);
  // One character per byte: scripts are Latin-1, and positions in the text
  // area are then positions in the file.
  text_area_->setUtf8(false);
  auto* lexer = new QsciLexerPascal(text_area_);
  lexer->setDefaultFont(ScriptFont());
  // Style -1 applies the font to all of the lexer's styles.
  lexer->setFont(ScriptFont(), -1);
  text_area_->setLexer(lexer);
  text_area_->setWrapMode(QsciScintilla::WrapNone);
  text_area_->setMarginType(0, QsciScintilla::NumberMargin);
  text_area_->setMarginWidth(0, "000000");
  text_area_->setMarginType(1, QsciScintilla::SymbolMargin);
  text_area_->setMarginWidth(1, 16);
  text_area_->markerDefine(QsciScintilla::RightArrow, kErrorArrow);
  text_area_->setMarkerBackgroundColor(QColor(200, 0, 0), kErrorArrow);
  text_area_->markerDefine(QsciScintilla::Background, kErrorLine);
  text_area_->setMarkerBackgroundColor(QColor(255, 220, 220), kErrorLine);
  text_area_->setAnnotationDisplay(QsciScintilla::AnnotationBoxed);
  layout->addWidget(text_area_, 1);

  note_ = new QLabel(this);
  note_->setWordWrap(true);
  note_->setStyleSheet("color: #a05000;");
  note_->hide();
  layout->addWidget(note_);

  connect(save_button_, &QPushButton::clicked, this, [this] { Save(); });
}

QString ScriptEditor::path_field_text() const { return path_field_->text(); }

// Tests isHidden, not isVisible: a label in a window that is not on screen is invisible even when
// its note is set.
QString ScriptEditor::note_text() const { return note_->isHidden() ? QString() : note_->text(); }

// The text area's modified flag is reset after each load, so it compares with the loaded text;
// undoing back to that text clears it again.
bool ScriptEditor::HasUnsavedEdits() const { return !path_.isEmpty() && text_area_->isModified(); }

void ScriptEditor::Open(const std::string& path, int position) {
  const QString new_path = QFile::decodeName(QByteArray::fromStdString(path));
  if (HasUnsavedEdits() &&
      !dialogs_.Ask(this, "The script " + path_ + " has unsaved edits.\nDrop them and open " + new_path +
                              " at its compile error?")) {
    return;
  }
  QFile file(new_path);
  if (!file.open(QIODevice::ReadOnly)) {
    // While the editor is hidden, the message belongs to the main window.
    dialogs_.Inform(isVisible() ? this : parentWidget(), "Could not open " + new_path + ": " + file.errorString());
    return;
  }
  // The new file is read before Clear runs, so one that cannot be opened leaves the current script
  // and its edits in place.
  const QByteArray bytes = file.readAll();
  Clear();
  path_ = new_path;
  loaded_ = bytes;
  request_path_ = path;
  position_ = position;
  path_field_->setText(path_);

  // Governs only the line ends typed from now on; those already in the text stay as they are.
  text_area_->setEolMode(EolModeOf(bytes));
  text_area_->setText(QString::fromLatin1(bytes));
  text_area_->setModified(false);
  // Undo must not reach back into the previous file.
  text_area_->SendScintilla(QsciScintillaBase::SCI_EMPTYUNDOBUFFER);

  // The compiler counts each line end as two characters. In a file holding a, LF, b its offset for
  // b is 3, while the index here is 2, so the selection runs from 2 to 3. An offset past the text
  // gives start equal to end, an empty selection at the end.
  const auto start = static_cast<int>(
      TextIndexOfCompilerOffset(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())), position));
  int end = std::min(start + 1, static_cast<int>(bytes.size()));
  // A CR LF line end is one character to the operator.
  if (end < bytes.size() && bytes[start] == '\r' && bytes[end] == '\n') ++end;
  error_line_ = static_cast<int>(text_area_->SendScintilla(QsciScintillaBase::SCI_LINEFROMPOSITION, static_cast<unsigned long>(start)));
  text_area_->markerAdd(error_line_, kErrorArrow);
  text_area_->markerAdd(error_line_, kErrorLine);
  // The caret stands at the error, the one character after it selected.
  text_area_->SendScintilla(QsciScintillaBase::SCI_SETSEL, static_cast<unsigned long>(end), static_cast<long>(start));
  text_area_->ensureLineVisible(error_line_);

  if (hooks_.console_lines) {
    const std::vector<std::string>& lines = hooks_.console_lines();
    const size_t first = lines.size() > kLinesSearched ? lines.size() - kLinesSearched : 0;
    // Searches from the newest line back, so a repeated compile of the same script shows its
    // latest message. If none matches, error_message_ stays empty and ConsoleLine goes on waiting.
    for (size_t i = lines.size(); i > first; --i) {
      if (auto message = CompileErrorMessage(lines[i - 1], request_path_, position_)) {
        ShowErrorMessage(QString::fromLatin1(message->data(), static_cast<qsizetype>(message->size())));
        break;
      }
    }
  }

  if (hooks_.set_commands_enabled) hooks_.set_commands_enabled(false);
  show();
  raise();
  activateWindow();
  text_area_->setFocus();
}

// Lines are ignored when no script is held or its message has already been found, so the first
// match stays.
void ScriptEditor::ConsoleLine(const std::string& line) {
  if (path_.isEmpty() || !error_message_.isEmpty()) return;
  if (auto message = CompileErrorMessage(line, request_path_, position_)) {
    ShowErrorMessage(QString::fromLatin1(message->data(), static_cast<qsizetype>(message->size())));
  }
}

// Storing the message also ends the wait in ConsoleLine, which tests error_message_ for being
// empty.
void ScriptEditor::ShowErrorMessage(const QString& message) {
  error_message_ = message;
  text_area_->annotate(error_line_, message, error_style_);
}

// Runs whenever the window gains focus, including the first time after Open, which sets path_
// before it activates the window. The event still goes on to QWidget.
bool ScriptEditor::event(QEvent* event) {
  if (event->type() == QEvent::WindowActivate && !path_.isEmpty()) {
    // A later activation keeps the text as the operator left it; only the
    // file on disk is looked at, to say when it changed meanwhile.
    if (hooks_.set_commands_enabled) hooks_.set_commands_enabled(false);
    NoteChangeOnDisk();
  }
  return QWidget::event(event);
}

// Compares the whole contents with the bytes read by Open, not a time stamp, so a file rewritten
// with the same bytes raises no note. It never touches the text area.
void ScriptEditor::NoteChangeOnDisk() {
  QFile file(path_);
  QString note;
  if (!file.open(QIODevice::ReadOnly)) {
    note = "The file can no longer be read (" + file.errorString() + "). The text here is kept; Save writes it anew.";
  } else if (file.readAll() != loaded_) {
    note = "The file has changed on disk since it was opened. The text here is kept as it is; Save replaces the "
           "file with it.";
  }
  if (note.isEmpty()) return;
  note_->setText(note);
  note_->show();
}

// On failure it returns before Clear, so the text, the error mark and the disabled commands all
// stay for another try.
bool ScriptEditor::Save() {
  if (path_.isEmpty()) return false;
  const QByteArray bytes = text_area_->text().toLatin1();
  const std::filesystem::path file = QFile::encodeName(path_).toStdString();
  if (auto failure = ReplaceFile(file, std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())))) {
    dialogs_.Inform(this, "Could not save " + path_ + ": " + ConsoleDisplayText(*failure) +
                              "\nThe file is unchanged and the edits are kept.");
    return false;
  }
  const bool offer_reload = hooks_.server_active && hooks_.server_active();
  Clear();
  // Hiding sends no close event, so the clearing and enabling that closeEvent does are done here
  // as well.
  hide();
  if (hooks_.set_commands_enabled) hooks_.set_commands_enabled(true);
  if (offer_reload) OfferReload();
  return true;
}

// The editor is already hidden and cleared, so the question and a refusal appear over the main
// window. Declining leaves the saved file as it is.
void ScriptEditor::OfferReload() {
  if (!hooks_.reload_scripts) return;
  if (!dialogs_.Ask(parentWidget(), "The script is saved. Reload the scripts now?\nRuns started from then on use "
                                    "the new scripts; runs already going finish on the old ones.")) {
    return;
  }
  if (auto refusal = hooks_.reload_scripts()) dialogs_.Inform(parentWidget(), QString::fromStdString(*refusal));
}

void ScriptEditor::closeEvent(QCloseEvent* event) {
  if (HasUnsavedEdits() && !dialogs_.Ask(this, "Close the editor and drop the unsaved edits to " + path_ + "?")) {
    // Ignoring the event keeps the window open with its text, and the commands stay disabled.
    event->ignore();
    return;
  }
  Clear();
  if (hooks_.set_commands_enabled) hooks_.set_commands_enabled(true);
  event->accept();
}

// Returns the window to holding no script. Open also calls it, so that no marker, annotation or
// note of the previous script carries over to the next.
void ScriptEditor::Clear() {
  path_.clear();
  loaded_.clear();
  request_path_.clear();
  position_ = 0;
  error_line_ = -1;
  error_message_.clear();
  text_area_->clearAnnotations();
  text_area_->markerDeleteAll();
  text_area_->setText(QString());
  // Emptying the text counts as an edit, so the modified flag is reset and the undo history
  // dropped; otherwise undo could bring the old script back.
  text_area_->setModified(false);
  text_area_->SendScintilla(QsciScintillaBase::SCI_EMPTYUNDOBUFFER);
  text_area_->SendScintilla(QsciScintillaBase::SCI_SETSEL, 0UL, 0L);
  path_field_->clear();
  note_->clear();
  note_->hide();
}

}  // namespace veyrune::desktop
