#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <QAction>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "desktop_fixture.h"
#include "qt_environment.h"

namespace veyrune::desktop {
namespace {

using ::testing::ElementsAre;
using Choice = OperatorDialogs::Choice;

const QString kQuitQuestion = "Save the world and quit? [Save and quit | Quit without saving | Cancel]";
const QString kNotSavedMessage =
    "The world was not saved and is still in memory, so the program goes on. The console shows why: mend the "
    "cause and quit again to save it, or quit without saving.";

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The window over a server that starts for real, on four empty map files,
// with a background thread bringing the log to the console. Its start and
// its saves can be held where they are, and a save can fail.
class QuitTest : public DesktopFixture {
 public:
  using DesktopFixture::window;
  QAction* QuitEntry() {
    for (QAction* action : window().findChildren<QAction*>()) {
      if (action->text() == "Quit") return action;
    }
    ADD_FAILURE() << "no Quit entry";
    return nullptr;
  }

 protected:
  void AddSteps(SequenceSteps& steps) override {
    steps.create_world = [this] {
      while (hold_start_) SleepMs(1);
    };
    steps.write_world_state = [this](const SaveSettings&) {
      ++saves_begun_;
      log_.Line(0, "Saving " + server_.home_text() + "data/world.dat...");
      while (hold_save_) SleepMs(1);
      std::lock_guard guard(failure_lock_);
      if (save_failure_) return SaveResult::Failed(*save_failure_);
      log_.Append(0, "done.");
      ++saves_done_;
      return SaveResult{};
    };
    steps.erase_world = [this] {
      for (int i = 0; i < erase_lines_; ++i) log_.Line(0, "Erased part " + std::to_string(i) + ".");
      ++erasures_;
    };
  }

  void SetUp() override {
    for (MapFile file : kMapFiles) WriteFile(MapFileName(file), "");
    std::filesystem::create_directories(home_.path() / "data");
    std::filesystem::create_directories(home_.path() / "logs");
    DesktopFixture::SetUp();
    for (MapFile file : kMapFiles) {
      ASSERT_EQ(server_.SetMapFilePath(file, (home_.path() / MapFileName(file)).string()), std::nullopt);
    }
    background_ = std::make_unique<BackgroundThread>(log_, console_);
  }

  void TearDown() override {
    hold_start_ = false;
    hold_save_ = false;
    // The sequences hand console steps to this thread: serve it until they end.
    EXPECT_TRUE(ProcessEventsUntil([&] { return !server_.OperationsRunning() && log_.QueuesEmpty(); }));
    console_.Close();
    background_.reset();
    DesktopFixture::TearDown();
  }

  void StartServer() {
    ASSERT_EQ(server_.Start(), std::nullopt);
    ASSERT_TRUE(ProcessEventsUntil(
        [&] { return states_.active.Get() && !states_.starting.Get() && !server_.OperationsRunning(); }));
  }
  void FailSaves(std::optional<std::string> reason) {
    std::lock_guard guard(failure_lock_);
    save_failure_ = std::move(reason);
  }

  // The Server menu's entries for the commands, Reload scripts among them.
  int EnabledMenuCommands() {
    const QStringList commands = {"Start", "Shut down", "Save world state", "Kick online players",
                                  "List online players", "Reload scripts"};
    int enabled = 0;
    for (QAction* action : window().findChildren<QAction*>()) {
      if (commands.contains(action->text()) && action->isEnabled()) ++enabled;
    }
    return enabled;
  }
  bool Inactive() {
    return !states_.active.Get() && !states_.starting.Get() && !states_.saving.Get() &&
           !states_.shutting_down.Get();
  }
  bool ConsoleHas(const std::string& line) {
    for (const std::string& l : console_.lines()) {
      if (l == line) return true;
    }
    return false;
  }

  std::atomic<bool> hold_start_{false};
  std::atomic<bool> hold_save_{false};
  std::atomic<int> saves_begun_{0};
  std::atomic<int> saves_done_{0};
  std::atomic<int> erasures_{0};
  // Lines the erase logs: many take the background thread a while.
  int erase_lines_ = 0;

