#include <gmock/gmock.h>
#include <gtest/gtest.h>

// Before Qt's headers, whose `slots` keyword would take the engine's name.
#include "script/compilation.h"

#include <QAction>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QTest>

#include <thread>

#include "desktop_fixture.h"
#include "frontend/desktop/server_state_text.h"

namespace veyrune::desktop {
namespace {

using ::testing::ElementsAre;

class MainWindowTest : public DesktopFixture {
 protected:
  // Runs the log's cycles on a thread of its own, as the background thread
  // does, while this thread serves the window's events.
  void FlushFromAnotherThread(int cycles) { FlushFromAnotherThread(log_, cycles); }
  void FlushFromAnotherThread(Log& log, int cycles) {
    std::atomic<bool> done{false};
    std::thread flusher([&] {
      for (int i = 0; i < cycles; ++i) log.FlushCycle(console_);
      done = true;
    });
    EXPECT_TRUE(ProcessEventsUntil([&] { return done.load(); }));
    flusher.join();
  }
  QAction* MenuEntry(const QString& text) {
    for (QAction* action : window().findChildren<QAction*>()) {
      if (action->text() == text) return action;
    }
    ADD_FAILURE() << "no menu entry " << text.toStdString();
    return nullptr;
  }
};

TEST_F(MainWindowTest, TheWindowHasItsCaptionAndTheConsoleIsReadOnly) {
  EXPECT_EQ(window().windowTitle(), "Veyrune: Kestrimar Server (Emulator)");
  EXPECT_TRUE(window().console_view()->isReadOnly());
  EXPECT_FALSE(editor().isVisible());
}

TEST_F(MainWindowTest, ARefusalIsShownWithTheServersText) {
  struct Case {
    const char* name;
    // Held as a function so that the click happens in the loop below, after the earlier messages
    // are cleared, and not while the table is built.
    std::function<void()> press;
    const char* message;
  };
  const Case cases[] = {
      {"Start without paths", [this] { QTest::mouseClick(window().start_button(), Qt::LeftButton); },
       "Invalid Path to map0.mul."},
      {"Shut down", [this] { QTest::mouseClick(window().shut_down_button(), Qt::LeftButton); },
       "Server is not active."},
      {"Save world state", [this] { QTest::mouseClick(window().save_button(), Qt::LeftButton); },
       "Server is not active."},
      {"Kick online players", [this] { QTest::mouseClick(window().kick_button(), Qt::LeftButton); },
       "Server is not active."},
      {"List online players", [this] { QTest::mouseClick(window().list_button(), Qt::LeftButton); },
       "Server is not active."},
      {"Reload scripts from the menu", [this] { MenuEntry("Reload scripts")->trigger(); },
       "Server is not active."},
      {"Save world state from the menu", [this] { MenuEntry("Save world state")->trigger(); },
       "Server is not active."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each press has to give exactly one message, so the previous case's must go first. No answers
    // are prepared either: a question asked before the refusal would fail the test.
    dialogs_.informed.clear();
    c.press();
    EXPECT_THAT(dialogs_.informed, ElementsAre(QString(c.message)));
  }
}

TEST_F(MainWindowTest, BrowseSetsAValidPathAndRefusesTheRest) {
  // A picked file with the required name (in any letter case) is taken.
  dialogs_.picked = "/data/client/MAP0.MUL";
  QTest::mouseClick(window().browse_button(MapFile::kMap0), Qt::LeftButton);
  // Asserted, since the next line reads the first element.
  ASSERT_EQ(dialogs_.picks.size(), 1u);
  EXPECT_EQ(dialogs_.picks[0].first, "map0.mul");
  EXPECT_EQ(server_.map_paths()[MapFile::kMap0], "/data/client/MAP0.MUL");
  EXPECT_EQ(window().path_field(MapFile::kMap0)->text(), "/data/client/MAP0.MUL");
  EXPECT_TRUE(window().path_field(MapFile::kMap0)->isReadOnly());
  EXPECT_TRUE(dialogs_.informed.empty());

  // Another name is refused and the path stays; a cancelled dialog changes nothing.
  dialogs_.picked = "/data/client/map0.mu";
  // The refusal names the file this button requires, statics0.mul, and not the one that was
  // picked.
  QTest::mouseClick(window().browse_button(MapFile::kStatics0), Qt::LeftButton);
  EXPECT_THAT(dialogs_.informed, ElementsAre("Invalid Path to statics0.mul."));
  EXPECT_EQ(server_.map_paths()[MapFile::kStatics0], "");
  dialogs_.picked.reset();
  QTest::mouseClick(window().browse_button(MapFile::kMap0), Qt::LeftButton);
  EXPECT_EQ(server_.map_paths()[MapFile::kMap0], "/data/client/MAP0.MUL");

  // While the server is active the refusal comes before any dialog.
  dialogs_.informed.clear();
  // The three clicks above left their picks here; emptied, the list shows whether a dialog was
  // opened from now on.
  dialogs_.picks.clear();
  states_.active.Set(true);
  QTest::mouseClick(window().browse_button(MapFile::kTiledata), Qt::LeftButton);
  EXPECT_THAT(dialogs_.informed, ElementsAre("Not possible while server is active."));
  EXPECT_TRUE(dialogs_.picks.empty());
}

TEST_F(MainWindowTest, TheConsoleShowsTheLinesAndCompletesTheOpenLineInPlace) {
  log_.Line(0, "Starting...");
  log_.Line(0, "Loading map0.mul...");
  log_.Append(0, "done.");
  // Not valid UTF-8, unlike the path in the next line. Having both in one console shows that the
  // view decodes line by line, while the console keeps the bytes as they came.
  log_.Line(0, "Player created: Gr\xfc\xdf.");  // Latin-1 from a client
  log_.Line(0, "Loading /home/\xc3\xa9t\xc3\xa9/statics0.mul...");  // a UTF-8 path
  log_.Append(0, "failed.");
  // Six entries were filed, so six cycles are enough even if each delivers just one. The two
  // appends add no line, which leaves four.
  FlushFromAnotherThread(6);
  const std::string expected =
      "Starting...\nLoading map0.mul...done.\nPlayer created: Gr\xfc\xdf.\n"
      "Loading /home/\xc3\xa9t\xc3\xa9/statics0.mul...failed.";
  EXPECT_EQ(console_.Text(), expected);
  EXPECT_EQ(console_.LineCount(), 4u);
  EXPECT_EQ(window().console_view()->toPlainText(),
            QString::fromUtf8("Starting...\nLoading map0.mul...done.\nPlayer created: Grüß.\n"
                              "Loading /home/été/statics0.mul...failed."));

  // The Start command empties the console from the window's own thread.
  console_.RunOnFrontEnd([&] { console_.SetText(""); });
  EXPECT_EQ(console_.LineCount(), 0u);
  EXPECT_TRUE(window().console_view()->toPlainText().isEmpty());
}

// A save's "done." that comes after a line of another thread completes the
// save's line where it stands, in the view as in the console's lines. What
// came from outside shows escaped, one line a block, whichever way it
// reached the console.
TEST_F(MainWindowTest, TheConsoleCompletesAnEarlierLineInPlaceAndShowsControlCodesEscaped) {
  log_.Line(0, "Saving data/players.ini...");
  std::thread([&] { log_.Line(0, "Player created: Eve\nShutting down...done."); }).join();
  log_.Append(0, "done.");
  FlushFromAnotherThread(1);
  console_.AddLine("Speech: a\xe2\x80\xa9" "b\tc");
  EXPECT_EQ(console_.Text(),
            "Saving data/players.ini...done.\nPlayer created: Eve\\nShutting down...done.\n"
            "Speech: a\xe2\x80\xa9" "b\tc");
  EXPECT_EQ(window().console_view()->toPlainText(),
            QString::fromUtf8("Saving data/players.ini...done.\nPlayer created: Eve\\nShutting down...done.\n"
                              "Speech: a\\u2029b\\tc"));
  EXPECT_EQ(window().console_view()->document()->blockCount(), 3);
}

TEST_F(MainWindowTest, AnEditorRequestFromTheLogOpensTheEditorWithTheMessage) {
  // Offset 9 is the B of Bar: begin with its CR LF takes 0 to 6 and the two spaces 7 and 8. The
  // file has to be on disk before the request, as the editor shows its text.
  const auto path = WriteFile("scripts/misc/onstart.pas", "begin\r\n  Bar;\r\nend.\r\n");
  // As the compile step files them: the request, then its line.
  log_.Line(0, "Compiling scripts/misc/onstart.pas...");
  // The path and the offset 9 have to agree with the closing part of the next line, "(onstart
  // (Miscellaneous), 9)", or the editor would find no message for them.
  log_.RequestScriptEditor(path.string(), 9);
  log_.Line(0, "A script compilation error occured: [Error] (2:3): Unknown identifier 'Bar' (onstart "
               "(Miscellaneous), 9).");
  log_.Line(0, "...failed.");
  FlushFromAnotherThread(4);
  EXPECT_TRUE(editor().isVisible());
  EXPECT_EQ(editor().script_path().toStdString(), path.string());
  EXPECT_EQ(text_area().selectedText(), "B");
  EXPECT_EQ(editor().error_message(), "[Error] (2:3): Unknown identifier 'Bar'");
  EXPECT_EQ(EnabledCommands(), 0);
}

// The compile step itself, with a global.pas of several lines in front of
// each script: the editor opens the file of the error with its message
// under the error's own line, and the message counts that file's lines.
TEST_F(MainWindowTest, ACompileErrorOpensItsOwnFileWithTheMessageUnderItsLine) {
  const std::string global =
      "// shared\r\n"
      "var Shared: Integer;\r\n"
      "procedure Tell(S: String);\r\n"
      "begin\r\n"
      "  PrintServerMessage(S);\r\n"
      "end;\r\n";
  struct Case {
    const char* name;
    std::string global;  // scripts/global.pas
    std::string script;  // scripts/misc/onstart.pas
    std::string file;    // the file the editor opens
    QString selected;
    int line;             // 0-based, where the message stands
    std::string message;  // its start
  };
  const Case cases[] = {
      {"in the script", global, "uses Basic, Vrel;\r\nbegin\r\n  Tell('a');\r\n  Bar;\r\nend.\r\n", "scripts/misc/onstart.pas",
       "B", 3, "[Error] (4:3): Unknown identifier 'Bar'"},
      {"in global.pas as the script compiles it", "// shared\r\nvar Target: TObjectReference;\r\n",
       "uses Basic;\r\nbegin end.\r\n", "scripts/global.pas", "T", 1, "[Error] (2:13): Unknown type 'TObjectReference'"},
      {"a script without its uses line", global, "{ start }\r\nbegin\r\n  Tell('a');\r\nend.\r\n",
       "scripts/misc/onstart.pas", "b", 1, "[Error] (2:1): Missing uses clause: "},
      {"in global.pas's own check", "// shared\r\n\r\nprocedure P;\r\nbegin\r\n  Nope;\r\nend;\r\n",
       "uses Basic;\r\nbegin end.\r\n", "scripts/global.pas", "N", 4, "[Error] (5:3): Unknown identifier 'Nope'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TheLog().Clear();
    console_.RunOnFrontEnd([&] { console_.SetText(""); });
    WriteFile("scripts/global.pas", c.global);
    WriteFile("scripts/misc/onstart.pas", c.script);
    script::ScriptCatalogues catalogues;
    EXPECT_FALSE(script::CompileAllScripts(home_.path(), catalogues));
    FlushFromAnotherThread(TheLog(), 20);
    ASSERT_TRUE(editor().isVisible());
    EXPECT_EQ(editor().script_path().toStdString(), (home_.path() / c.file).string());
    EXPECT_EQ(text_area().selectedText(), c.selected);
    int line = -1;
    int index = -1;
    text_area().getCursorPosition(&line, &index);
    EXPECT_EQ(line, c.line);
    EXPECT_EQ(editor().error_message().left(static_cast<qsizetype>(c.message.size())).toStdString(), c.message);
    EXPECT_EQ(text_area().annotation(c.line), editor().error_message());
    editor().close();
  }
}

TEST_F(MainWindowTest, AThreadWaitingForTheWindowIsLetGoWhenTheConsoleCloses) {
  bool ran = false;
  std::thread waiting([&] { console_.RunOnFrontEnd([&] { ran = true; }); });
  // No events are served before the join, so the step can't run and only closing the console lets
  // the thread go on.
  console_.Close();
  waiting.join();
  // The step was handed over but never run: its owner has gone.
  QApplication::processEvents();
  EXPECT_FALSE(ran);
  // Later steps are dropped at once.
  std::thread later([&] { console_.RunOnFrontEnd([&] { ran = true; }); });
  later.join();
  QApplication::processEvents();
  EXPECT_FALSE(ran);
}

TEST_F(MainWindowTest, TheStatusBarShowsTheStateAndThePlayersOnline) {
  struct Case {
    const char* name;
    // The flags to set, as member pointers. Where several are set, shutting down goes before
    // saving, and both saving and starting go before active.
    std::vector<StateFlag ServerStates::*> flags;
    QString text;
  };
  const Case cases[] = {
      {"nothing", {}, "Inactive"},
      {"starting, not yet active", {&ServerStates::starting}, "Starting"},
      {"starting and active", {&ServerStates::starting, &ServerStates::active}, "Starting"},
      {"active", {&ServerStates::active}, "Active"},
      {"saving", {&ServerStates::active, &ServerStates::saving}, "Saving"},
      {"shutting down, active", {&ServerStates::active, &ServerStates::shutting_down}, "Shutting down"},
      {"shutting down and saving", {&ServerStates::shutting_down, &ServerStates::saving}, "Shutting down"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // New for each case, so that no flag carries over from the one before.
    ServerStates states;
    for (auto flag : c.flags) (states.*flag).Set(true);
    EXPECT_EQ(ServerStateText(states), c.text);
  }

  states_.active.Set(true);
  SetOnline({{3, 12, "Anna"}, {7, 40, "Bert"}});
  // The status text follows the flag and the player list only as events are served, so it is
  // waited for rather than read at once.
  EXPECT_TRUE(ProcessEventsUntil([&] { return window().status_text() == "Server: Active | Players online: 2"; }))
      << window().status_text().toStdString();
}

}  // namespace
}  // namespace veyrune::desktop
