// How the terminal console's lines reach the screen: through a pipe as they
// are made, and on a terminal around the command the operator is typing.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "frontend/input_line.h"
#include "frontend/terminal_console.h"
#include "printed_console.h"
#include "server/log.h"

namespace veyrune {
namespace {

// An input line that marks in the console's own stream where it was hidden
// and drawn again, at a fixed width.
class MarkedInputLine final : public InputLine {
 public:
  MarkedInputLine(std::FILE* stream, int columns) : stream_(stream), columns_(columns) {}
  void Hide() override { std::fputs("<hide>", stream_); }
  void Show() override { std::fputs("<show>", stream_); }
  int Columns() const override { return columns_; }
  void Close() override { std::fputs("<close>", stream_); }

 private:
  std::FILE* stream_;
  int columns_;
};

// Console entries as the log hands them over, each in a cycle of its own.
void LogLine(Log& log, TerminalConsole& console, const char* text) {
  log.Line(0, text);
  log.FlushCycle(console);
}
void LogAppend(Log& log, TerminalConsole& console, const char* text) {
  log.Append(0, text);
  log.FlushCycle(console);
}

// What the printing has added since the last call.
class NewOutput {
 public:
  explicit NewOutput(PrintedConsole& printed) : printed_(printed) {}
  std::string operator()() {
    std::string all = printed_.Printed();
    std::string added = all.substr(seen_);
    seen_ = all.size();
    return added;
  }

