#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "server/console.h"

class QPlainTextEdit;

namespace veyrune::desktop {

// A console text as the window shows it: the server's lines are bytes;
// paths are UTF-8, texts from clients and scripts may be Latin-1.
QString ConsoleDisplayText(std::string_view text);
// A console line as the console's view shows it: its control characters
// escaped (EscapeConsoleText) whatever way it came, so that nothing in it
// starts a new line in the view.
QString ConsoleLineDisplayText(std::string_view line);

// The console of the desktop window. It keeps the console's lines (the
// server's text, for the console log file) and mirrors them in a read-only
// text view, kept scrolled to its end; a progress line completed after
// other lines came is completed where it stands. Every method but RunOnFrontEnd runs
// on the window's thread, the thread that made the console.
class DesktopConsole final : public Console {
 public:
  DesktopConsole();
  ~DesktopConsole() override;
  DesktopConsole(const DesktopConsole&) = delete;
  DesktopConsole& operator=(const DesktopConsole&) = delete;

  void SetView(QPlainTextEdit* view);
  // Who opens the script editor on a request.
  void SetEditorOpener(std::function<void(const std::string& path, int position)> opener);
  // Told of every line that reaches the console, once it is complete or
  // not (the editor waits there for a compile error's message).
  void SetLineObserver(std::function<void(const std::string& line)> observer);

  size_t LineCount() const override;
  void AddLine(std::string_view text) override;
  std::string Text() const override;
  void SetText(std::string_view text) override;
  std::string LineAt(size_t index) const override;
  void AppendToLine(size_t index, std::string_view text) override;
  void RunOnFrontEnd(const std::function<void()>& step) override;
  void ShowScriptEditor(const std::string& path, int position) override;

  const std::vector<std::string>& lines() const { return lines_; }

  // The window is going: a thread waiting for its step returns without it,
  // and later steps are dropped, so that nobody waits on an event loop that
  // no longer runs.
  void Close();

 private:
  struct Handoff;
  void ScrollToEnd();
  // The view shows the console's lines anew.
  void ShowAllLines();
  void TellObserver(size_t first_line);

  // Lives on the window's thread: steps posted to it run there.
  QObject receiver_;
  QPointer<QPlainTextEdit> view_;
  std::vector<std::string> lines_;
  std::function<void(const std::string&, int)> editor_opener_;
  std::function<void(const std::string&)> line_observer_;

  std::mutex handoff_lock_;
  std::condition_variable handoff_done_;
  bool closed_ = false;
};

}  // namespace veyrune::desktop
