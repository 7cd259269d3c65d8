#include "frontend/desktop/desktop_console.h"

#include <QMetaObject>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStringDecoder>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QThread>

#include <exception>
#include <memory>

namespace veyrune::desktop {

QString ConsoleDisplayText(std::string_view text) {
  QStringDecoder utf8(QStringDecoder::Utf8);
  QString decoded = utf8(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
  if (!utf8.hasError()) return decoded;
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

QString ConsoleLineDisplayText(std::string_view line) { return ConsoleDisplayText(EscapeConsoleText(std::string(line))); }

// One step handed to the window's thread, and how far it got.
struct DesktopConsole::Handoff {
  bool running = false;
  bool done = false;
  bool abandoned = false;
  std::exception_ptr error;
};

DesktopConsole::DesktopConsole() = default;

DesktopConsole::~DesktopConsole() { Close(); }

void DesktopConsole::SetView(QPlainTextEdit* view) {
  view_ = view;
  if (view_ == nullptr) return;
  ShowAllLines();
}

void DesktopConsole::ShowAllLines() {
  // Line by line: each is escaped on its own, the breaks between them kept.
  QString text;
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (i != 0) text += QChar('\n');
    text += ConsoleLineDisplayText(lines_[i]);
  }
  view_->setPlainText(text);
  ScrollToEnd();
}

void DesktopConsole::SetEditorOpener(std::function<void(const std::string&, int)> opener) {
  editor_opener_ = std::move(opener);
}

void DesktopConsole::SetLineObserver(std::function<void(const std::string&)> observer) {
  line_observer_ = std::move(observer);
}

size_t DesktopConsole::LineCount() const { return lines_.size(); }

std::string DesktopConsole::Text() const {
  return JoinConsoleLines(lines_);
}

void DesktopConsole::AddLine(std::string_view text) {
  lines_.emplace_back(text);
  if (view_ != nullptr) {
    // The first line goes into the empty view's first block; every later
    // one is a block of its own.
    if (lines_.size() == 1) {
      view_->setPlainText(ConsoleLineDisplayText(text));
    } else {
      view_->appendPlainText(ConsoleLineDisplayText(text));
    }
    ScrollToEnd();
  }
  TellObserver(lines_.size() - 1);
}

void DesktopConsole::SetText(std::string_view text) {
  const size_t old_count = lines_.size();
  const std::string old = Text();
  lines_ = SplitConsoleText(text);
  if (view_ != nullptr) ShowAllLines();
  // A text that grew at its end brings new lines (the one-line case of the
  // log); a text replaced outright brings all of its lines.
  const bool grew = !old.empty() && text.starts_with(old);
  TellObserver(grew ? (old_count == 0 ? 0 : old_count - 1) : 0);
}

std::string DesktopConsole::LineAt(size_t index) const {
  return index < lines_.size() ? lines_[index] : std::string();
}

void DesktopConsole::AppendToLine(size_t index, std::string_view text) {
  if (index >= lines_.size()) return;
  lines_[index] += text;
  if (view_ != nullptr) {
    // Completes the line in place, at the end of its block, which is where
    // the view's text ends for the last line.
    QTextBlock block = view_->document()->findBlockByNumber(static_cast<int>(index));
    if (block.isValid()) {
      QTextCursor cursor(block);
      cursor.movePosition(QTextCursor::EndOfBlock);
      cursor.insertText(ConsoleLineDisplayText(text));
    } else {
      ShowAllLines();
    }
    ScrollToEnd();
  }
  if (line_observer_) line_observer_(lines_[index]);
}

void DesktopConsole::ScrollToEnd() {
  QScrollBar* bar = view_->verticalScrollBar();
  bar->setValue(bar->maximum());
}

void DesktopConsole::TellObserver(size_t first_line) {
  if (!line_observer_) return;
  for (size_t i = first_line; i < lines_.size(); ++i) line_observer_(lines_[i]);
}

void DesktopConsole::ShowScriptEditor(const std::string& path, int position) {
  if (editor_opener_) editor_opener_(path, position);
}

void DesktopConsole::RunOnFrontEnd(const std::function<void()>& step) {
  if (QThread::currentThread() == receiver_.thread()) {
    step();
    return;
  }
  auto handoff = std::make_shared<Handoff>();
  {
    std::lock_guard guard(handoff_lock_);
    if (closed_) return;
  }
  // `step` lives on the caller's stack: the posted call touches it only
  // while the caller still waits, which `abandoned` tells it.
  QMetaObject::invokeMethod(
      &receiver_,
      [this, handoff, &step] {
        {
          std::lock_guard guard(handoff_lock_);
          if (handoff->abandoned) return;
          handoff->running = true;
        }
        std::exception_ptr error;
        try {
          step();
        } catch (...) {
          error = std::current_exception();
        }
        std::lock_guard guard(handoff_lock_);
        handoff->error = error;
        handoff->done = true;
        handoff_done_.notify_all();
      },
      Qt::QueuedConnection);
  std::unique_lock lock(handoff_lock_);
  handoff_done_.wait(lock, [&] { return handoff->done || (closed_ && !handoff->running); });
  if (!handoff->done) {
    handoff->abandoned = true;
    return;
  }
  // The caller's own error handling sees what the step raised.
  if (handoff->error) std::rethrow_exception(handoff->error);
}

void DesktopConsole::Close() {
  std::lock_guard guard(handoff_lock_);
  closed_ = true;
  handoff_done_.notify_all();
}

}  // namespace veyrune::desktop