 private:
  std::mutex failure_lock_;
  std::optional<std::string> save_failure_;
  std::unique_ptr<BackgroundThread> background_;
};

// The two ways to quit: the menu's entry, and the window's close (its
// title bar's button, Alt+F4).
const std::pair<const char*, void (*)(QuitTest&)> kWaysToQuit[] = {
    {"Server > Quit", [](QuitTest& test) { test.QuitEntry()->trigger(); }},
    {"the window's close", [](QuitTest& test) { test.window().close(); }},
};

// In every state but inactive the window asks, and Cancel leaves the window
// and the server as they were.
TEST_F(QuitTest, QuitAndCloseAskWhileTheServerIsNotInactive) {
  struct Case {
    const char* name;
    std::vector<StateFlag ServerStates::*> flags;
  };
  const Case cases[] = {
      {"starting", {&ServerStates::starting}},
      {"active", {&ServerStates::active}},
      {"saving", {&ServerStates::active, &ServerStates::saving}},
      {"shutting down", {&ServerStates::active, &ServerStates::shutting_down}},
      {"shutting down, no longer active", {&ServerStates::shutting_down, &ServerStates::saving}},
  };
  for (const auto& [way, quit] : kWaysToQuit) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(way) + ", " + c.name);
      for (auto flag : c.flags) (states_.*flag).Set(true);
      dialogs_.chosen.clear();
      dialogs_.choices = {Choice::kCancel};
      quit(*this);
      QApplication::processEvents();
      EXPECT_THAT(dialogs_.chosen, ElementsAre(kQuitQuestion));
      EXPECT_TRUE(quits_.empty());
      EXPECT_TRUE(window().isVisible());
      EXPECT_FALSE(window().quit_pending());
      EXPECT_EQ(EnabledCommands(), 9);
      for (auto flag : c.flags) EXPECT_TRUE((states_.*flag).Get());
      for (auto flag : c.flags) (states_.*flag).Set(false);
    }
  }
  // Nothing ran: no shutdown, no save.
  EXPECT_FALSE(server_.OperationsRunning());
  EXPECT_EQ(saves_begun_.load(), 0);
}

// While inactive the window quits at once, as it always did.
class QuitWhileInactiveTest : public QuitTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(QuitWhileInactiveTest, QuitsAtOnceWithoutAsking) {
  kWaysToQuit[GetParam()].second(*this);
  EXPECT_TRUE(dialogs_.chosen.empty());
  EXPECT_THAT(quits_, ElementsAre(0));
  EXPECT_FALSE(window().isVisible());
  EXPECT_FALSE(server_.OperationsRunning());
}

INSTANTIATE_TEST_SUITE_P(Ways, QuitWhileInactiveTest, ::testing::Values(0u, 1u));

TEST_F(QuitTest, TheWindowsCloseAsksWhileActiveAndCancelKeepsEverything) {
  StartServer();
  dialogs_.choices = {Choice::kCancel};
  window().close();
  EXPECT_THAT(dialogs_.chosen, ElementsAre(kQuitQuestion));
  EXPECT_TRUE(window().isVisible());
  EXPECT_TRUE(quits_.empty());
  EXPECT_FALSE(window().quit_pending());
  EXPECT_EQ(EnabledCommands(), 9);
  EXPECT_FALSE(server_.OperationsRunning());
  EXPECT_TRUE(states_.active.Get());
  EXPECT_FALSE(states_.shutting_down.Get());
  EXPECT_EQ(saves_begun_.load(), 0);
}

TEST_F(QuitTest, QuitWithoutSavingEndsAtOnceAndSavesNothing) {
  StartServer();
  dialogs_.choices = {Choice::kSecond};
  QuitEntry()->trigger();
  EXPECT_THAT(dialogs_.chosen, ElementsAre(kQuitQuestion));
  EXPECT_THAT(quits_, ElementsAre(0));
  EXPECT_FALSE(window().isVisible());
  EXPECT_FALSE(server_.OperationsRunning());
  EXPECT_EQ(saves_begun_.load(), 0);
  EXPECT_FALSE(states_.shutting_down.Get());
}