 private:
  PrintedConsole& printed_;
  size_t seen_ = 0;
};

TEST(ConsoleBelowInputLineTest, LinesGoAboveTheCommandBeingTyped) {
  PrintedConsole printed;
  TerminalConsole& console = printed.console();
  Log log;
  NewOutput added(printed);
  LogLine(log, console, "Starting...");
  EXPECT_EQ(added(), "Starting...");

  // Coming to the terminal, the open line is ended so the prompt has a row.
  MarkedInputLine input(printed.stream(), 12);
  console.AttachInputLine(&input);
  EXPECT_EQ(added(), "\r\n");

  // Appended text: back to the open line's row, which is drawn whole again.
  LogAppend(log, console, "done.");
  EXPECT_EQ(added(), "<hide>\033[1A\r\033[JStarting...done.\r\n<show>");
  LogLine(log, console, "Loading scripts/misc/onstart.pas...");
  EXPECT_EQ(added(), "<hide>Loading scripts/misc/onstart.pas...\r\n<show>");
  // That line takes three rows of twelve columns.
  LogAppend(log, console, "failed.");
  EXPECT_EQ(added(), "<hide>\033[3A\r\033[JLoading scripts/misc/onstart.pas...failed.\r\n<show>");

  // A message stands on rows of its own; its line breaks return the cursor.
  console.PrintMessage("Commands:\n  start");
  EXPECT_EQ(added(), "<hide>Commands:\r\n  start\r\n<show>");
  // Appended after such a message, the line that grew is shown afresh.
  LogAppend(log, console, " (again)");
  EXPECT_EQ(added(), "<hide>Loading scripts/misc/onstart.pas...failed. (again)\r\n<show>");
  // A console emptied by a new start prints nothing.
  console.SetText("");
  EXPECT_EQ(added(), "");

  console.EndOutput();
  EXPECT_EQ(added(), "<close>");
  EXPECT_EQ(console.Text(), "");
}

TEST(ConsoleBelowInputLineTest, OpenLineRowsFollowTheTerminalWidth) {
  // The cursor goes back up as many rows as the open line fills.
  struct Case {
    std::string line;
    int columns;
    int rows;
  };
  for (const Case& c : {Case{"", 10, 1}, Case{"0123456789", 10, 1}, Case{"0123456789A", 10, 2},
                        Case{"0123456789", 0, 1}, Case{"d\xc3\xa9j\xc3\xa0 vu\xe2\x80\xa6", 8, 1},
                        Case{std::string(200, 'x'), 80, 3}}) {
    PrintedConsole printed;
    MarkedInputLine input(printed.stream(), c.columns);
    printed.console().AttachInputLine(&input);
    printed.console().AddLine(c.line);
    NewOutput added(printed);
    added();
    printed.console().AppendToLastLine("!");
    EXPECT_THAT(added(), ::testing::StartsWith("<hide>\033[" + std::to_string(c.rows) + "A\r\033[J" + c.line + "!"))
        << c.line << " at " << c.columns << " columns";
    // The console lets go of the input line while it still exists.
    printed.console().EndOutput();
  }
}

TEST(ConsoleBelowInputLineTest, LeavingTheTerminalEndsTheRowsOwnedByThePrompt) {
  PrintedConsole printed;
  TerminalConsole& console = printed.console();
  MarkedInputLine input(printed.stream(), 80);
  console.AttachInputLine(&input);
  console.AddLine("Saving data/players.ini...");
  console.AttachInputLine(nullptr);
  NewOutput added(printed);
  added();
  // The cursor is on a fresh row: the line that grew is shown whole there.
  console.AppendToLastLine("done.");
  console.AddLine("...done.");
  console.EndOutput();
  EXPECT_EQ(added(), "Saving data/players.ini...done.\n...done.\n");
}

// Reads what the pipe holds now, without waiting.
std::string ReadPipeNow(int fd) {
  std::string text;
  char buffer[256];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

// Through a pipe (a service's journal) each line arrives with its line end
// as soon as it is logged, not when the next one comes; a progress line
// arrives once complete. Text from outside arrives escaped.
TEST(ConsoleOnPipeTest, EachLineReachesThePipeWholeAtOnce) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  fcntl(ends[0], F_SETFL, O_NONBLOCK);
  // A pipe is fully buffered: only a flush gets a line through.
  std::FILE* out = fdopen(ends[1], "w");
  ASSERT_NE(out, nullptr);
  {
    TerminalConsole console(out, TerminalConsole::Output::kWholeLines);
    Log log;
    LogLine(log, console, "Client (Address: 127.0.0.1) connected.");
    EXPECT_EQ(ReadPipeNow(ends[0]), "Client (Address: 127.0.0.1) connected.\n");
    LogLine(log, console, "Player logged in: Eve\nShutting down...done.");
    EXPECT_EQ(ReadPipeNow(ends[0]), "Player logged in: Eve\\nShutting down...done.\n");
    LogLine(log, console, "Loading data/items.ini...");
    EXPECT_EQ(ReadPipeNow(ends[0]), "");
    LogAppend(log, console, "done.");
    EXPECT_EQ(ReadPipeNow(ends[0]), "Loading data/items.ini...done.\n");
    LogLine(log, console, "...done.");
    EXPECT_EQ(ReadPipeNow(ends[0]), "...done.\n");
    console.PrintMessage("Server is already active.");
    EXPECT_EQ(ReadPipeNow(ends[0]), "Server is already active.\n");
    // The console's own lines, for the console log file.
    EXPECT_EQ(console.Text(),
              "Client (Address: 127.0.0.1) connected.\nPlayer logged in: Eve\\nShutting down...done.\n"
              "Loading data/items.ini...done.\n...done.");
  }
  std::fclose(out);
  close(ends[0]);
}

// At a terminal a line completed after other lines came (another thread's,
// a message) is shown again whole on a row of its own; only the open line
// is continued in place. The console's lines hold it completed in place.
TEST(ConsoleAtTerminalTest, ALineCompletedAfterOthersIsShownWholeAgain) {
  for (bool with_input : {false, true}) {
    SCOPED_TRACE(with_input ? "below an input line" : "without one");
    PrintedConsole printed;
    TerminalConsole& console = printed.console();
    MarkedInputLine input(printed.stream(), 80);
    if (with_input) console.AttachInputLine(&input);
    NewOutput added(printed);
    console.AddLine("Saving data/players.ini...");
    console.AddLine("I-OK ... PrimitiveEquipItem");
    added();
    console.AppendToLine(0, "done.");
    EXPECT_EQ(added(), with_input ? "<hide>Saving data/players.ini...done.\r\n<show>"
                                  : "\nSaving data/players.ini...done.");
    // That line is the open one now; the script's line is not.
    console.AppendToLine(0, " (again)");
    EXPECT_EQ(added(), with_input ? "<hide>\033[1A\r\033[JSaving data/players.ini...done. (again)\r\n<show>"
                                  : " (again)");
    console.AppendToLine(1, "!");
    EXPECT_EQ(added(), with_input ? "<hide>I-OK ... PrimitiveEquipItem!\r\n<show>" : "\nI-OK ... PrimitiveEquipItem!");
    EXPECT_EQ(console.Text(), "Saving data/players.ini...done. (again)\nI-OK ... PrimitiveEquipItem!");
    console.EndOutput();
  }
}

// What the terminal front end prints beside the console takes no control
// codes from outside either: a typed command, a script's file name.
TEST(ConsoleAtTerminalTest, MessagesKeepTheirLinesAndEscapeTheRest) {
  PrintedConsole printed;
  TerminalConsole& console = printed.console();
  console.set_offer_edit(false);
  console.PrintMessage("Commands:\n  start\x1b[2J");
  console.ShowScriptEditor("/shard/scripts/misc/a\nb.pas", 0);
  EXPECT_EQ(printed.Printed(),
            "Commands:\n  start\\x1b[2J\n"
            "Script error at /shard/scripts/misc/a\\nb.pas:1:1 (line 1, column 1).\n");
}

}  // namespace
}  // namespace veyrune
