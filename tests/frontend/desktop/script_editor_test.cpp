#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/fsuid.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTest>

#include "desktop_fixture.h"
#include "support/write_failures.h"

namespace veyrune::desktop {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using veyrune::testing::FileSizeLimit;
using veyrune::testing::ReadOnlyFolder;
using veyrune::testing::WriteFailure;

const std::string kCrLfScript = "program guard;\r\nbegin\r\n  Foo;\r\nend.\r\n";
const std::string kLfScript = "program guard;\nbegin\n  Foo;\nend.\n";
// The offset the compiler gives for "Foo": counted with CR LF line ends.
constexpr int kFooOffset = 25;

class ScriptEditorTest : public DesktopFixture {
 protected:
  std::filesystem::path OpenScript(const std::string& bytes, int position, const std::string& name = "guard.pas") {
    const std::filesystem::path path = WriteFile(std::filesystem::path("scripts/npc") / name, bytes);
    editor().Open(path.string(), position);
    return path;
  }
  // Types `keys` at the start of the text, as the operator would.
  void TypeAtStart(const QString& keys) {
    text_area().setCursorPosition(0, 0);
    QTest::keyClicks(&text_area(), keys);
  }
  void PressEnter() { QTest::keyClick(&text_area(), Qt::Key_Return); }
  static void Activate(QWidget& widget) {
    QEvent activate(QEvent::WindowActivate);
    QApplication::sendEvent(&widget, &activate);
  }
};

struct OffsetCase {
  const char* name;
  std::string bytes;
  int position;
  QString selected;
  int line;
};

TEST_F(ScriptEditorTest, OpensTheFileWithTheCharacterAtTheCompilersOffsetSelected) {
  const OffsetCase cases[] = {
      {"CR LF file", kCrLfScript, kFooOffset, "F", 2},
      {"LF file", kLfScript, kFooOffset, "F", 2},
      {"lone CR file", "program guard;\rbegin\r  Foo;\rend.\r", kFooOffset, "F", 2},
      {"first character", kLfScript, 0, "p", 0},
      // The compiler's CR and LF of a line end are the LF of an LF file.
      {"second character of a line end, LF file", kLfScript, 15, "\n", 0},
      {"a CR LF line end is selected whole", kCrLfScript, 14, "\r\n", 0},
      {"past the end", kLfScript, 1000, "", 4},
      {"Latin-1 character", "x := 'Gr\xfc\xdf';\r\n", 8, QString(QChar(0xfc)), 0},
  };
  for (const OffsetCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = OpenScript(c.bytes, c.position);
    EXPECT_TRUE(editor().isVisible());
    EXPECT_EQ(editor().path_field_text().toStdString(), path.string());
    EXPECT_EQ(text_area().text(), QString::fromLatin1(c.bytes.data(), static_cast<qsizetype>(c.bytes.size())));
    EXPECT_FALSE(text_area().isModified());
    EXPECT_EQ(text_area().selectedText(), c.selected);
    int line = -1;
    int index = -1;
    text_area().getCursorPosition(&line, &index);
    EXPECT_EQ(line, c.line);
    EXPECT_NE(text_area().markersAtLine(c.line), 0u) << "the error's line is marked";
    editor().close();
  }
}

TEST_F(ScriptEditorTest, TheErrorsMessageComesFromItsConsoleLineBeforeOrAfterTheRequest) {
  const std::string line = "A script compilation error occured: [Error] (3:3): Unknown identifier 'Foo' (guard (NPC), " +
                           std::to_string(kFooOffset) + ").";
  // Logged before the request is served: found on the console.
  console_.AddLine("Compiling scripts/npc/guard.pas...");
  console_.AddLine(line);
  OpenScript(kCrLfScript, kFooOffset);
  EXPECT_EQ(editor().error_message(), "[Error] (3:3): Unknown identifier 'Foo'");
  EXPECT_EQ(text_area().annotation(2), editor().error_message());
  editor().close();

  // Served first, the line following: the window takes it when it comes,
  // and not a line about another file or another offset.
  console_.SetText("");
  OpenScript(kCrLfScript, kFooOffset);
  EXPECT_EQ(editor().error_message(), "");
  console_.AddLine("A script compilation error occured: [Error] (1:1): Other (other (NPC), 25).");
  console_.AddLine("A script compilation error occured: [Error] (1:1): Other (guard (NPC), 3).");
  EXPECT_EQ(editor().error_message(), "");
  console_.AddLine(line);
  EXPECT_EQ(editor().error_message(), "[Error] (3:3): Unknown identifier 'Foo'");
}

struct SaveCase {
  const char* name;
  std::string bytes;
  bool edit;
  std::string expected;
};

TEST_F(ScriptEditorTest, SaveWritesExactlyTheTextAndHidesTheWindow) {
  const SaveCase cases[] = {
      {"unedited CR LF file", kCrLfScript, false, kCrLfScript},
      {"unedited LF file", kLfScript, false, kLfScript},
      {"unedited Latin-1 bytes, no final line end", "x := 'Gr\xfc\xdf';\r\ny := 1;", false,
       "x := 'Gr\xfc\xdf';\r\ny := 1;"},
      // A line the operator adds ends as the file's lines do.
      {"edited CR LF file", kCrLfScript, true, "{ fixed }\r\n" + kCrLfScript},
      {"edited LF file", kLfScript, true, "{ fixed }\n" + kLfScript},
  };
  for (const SaveCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = OpenScript(c.bytes, kFooOffset);
    const auto mode = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                      std::filesystem::perms::group_read;
    std::filesystem::permissions(path, mode);
    if (c.edit) {
      TypeAtStart("{ fixed }");
      PressEnter();
      EXPECT_TRUE(text_area().isModified());
    }
    EXPECT_EQ(EnabledCommands(), 0);
    ASSERT_TRUE(editor().Save());
    EXPECT_EQ(ReadFile(path), c.expected);
    EXPECT_EQ(std::filesystem::status(path).permissions(), mode) << "the new file keeps the script's permissions";
    EXPECT_FALSE(editor().isVisible());
    EXPECT_TRUE(editor().script_path().isEmpty());
    EXPECT_TRUE(text_area().text().isEmpty());
    EXPECT_TRUE(editor().path_field_text().isEmpty());
    EXPECT_EQ(EnabledCommands(), 9);
    // The temporary file is gone: renamed over the script.
    EXPECT_THAT(FolderListing(path.parent_path()), ElementsAre("guard.pas"));
    EXPECT_TRUE(dialogs_.informed.empty());
  }
  // The server is not running: no reload was offered.
  EXPECT_TRUE(dialogs_.asked.empty());
}

// Makes writing to the script's folder fail for the length of one save.
TEST_F(ScriptEditorTest, AFailedSaveKeepsTheWindowTheEditsAndTheOldFile) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<WriteFailure>(const std::filesystem::path& folder)> failure;
  };
  const Case cases[] = {
      {"read-only folder", [](const auto& folder) { return std::make_unique<ReadOnlyFolder>(folder); }},
      {"write fails half-way", [](const auto&) { return std::make_unique<FileSizeLimit>(16); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dialogs_.informed.clear();
    const auto path = OpenScript(kCrLfScript, kFooOffset);
    TypeAtStart("{ a longer first line than the limit allows }");
    const QString edited = text_area().text();
    bool saved;
    {
      auto failure = c.failure(path.parent_path());
      saved = editor().Save();
    }
    EXPECT_FALSE(saved);
    EXPECT_TRUE(editor().isVisible());
    EXPECT_EQ(text_area().text(), edited);
    EXPECT_TRUE(text_area().isModified());
    EXPECT_EQ(ReadFile(path), kCrLfScript);
    EXPECT_THAT(FolderListing(path.parent_path()), ElementsAre("guard.pas"));
    EXPECT_EQ(EnabledCommands(), 0);
    ASSERT_EQ(dialogs_.informed.size(), 1u);
    EXPECT_THAT(dialogs_.informed[0].toStdString(), HasSubstr("Could not save " + path.string()));
    // The operator can try again once the cause is gone.
    ASSERT_TRUE(editor().Save());
    EXPECT_EQ(ReadFile(path).substr(0, 2), "{ ");
  }
}

TEST_F(ScriptEditorTest, CloseSavesNothingAndEnablesTheCommands) {
  struct Case {
    const char* name;
    bool edit;
    std::deque<bool> answers;  // to "drop the unsaved edits?"
    bool closes;
  };
  const Case cases[] = {
      {"unedited: no question", false, {}, true},
      {"edited, the operator drops the edits", true, {true}, true},
      {"edited, the operator keeps them", true, {false}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dialogs_.asked.clear();
    dialogs_.answers = c.answers;
    const auto path = OpenScript(kCrLfScript, kFooOffset);
    if (c.edit) TypeAtStart("x");
    const QString text = text_area().text();
    EXPECT_EQ(editor().close(), c.closes);
    EXPECT_EQ(dialogs_.asked.size(), c.answers.size());
    EXPECT_EQ(ReadFile(path), kCrLfScript);
    if (c.closes) {
      EXPECT_FALSE(editor().isVisible());
      EXPECT_TRUE(editor().script_path().isEmpty());
      EXPECT_TRUE(text_area().text().isEmpty());
      EXPECT_TRUE(editor().path_field_text().isEmpty());
      EXPECT_EQ(EnabledCommands(), 9);
    } else {
      EXPECT_TRUE(editor().isVisible());
      EXPECT_EQ(text_area().text(), text);
      EXPECT_EQ(EnabledCommands(), 0);
      dialogs_.answers = {true};
      editor().close();
    }
  }
}

TEST_F(ScriptEditorTest, AnEmptyTextIsFine) {
  // An empty file opens, whatever the offset.
  auto path = OpenScript("", 40);
  EXPECT_TRUE(editor().isVisible());
  EXPECT_EQ(text_area().selectedText(), "");
  ASSERT_TRUE(editor().Save());
  EXPECT_EQ(ReadFile(path), "");

  // All text deleted, then saved: an empty file.
  path = OpenScript(kCrLfScript, kFooOffset);
  text_area().selectAll();
  QTest::keyClick(&text_area(), Qt::Key_Delete);
  EXPECT_TRUE(text_area().text().isEmpty());
  ASSERT_TRUE(editor().Save());
  EXPECT_EQ(ReadFile(path), "");
  EXPECT_TRUE(dialogs_.informed.empty());
}

TEST_F(ScriptEditorTest, ALaterActivationKeepsTheEditsAndNotesAChangeOnDisk) {
  const auto path = OpenScript(kCrLfScript, kFooOffset);
  TypeAtStart("{ mine }");
  const QString edited = text_area().text();

  Activate(window());
  Activate(editor());
  EXPECT_EQ(text_area().text(), edited);
  EXPECT_TRUE(text_area().isModified());
  EXPECT_EQ(editor().note_text(), "");

  // Someone else writes the file meanwhile: the edits stay, a note says so.
  WriteFile("scripts/npc/guard.pas", "program other;\r\nbegin end.\r\n");
  Activate(editor());
  EXPECT_EQ(text_area().text(), edited);
  EXPECT_THAT(editor().note_text().toStdString(), HasSubstr("changed on disk"));
  EXPECT_EQ(EnabledCommands(), 0);

  // Save writes what the window shows.
  ASSERT_TRUE(editor().Save());
  EXPECT_EQ(ReadFile(path), "{ mine }" + kCrLfScript);
}

TEST_F(ScriptEditorTest, TheCommandsAreDisabledWhileTheEditorIsOpen) {
  EXPECT_EQ(EnabledCommands(), 9);
  OpenScript(kCrLfScript, kFooOffset);
  EXPECT_EQ(EnabledCommands(), 0);
  // The menu's entries for the same commands go with the buttons.
  for (QAction* action : window().findChildren<QAction*>()) {
    if (action->text() == "Start" || action->text() == "Save world state") {
      EXPECT_FALSE(action->isEnabled());
    }
  }
  Activate(editor());
  EXPECT_EQ(EnabledCommands(), 0);
  editor().close();
  EXPECT_EQ(EnabledCommands(), 9);
}

TEST_F(ScriptEditorTest, ANewRequestAsksBeforeDroppingUnsavedEditsAndKeepsThePathWithItsText) {
  const auto guard = OpenScript(kCrLfScript, kFooOffset);
  TypeAtStart("{ guard edit }");
  const QString guard_text = text_area().text();
  const auto other = WriteFile("scripts/npc/other.pas", kLfScript);

  // Refused: the window keeps the guard's file with its edits.
  dialogs_.answers = {false};
  editor().Open(other.string(), 0);
  ASSERT_EQ(dialogs_.asked.size(), 1u);
  EXPECT_THAT(dialogs_.asked[0].toStdString(), HasSubstr(guard.string()));
  EXPECT_EQ(editor().script_path().toStdString(), guard.string());
  EXPECT_EQ(editor().path_field_text().toStdString(), guard.string());
  EXPECT_EQ(text_area().text(), guard_text);

  // Agreed: the other file, as it is on disk.
  dialogs_.answers = {true};
  editor().Open(other.string(), kFooOffset);
  EXPECT_EQ(editor().script_path().toStdString(), other.string());
  EXPECT_EQ(text_area().text(), QString::fromStdString(kLfScript));
  EXPECT_EQ(text_area().selectedText(), "F");
  ASSERT_TRUE(editor().Save());
  EXPECT_EQ(ReadFile(guard), kCrLfScript);
  EXPECT_EQ(ReadFile(other), kLfScript);

  // Without edits a new request replaces the file at once.
  dialogs_.asked.clear();
  OpenScript(kCrLfScript, 0);
  editor().Open(other.string(), kFooOffset);
  EXPECT_TRUE(dialogs_.asked.empty());
  EXPECT_EQ(editor().script_path().toStdString(), other.string());
}

TEST_F(ScriptEditorTest, SavingWhileTheServerRunsOffersAReload) {
  states_.active.Set(true);
  for (bool answer : {false, true}) {
    SCOPED_TRACE(answer ? "Yes" : "No");
    reloads_ = 0;
    dialogs_.asked.clear();
    dialogs_.answers = {answer};
    OpenScript(kCrLfScript, kFooOffset);
    ASSERT_TRUE(editor().Save());
    ASSERT_EQ(dialogs_.asked.size(), 1u);
    EXPECT_THAT(dialogs_.asked[0].toStdString(), HasSubstr("Reload the scripts"));
    server_.WaitForOperations();
    EXPECT_EQ(reloads_.load(), answer ? 1 : 0);
  }
  // A refused reload is shown as the server words it.
  states_.starting.Set(true);
  dialogs_.answers = {true};
  OpenScript(kCrLfScript, kFooOffset);
  ASSERT_TRUE(editor().Save());
  EXPECT_THAT(dialogs_.informed, ElementsAre("Server is starting."));
}

}  // namespace
}  // namespace veyrune::desktop