TEST_F(QuitTest, SaveAndQuitShutsDownWithTheSaveThenQuits) {
  erase_lines_ = 150;
  StartServer();
  hold_save_ = true;
  dialogs_.choices = {Choice::kFirst};
  QuitEntry()->trigger();
  EXPECT_THAT(dialogs_.chosen, ElementsAre(kQuitQuestion));
  EXPECT_TRUE(window().quit_pending());

  // While the shutdown saves, the window goes on serving its events (the
  // status bar follows the server) with its commands disabled.
  ASSERT_TRUE(ProcessEventsUntil([&] { return saves_begun_ == 1; }));
  EXPECT_TRUE(ProcessEventsUntil([&] { return window().status_text().startsWith("Server: Shutting down"); }))
      << window().status_text().toStdString();
  EXPECT_EQ(EnabledCommands(), 0);
  EXPECT_EQ(EnabledMenuCommands(), 0);
  EXPECT_TRUE(quits_.empty());

  hold_save_ = false;
  ASSERT_TRUE(ProcessEventsUntil([&] { return !quits_.empty(); }));
  EXPECT_THAT(quits_, ElementsAre(0));
  EXPECT_EQ(saves_done_.load(), 1);
  EXPECT_EQ(erasures_.load(), 1);
  EXPECT_TRUE(Inactive());
  // The shutdown's last lines, behind the erase's many, reached the
  // console before the quit.
  EXPECT_TRUE(ConsoleHas("Erased part 148."));
  ASSERT_FALSE(console_.lines().empty());
  EXPECT_EQ(console_.lines().back(), "...done.");
  EXPECT_TRUE(ConsoleHas("Saving " + server_.home_text() + "data/world.dat...done."));
}

TEST_F(QuitTest, AFailedSaveKeepsTheProgramAndTheWorldUntilAQuitThatSaves) {
  StartServer();
  FailSaves("Permission denied");
  dialogs_.choices = {Choice::kFirst};
  window().close();
  ASSERT_TRUE(ProcessEventsUntil([&] { return !window().quit_pending(); }));
  EXPECT_TRUE(quits_.empty());
  EXPECT_TRUE(window().isVisible());
  EXPECT_THAT(dialogs_.informed, ElementsAre(kNotSavedMessage));
  EXPECT_TRUE(states_.active.Get());
  EXPECT_FALSE(states_.shutting_down.Get());
  EXPECT_TRUE(server_.world_kept());
  EXPECT_EQ(erasures_.load(), 0);
  EXPECT_EQ(EnabledCommands(), 9);
  EXPECT_EQ(EnabledMenuCommands(), 6);
  ASSERT_TRUE(ProcessEventsUntil([&] { return log_.QueuesEmpty(); }));
  EXPECT_TRUE(ConsoleHas("Saving " + server_.home_text() + "data/world.dat...failed: Permission denied."));

  // The cause mended, the next quit asks again (the world is kept) and saves.
  FailSaves(std::nullopt);
  dialogs_.chosen.clear();
  dialogs_.choices = {Choice::kFirst};
  QuitEntry()->trigger();
  EXPECT_THAT(dialogs_.chosen, ElementsAre(kQuitQuestion));
  ASSERT_TRUE(ProcessEventsUntil([&] { return !quits_.empty(); }));
  EXPECT_THAT(quits_, ElementsAre(0));
  EXPECT_EQ(saves_begun_.load(), 2);
  EXPECT_EQ(saves_done_.load(), 1);
  EXPECT_EQ(erasures_.load(), 1);
  EXPECT_TRUE(Inactive());
  EXPECT_FALSE(server_.world_kept());
  EXPECT_THAT(dialogs_.informed, ElementsAre(kNotSavedMessage));
}

TEST_F(QuitTest, ACloseWhileTheSaveRunsMayEndTheProgramWithoutWaiting) {
  StartServer();
  hold_save_ = true;
  dialogs_.choices = {Choice::kFirst};
  window().close();
  ASSERT_TRUE(ProcessEventsUntil([&] { return saves_begun_ == 1; }));
  const QString question = "The world is being saved before the program ends. Quit now without waiting for the save?";
  dialogs_.answers = {false, true};
  window().close();
  EXPECT_THAT(dialogs_.asked, ElementsAre(question));
  EXPECT_TRUE(quits_.empty());
  EXPECT_TRUE(window().quit_pending());
  window().close();
  EXPECT_THAT(dialogs_.asked, ElementsAre(question, question));
  EXPECT_THAT(quits_, ElementsAre(0));
  EXPECT_EQ(saves_done_.load(), 0);
}

