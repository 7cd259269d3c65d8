#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <Qsci/qsciscintilla.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "frontend/desktop/desktop_console.h"
#include "frontend/desktop/main_window.h"
#include "frontend/desktop/operator_dialogs.h"
#include "server/log.h"
#include "server/server.h"
#include "support/temp_dir.h"

namespace veyrune::desktop {

// Answers the windows' questions as a test says and keeps what was shown.
class RecordingDialogs final : public OperatorDialogs {
 public:
  void Inform(QWidget*, const QString& text) override { informed.push_back(text); }
  bool Ask(QWidget*, const QString& question) override {
    asked.push_back(question);
    if (answers.empty()) {
      ADD_FAILURE() << "unexpected question: " << question.toStdString();
      return false;
    }
    bool answer = answers.front();
    answers.pop_front();
    return answer;
  }
  Choice Choose(QWidget*, const QString& question, const QString& first, const QString& second) override {
    chosen.push_back(question + " [" + first + " | " + second + " | Cancel]");
    if (choices.empty()) {
      ADD_FAILURE() << "unexpected question: " << question.toStdString();
      return Choice::kCancel;
    }
    Choice choice = choices.front();
    choices.pop_front();
    return choice;
  }
  std::optional<QString> PickMapFile(QWidget*, const QString& file_name, const QString& folder) override {
    picks.push_back({file_name, folder});
    return picked;
  }

  std::vector<QString> informed;
  std::vector<QString> asked;
  std::deque<bool> answers;
  // The three-way questions, each with its answers as the box shows them.
  std::vector<QString> chosen;
  std::deque<Choice> choices;
  std::optional<QString> picked;
  std::vector<std::pair<QString, QString>> picks;
};

// A server with no world behind it, its console and the operator's window.
// The players online and the reloads are the test's own, and so is the end
// of the program: the window's quits are kept in `quits_`.
class DesktopFixture : public ::testing::Test {
 protected:
  // More steps of the test's own, before the server gets them.
  virtual void AddSteps(SequenceSteps&) {}

  void SetUp() override {
    SequenceSteps steps;
    steps.online_players = [this] {
      std::lock_guard guard(players_lock_);
      return online_;
    };
    steps.reload_scripts = [this] {
      ++reloads_;
      return true;
    };
    AddSteps(steps);
    server_.SetSteps(std::move(steps));
    window_ = std::make_unique<MainWindow>(server_, states_, log_, console_, dialogs_);
    window_->SetQuit([this](int status) { quits_.push_back(status); });
    window_->show();
  }
  void TearDown() override {
    server_.WaitForOperations();
    window_.reset();
  }

  MainWindow& window() { return *window_; }
  ScriptEditor& editor() { return window_->editor(); }
  QsciScintilla& text_area() { return *editor().text_area(); }

  void SetOnline(std::vector<OnlinePlayer> players) {
    std::lock_guard guard(players_lock_);
    online_ = std::move(players);
  }

  std::filesystem::path WriteFile(const std::filesystem::path& relative, const std::string& bytes) {
    const std::filesystem::path path = home_.path() / relative;
    std::filesystem::create_directories(path.parent_path());
    // Binary mode keeps CR LF and LF as given. The unnamed stream closes at the end of this
    // statement, so the bytes are in the file on return.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  static std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static std::vector<std::string> FolderListing(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    // The order is unspecified, so a test must not rely on it.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    return names;
  }

  // The nine commands the editor disables: five buttons, four Browse...
  std::vector<QWidget*> NineCommands() {
    std::vector<QWidget*> commands = {window().start_button(), window().shut_down_button(), window().save_button(),
                                      window().kick_button(), window().list_button()};
    for (MapFile file : kMapFiles) commands.push_back(window().browse_button(file));
    return commands;
  }
  int EnabledCommands() {
    int enabled = 0;
    for (QWidget* command : NineCommands()) enabled += command->isEnabled() ? 1 : 0;
    return enabled;
  }

  // Runs the event loop until `done` holds; false when it never did (the
  // limit only keeps a broken test from hanging).
  template <typename Predicate>
  static bool ProcessEventsUntil(Predicate done) {
    QElapsedTimer timer;
    timer.start();
    // The condition is checked before any event is served, so one that already holds returns at
    // once. The limit is 20 seconds.
    while (!done()) {
      if (timer.elapsed() > 20000) return false;
      QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
  }

  testing::TempDir home_;
  ServerStates states_;
  Log log_;
  DesktopConsole console_;
  Server server_{states_, log_, console_, home_.path()};
  RecordingDialogs dialogs_;
  std::atomic<int> reloads_{0};
  std::vector<int> quits_;

 private:
  std::mutex players_lock_;
  std::vector<OnlinePlayer> online_;
  std::unique_ptr<MainWindow> window_;
};

}  // namespace veyrune::desktop
