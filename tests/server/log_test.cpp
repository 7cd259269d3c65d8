#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "server/log.h"
#include "support/memory_console.h"

namespace veyrune {
namespace {

using ::testing::ElementsAre;
using testing::MemoryConsole;

void Drain(Log& log, Console& console) {
  while (!log.QueuesEmpty()) log.FlushCycle(console);
}

TEST(LogTest, LineThenAppendReadsAsOneLine) {
  Log log;
  MemoryConsole console;
  // Callers pause after each entry, so each reaches the console in a cycle
  // of its own.
  log.Line(0, "Starting...");
  Drain(log, console);
  log.Line(0, "Loading map0.mul...");
  Drain(log, console);
  log.Append(0, "done.");
  Drain(log, console);
  log.Line(0, "...done.");
  Drain(log, console);
  EXPECT_THAT(console.Lines(), ElementsAre("Starting...", "Loading map0.mul...done.", "...done."));
}

TEST(LogTest, OneEntryPerQueuePerCycle) {
  Log log;
  MemoryConsole console;
  log.Line(0, "a");
  log.Append(0, "1");
  log.Line(0, "b");
  log.Append(0, "2");
  log.FlushCycle(console);
  // The first cycle moves one line and then one appended text.
  EXPECT_THAT(console.Lines(), ElementsAre("a1"));
  EXPECT_FALSE(log.QueuesEmpty());
  log.FlushCycle(console);
  EXPECT_THAT(console.Lines(), ElementsAre("a1", "b2"));
  EXPECT_TRUE(log.QueuesEmpty());
}

TEST(LogTest, NoEntryOvertakesAnEarlierOneOfTheOtherQueue) {
  // The background thread may come round only after several calls (a busy
  // machine): the console still reads in the order of the calls.
  struct Call {
    bool line;
    const char* text;
  };
  const std::vector<std::pair<std::vector<Call>, std::vector<std::string>>> cases = {
      {{{true, "Loading map0.mul..."}, {false, "failed."}, {true, "...failed."}},
       {"Loading map0.mul...failed.", "...failed."}},
      {{{true, "a"}, {true, "b"}, {false, "1"}, {false, "2"}}, {"a", "b12"}},
      {{{true, "x..."}, {false, "done."}, {true, "y..."}, {false, "done."}, {true, "...done."}},
       {"x...done.", "y...done.", "...done."}},
  };
  for (const auto& [calls, expected] : cases) {
    Log log;
    MemoryConsole console;
    log.Line(0, "first");
    Drain(log, console);
    for (const Call& call : calls) call.line ? log.Line(0, call.text) : log.Append(0, call.text);
    Drain(log, console);
    std::vector<std::string> lines = console.Lines();
    lines.erase(lines.begin());
    EXPECT_EQ(lines, expected);
  }
}

TEST(LogTest, FirstAndSecondLineOfAnEmptyConsole) {
  Log log;
  MemoryConsole console;
  log.Line(0, "first");
  log.FlushCycle(console);
  EXPECT_THAT(console.Lines(), ElementsAre("first"));
  // With exactly one line the console takes the next through its text form;
  // the new entry must still stand on a line of its own.
  log.Line(0, "second");
  log.FlushCycle(console);
  EXPECT_THAT(console.Lines(), ElementsAre("first", "second"));
  EXPECT_EQ(console.Text(), "first\nsecond");
}

TEST(LogTest, AppendWithoutQueuedLineContinuesTheLastLine) {
  Log log;
  MemoryConsole console;
  console.AddLine("earlier");
  console.AddLine("Saving...");
  log.Append(0, "failed.");
  Drain(log, console);
  EXPECT_THAT(console.Lines(), ElementsAre("earlier", "Saving...failed."));
}

TEST(LogTest, QueuesEmptyWhileEitherQueueHoldsAnEntry) {
  struct Case {
    bool line, append;
  };
  for (Case c : {Case{true, false}, Case{false, true}, Case{true, true}}) {
    Log log;
    if (c.line) log.Line(0, "x");
    if (c.append) log.Append(0, "y");
    EXPECT_FALSE(log.QueuesEmpty()) << c.line << c.append;
    log.Clear();
    EXPECT_TRUE(log.QueuesEmpty());
  }
}

TEST(LogTest, LinesFromTwoThreadsKeepTheOrderOfTheLock) {
  Log log;
  MemoryConsole console;
  constexpr int kPerThread = 200;
  auto producer = [&](char tag) {
    for (int i = 0; i < kPerThread; ++i) log.Line(0, std::string(1, tag) + std::to_string(i));
  };
  std::thread a(producer, 'a');
  std::thread b(producer, 'b');
  a.join();
  b.join();
  Drain(log, console);
  auto lines = console.Lines();
  ASSERT_EQ(lines.size(), 2u * kPerThread);
  // Each thread's own lines keep their order; both threads' lines are all there.
  int next_a = 0, next_b = 0;
  for (const auto& line : lines) {
    int& next = line[0] == 'a' ? next_a : next_b;
    EXPECT_EQ(line.substr(1), std::to_string(next));
    ++next;
  }
  EXPECT_EQ(next_a, kPerThread);
  EXPECT_EQ(next_b, kPerThread);
}

TEST(LogTest, NewerEditorRequestReplacesAnUnservedOne) {
  Log log;
  MemoryConsole console;
  log.RequestScriptEditor("scripts/misc/a.pas", 10);
  log.RequestScriptEditor("scripts/misc/b.pas", 42);
  log.FlushCycle(console);
  log.FlushCycle(console);
  ASSERT_EQ(console.editor_requests.size(), 1u);
  EXPECT_EQ(console.editor_requests[0], std::make_pair(std::string("scripts/misc/b.pas"), 42));
}

TEST(LogTest, BackgroundThreadDrainsTheQueues) {
  Log log;
  MemoryConsole console;
  {
    BackgroundThread background(log, console);
    log.Line(0, "one");
    log.Append(0, " two");
    while (!log.QueuesEmpty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_THAT(console.Lines(), ElementsAre("one two"));
}

}  // namespace
}  // namespace veyrune