// Save and quit while the server is busy waits for what is under way, then
// shuts down (or, for a shutdown, only waits for it).
class QuitWhileBusyTest : public QuitTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(QuitWhileBusyTest, SaveAndQuitWaitsForWhatIsUnderWay) {
  const std::string busy = GetParam();
  int saves_expected = 1;
  QString state;
  if (busy == "start") {
    hold_start_ = true;
    ASSERT_EQ(server_.Start(), std::nullopt);
    state = "Server: Starting";
  } else {
    StartServer();
    hold_save_ = true;
    if (busy == "save") {
      ASSERT_EQ(server_.SaveCommand(), std::nullopt);
      saves_expected = 2;
      state = "Server: Saving";
    } else {
      ASSERT_EQ(server_.ShutDownCommand(), std::nullopt);
      state = "Server: Shutting down";
    }
  }
  dialogs_.choices = {Choice::kFirst};
  QuitEntry()->trigger();
  EXPECT_THAT(dialogs_.chosen, ElementsAre(kQuitQuestion));
  // The status bar shows the state it waits on: the window's timers run.
  EXPECT_TRUE(ProcessEventsUntil([&] { return window().status_text().startsWith(state); }))
      << window().status_text().toStdString();
  EXPECT_TRUE(quits_.empty());
  EXPECT_TRUE(window().quit_pending());
  EXPECT_EQ(EnabledCommands(), 0);

  hold_start_ = false;
  hold_save_ = false;
  ASSERT_TRUE(ProcessEventsUntil([&] { return !quits_.empty(); }));
  EXPECT_THAT(quits_, ElementsAre(0));
  EXPECT_EQ(saves_done_.load(), saves_expected);
  EXPECT_EQ(erasures_.load(), 1);
  EXPECT_TRUE(Inactive());
  EXPECT_TRUE(dialogs_.informed.empty());
}

INSTANTIATE_TEST_SUITE_P(Busy, QuitWhileBusyTest, ::testing::Values("start", "save", "shutdown"));

// The signals as the program takes them (see qt_environment.h), handed to
// the window as the program hands them.
class SignalTest : public QuitTest {
 protected:
  void SetUp() override {
    QuitTest::SetUp();
    SetTerminationSignalHandler([this](int signal_number) { window().TerminationSignal(signal_number); });
    // A thread that did not block them would take kill()'s signal and end
    // the test program.
    ASSERT_THAT(ThreadsTakingTheSignals(), ::testing::IsEmpty());
  }
  void TearDown() override {
    QuitTest::TearDown();
    // Nothing of a test is left pending for the next.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    const timespec now{0, 0};
    while (sigtimedwait(&set, nullptr, &now) > 0) {
    }
    SetTerminationSignalHandler({});
  }

  // The threads of the test program that would take them, by name.
  static std::vector<std::string> ThreadsTakingTheSignals() {
    const unsigned long long wanted = (1ULL << (SIGINT - 1)) | (1ULL << (SIGTERM - 1));
    std::vector<std::string> taking;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      std::ifstream status(task.path() / "status");
      std::string line;
      std::string name;
      // None for a thread that ended while the list was read.
      std::optional<bool> blocks;
      while (std::getline(status, line)) {
        if (line.rfind("Name:\t", 0) == 0) name = line.substr(6);
        if (line.rfind("SigBlk:", 0) == 0) blocks = (std::stoull(line.substr(7), nullptr, 16) & wanted) == wanted;
      }
      if (blocks == false) taking.push_back(name);
    }
    return taking;
  }

  static void Send(int signal_number) { ASSERT_EQ(kill(getpid(), signal_number), 0) << std::strerror(errno); }

  const std::string signal_line_ =
      "Signal received: saving the world, then the program ends (a second signal ends it at once).";
};

class EachSignalTest : public SignalTest, public ::testing::WithParamInterface<int> {};

TEST_P(EachSignalTest, ShutsDownWithTheSaveThenQuits) {
  StartServer();
  Send(GetParam());
  ASSERT_TRUE(ProcessEventsUntil([&] { return !quits_.empty(); }));
  EXPECT_THAT(quits_, ElementsAre(0));
  EXPECT_EQ(saves_done_.load(), 1);
  EXPECT_EQ(erasures_.load(), 1);
  EXPECT_TRUE(Inactive());
  EXPECT_TRUE(dialogs_.chosen.empty());
  EXPECT_TRUE(ConsoleHas(signal_line_));
  EXPECT_EQ(console_.lines().back(), "...done.");
}

