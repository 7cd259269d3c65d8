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

// The copy holds what the console holds, the one-line case and appends to
// an empty console included, and the finish adds its tail and renames it.
TEST(ConsoleCopyTest, FollowsTheConsoleExactly) {
  TempDir logs;
  Log log;
  MemoryConsole console;
  ConsoleCopy copy;
  ASSERT_EQ(copy.Open(logs.path()), std::nullopt);
  log.SetCopy(&copy);
  log.Append(0, "before any line ");
  log.Line(0, "Starting...");
  log.Line(0, "Loading map0.mul...");
  log.Append(0, "done.");
  log.Line(0, "");
  log.Line(0, "last");
  while (!log.QueuesEmpty()) log.FlushCycle(console);
  copy.Flush(/*now=*/true);
  EXPECT_EQ(ReadWholeFile(logs.path() / "current.txt"), console.Text());

  log.RemoveCopy(&copy);
  ASSERT_TRUE(copy.Finish(logs.path() / "05-01-2027 (10-00-00).txt", "done.\n...done.\n"));
  EXPECT_FALSE(copy.is_open());
  EXPECT_THAT(SortedNames(logs.path()), ElementsAre("05-01-2027 (10-00-00).txt"));
  EXPECT_EQ(ReadWholeFile(logs.path() / "05-01-2027 (10-00-00).txt"), console.Text() + "done.\n...done.\n");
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
    // Longer than a batch waits, then the parent kills us in the middle
    // of whatever we do.
    std::this_thread::sleep_for(ConsoleCopy::kBatchTime * 4);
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
  running.Line("the other server's line");
  running.Flush(true);
  ConsoleCopy second;
  std::optional<std::string> problem = second.Open(logs.path());
  ASSERT_TRUE(problem.has_value());
  EXPECT_THAT(*problem, ::testing::StartsWith("another server is running on this shard folder"));
  EXPECT_THAT(SortedNames(logs.path()), ElementsAre("current.txt"));
  EXPECT_EQ(ReadWholeFile(logs.path() / "current.txt"), "the other server's line");
}

}  // namespace
}  // namespace veyrune
