#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ini/ini.h"
#include "server/console_copy.h"
#include "server/log.h"
#include "support/child_process.h"
#include "support/memory_console.h"
#include "support/temp_dir.h"

namespace veyrune {
namespace {

using ::testing::ElementsAre;
using ::testing::MatchesRegex;
using testing::MemoryConsole;
using testing::SortedNames;
using testing::TempDir;

namespace fs = std::filesystem;

// The copy holds what a journal holds: whole lines, each progress line once
// complete. Its open progress line (the shutdown's own "Saving logs/...")
// is what the finish's tail completes, so in the ordinary case the dated
// file reads as the console does, the one-line case and an append to an
// empty console included.
// A log whose copy is open in a folder of its own.
class OpenConsoleCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(copy.Open(logs.path()), std::nullopt);
    log.SetCopy(&copy);
  }

  TempDir logs;
  Log log;
  MemoryConsole console;
  ConsoleCopy copy;
};

TEST_F(OpenConsoleCopyTest, HoldsWholeLinesAndTheFinishCompletesTheOpenLine) {
  log.Append(0, "before any line ");
  log.Line(0, "Starting...");
  log.Line(0, "Loading map0.mul...");
  log.Append(0, "done.");
  log.Line(0, "");
  log.Line(0, "last");
  log.Line(0, "Saving logs/05-01-2027 (10-00-00).txt...");
  while (!log.QueuesEmpty()) log.FlushCycle(console);
  copy.Flush(/*now=*/true);
  const std::string text = console.Text();
  const std::string open_line = "Saving logs/05-01-2027 (10-00-00).txt...";
  ASSERT_TRUE(text.ends_with("\n" + open_line)) << text;
  EXPECT_EQ(ReadWholeFile(logs.path() / "current.txt"), text.substr(0, text.size() - open_line.size()));

  log.RemoveCopy(&copy);
  ASSERT_TRUE(copy.Finish(logs.path() / "05-01-2027 (10-00-00).txt", "done.\n...done.\n"));
  EXPECT_FALSE(copy.is_open());
  EXPECT_THAT(SortedNames(logs.path()), ElementsAre("05-01-2027 (10-00-00).txt"));
  EXPECT_EQ(ReadWholeFile(logs.path() / "05-01-2027 (10-00-00).txt"), text + "done.\n...done.\n");
}

// Text from a client or a script cannot forge a line of the copy.
TEST_F(OpenConsoleCopyTest, ControlCharactersReachItEscaped) {
  log.Line(0, "Player logged in: Eve\nShutting down...done.");
  log.Line(0, "\x1b[31mRED\r");
  log.FlushAll(console);
  log.RemoveCopy(&copy);
  copy.Flush(/*now=*/true);
  EXPECT_EQ(ReadWholeFile(logs.path() / "current.txt"),
            "Player logged in: Eve\\nShutting down...done.\n\\x1b[31mRED\\r\n");
}

// A server killed at any moment leaves its console on disk but for the last
// fraction of a second; the next copy keeps it under a name that says so.
TEST(ConsoleCopyTest, AKilledRunLeavesItsLinesAndTheNextRunKeepsThem) {
  TempDir logs;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  testing::ChildProcess child(fork());
  ASSERT_GE(child.pid(), 0);
  if (child.pid() == 0) {
    ::close(ready[0]);
    Log log;
    MemoryConsole console;
    ConsoleCopy copy;
    if (copy.Open(logs.path())) ::_exit(1);
    log.SetCopy(&copy);
    BackgroundThread background(log, console);
    for (int i = 0; i < 200; ++i) log.Line(0, "line " + std::to_string(i));
    log.Line(0, "Saving world state...");
    while (!log.QueuesEmpty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Longer than the progress line waits for its completion and then a
    // batch, then the parent kills us in the middle of whatever we do.
    std::this_thread::sleep_for(WholeLines::kHoldTime + ConsoleCopy::kBatchTime * 4);
    if (::write(ready[1], "r", 1) != 1) ::_exit(1);
    for (int i = 0;; ++i) log.Line(0, "more " + std::to_string(i));
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  child.Kill();

  std::string left = ReadWholeFile(logs.path() / "current.txt");
  EXPECT_TRUE(left.starts_with("line 0\nline 1\n"));
  EXPECT_NE(left.find("\nline 199\nSaving world state..."), std::string::npos);

  ConsoleCopy next;
  std::string kept;
  ASSERT_EQ(next.Open(logs.path(), &kept), std::nullopt);
  EXPECT_THAT(kept, MatchesRegex("crashed [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}-[0-9]{2}-[0-9]{2}\\.txt"));
  EXPECT_THAT(SortedNames(logs.path()), ElementsAre(kept, "current.txt"));
  EXPECT_EQ(ReadWholeFile(logs.path() / kept), left);
  EXPECT_EQ(ReadWholeFile(logs.path() / "current.txt"), "");
}

// A copy another server still writes is not taken over.
TEST(ConsoleCopyTest, ACopyInUseIsNotTakenOver) {
  TempDir logs;
  ConsoleCopy running;
  ASSERT_EQ(running.Open(logs.path()), std::nullopt);
  running.Write("the other server's line\n");
  running.Flush(true);
  ConsoleCopy second;
  std::optional<std::string> problem = second.Open(logs.path());
  ASSERT_TRUE(problem.has_value());
  EXPECT_THAT(*problem, ::testing::StartsWith("another server is running on this shard folder"));
  EXPECT_THAT(SortedNames(logs.path()), ElementsAre("current.txt"));
  EXPECT_EQ(ReadWholeFile(logs.path() / "current.txt"), "the other server's line\n");
}

}  // namespace
}  // namespace veyrune