INSTANTIATE_TEST_SUITE_P(Signals, EachSignalTest, ::testing::Values(SIGTERM, SIGINT));

TEST_F(SignalTest, ASignalWhileInactiveQuitsAtOnce) {
  Send(SIGTERM);
  ASSERT_TRUE(ProcessEventsUntil([&] { return !quits_.empty(); }));
  EXPECT_THAT(quits_, ElementsAre(0));
  EXPECT_EQ(saves_begun_.load(), 0);
}

TEST_F(SignalTest, ASecondSignalWhileTheShutdownRunsEndsAtOnce) {
  StartServer();
  hold_save_ = true;
  Send(SIGTERM);
  ASSERT_TRUE(ProcessEventsUntil([&] { return saves_begun_ == 1; }));
  EXPECT_TRUE(quits_.empty());
  Send(SIGINT);
  ASSERT_TRUE(ProcessEventsUntil([&] { return !quits_.empty(); }));
  EXPECT_THAT(quits_, ElementsAre(128 + SIGINT));
  EXPECT_EQ(saves_done_.load(), 0);
}

TEST_F(SignalTest, AFailedSaveKeepsTheProgramAndALaterSignalTriesAgain) {
  StartServer();
  FailSaves("No space left on device");
  Send(SIGTERM);
  ASSERT_TRUE(ProcessEventsUntil([&] { return saves_begun_ == 1 && !window().quit_pending(); }));
  EXPECT_TRUE(quits_.empty());
  // No box waits for a person who may have logged out: the console says it.
  EXPECT_TRUE(dialogs_.informed.empty());
  EXPECT_TRUE(states_.active.Get());
  EXPECT_TRUE(server_.world_kept());
  ASSERT_TRUE(ProcessEventsUntil([&] { return log_.QueuesEmpty(); }));
  EXPECT_TRUE(ConsoleHas("Saving " + server_.home_text() + "data/world.dat...failed: No space left on device."));
  EXPECT_EQ(console_.lines().back(),
            "The program goes on with the world in memory; a later signal tries the save again.");

  FailSaves(std::nullopt);
  Send(SIGTERM);
  ASSERT_TRUE(ProcessEventsUntil([&] { return !quits_.empty(); }));
  EXPECT_THAT(quits_, ElementsAre(0));
  EXPECT_EQ(saves_done_.load(), 1);
  EXPECT_EQ(erasures_.load(), 1);
  EXPECT_TRUE(Inactive());
}

// The box the operator sees: three buttons, the first the default, Cancel
// for the Escape key.
TEST(WidgetDialogsTest, TheThreeWayQuestionHasItsButtonsAndEscapeCancels) {
  struct Case {
    const char* name;
    std::function<void(QMessageBox*)> answer;
    Choice expected;
  };
  auto click = [](const char* text) {
    return [text](QMessageBox* box) {
      for (QAbstractButton* button : box->buttons()) {
        if (button->text() == text) button->click();
      }
    };
  };
  const Case cases[] = {
      {"first button", click("Save and quit"), Choice::kFirst},
      {"second button", click("Quit without saving"), Choice::kSecond},
      {"Cancel", click("Cancel"), Choice::kCancel},
      {"Escape", [](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Escape); }, Choice::kCancel},
      {"Enter", [](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Return); }, Choice::kFirst},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QStringList buttons;
    QString text;
    QTimer answering;
    QObject::connect(&answering, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) return;
      answering.stop();
      text = box->text();
      for (QAbstractButton* button : box->buttons()) buttons.push_back(button->text());
      c.answer(box);
    });
    answering.start(10);
    WidgetDialogs dialogs;
    EXPECT_EQ(dialogs.Choose(nullptr, "Save the world and quit?", "Save and quit", "Quit without saving"),
              c.expected);
    EXPECT_EQ(text, "Save the world and quit?");
    buttons.sort();
    EXPECT_EQ(buttons, QStringList({"Cancel", "Quit without saving", "Save and quit"}));
  }
}

}  // namespace
}  // namespace veyrune::desktop
