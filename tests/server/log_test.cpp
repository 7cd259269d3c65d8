#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "server/log.h"
#include "support/memory_console.h"

namespace veyrune {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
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

TEST(LogTest, ACycleTakesEverythingQueuedInOrder) {
  Log log;
  MemoryConsole console;
  log.Line(0, "a");
  log.Append(0, "1");
  log.Line(0, "b");
  log.Append(0, "2");
  // More than many steps of the front end's thread hold.
  const size_t burst = 3 * Log::kBatch + 7;
  for (size_t i = 0; i < burst; ++i) log.Line(0, "line " + std::to_string(i));
  log.FlushCycle(console);
  EXPECT_TRUE(log.QueuesEmpty());
  std::vector<std::string> lines = console.Lines();
  ASSERT_EQ(lines.size(), 2 + burst);
  EXPECT_EQ(lines[0], "a1");
  EXPECT_EQ(lines[1], "b2");
  for (size_t i = 0; i < burst; ++i) EXPECT_EQ(lines[2 + i], "line " + std::to_string(i));
}

// A caller is never put to sleep for the pause it asks for: one that was
// would not come back from these for seven weeks.
TEST(LogTest, APauseAskedForDoesNotHoldTheCaller) {
  Log log;
  log.Line(UINT32_MAX, "Loading data/items.ini...");
  log.Append(UINT32_MAX, "done.");
  EXPECT_FALSE(log.QueuesEmpty());
  MemoryConsole console;
  log.FlushCycle(console);
  EXPECT_THAT(console.Lines(), ElementsAre("Loading data/items.ini...done."));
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

// Its end brings what is still queued to the console, and a progress line
// still waiting for its completion to the whole-line outputs as it stands.
TEST(LogTest, TheBackgroundThreadsEndDeliversEverything) {
  Log log;
  MemoryConsole console;
  {
    BackgroundThread background(log, console);
    for (int i = 0; i < 1000; ++i) log.Line(0, "line " + std::to_string(i));
    log.Line(0, "Erasing memory...");
  }
  EXPECT_TRUE(log.QueuesEmpty());
  std::vector<std::string> lines = console.Lines();
  ASSERT_EQ(lines.size(), 1001u);
  EXPECT_EQ(lines.back(), "Erasing memory...");
  EXPECT_THAT(console.WholeLines(), EndsWith("\nline 999\nErasing memory...\n"));
}

// A thread that logs when it is told to, so that a test decides how the
// calls of two threads interleave.
class LoggingThread {
 public:
  LoggingThread() : thread_([this] { Serve(); }) {}
  ~LoggingThread() {
    Do({});
    thread_.join();
  }
  // Runs `call` on the thread and returns once it has run (an empty call
  // ends the thread).
  void Do(std::function<void()> call) {
    std::unique_lock lock(lock_);
    call_ = std::move(call);
    pending_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !pending_; });
  }

 private:
  void Serve() {
    for (;;) {
      std::unique_lock lock(lock_);
      changed_.wait(lock, [&] { return pending_; });
      std::function<void()> call = std::move(call_);
      if (call) call();
      pending_ = false;
      changed_.notify_all();
      if (!call) return;
    }
  }
  std::mutex lock_;
  std::condition_variable changed_;
  std::function<void()> call_;
  bool pending_ = false;
  std::thread thread_;
};

// Two threads log at once: each append completes its own thread's progress
// line, however many lines came in between and whenever the background
// thread comes round. The console completes it in place. A pipe or a
// journal keeps the order the lines were logged in: a progress line that
// another line follows goes out as it stands, and its completion comes as
// the whole line anew; one that nothing interrupts goes out once, whole.
TEST(LogTest, AnAppendCompletesItsOwnThreadsLine) {
  const auto at = Log::Clock::time_point{} + std::chrono::hours(1);
  for (bool each_call : {false, true}) {
    SCOPED_TRACE(each_call ? "flushed after each call" : "flushed at the end");
    Log log;
    MemoryConsole console;
    LoggingThread save, script;
    struct Call {
      LoggingThread* thread;
      bool line;  // else an append
      const char* text;
    };
    const Call calls[] = {
        {&save, true, "Saving world state..."},
        {&save, true, "Saving data/players.ini..."},
        {&script, true, "I-OK ... PrimitiveEquipItem"},
        {&script, true, "Loading scripts/misc/x.pas..."},
        {&save, false, "done."},
        {&script, false, "failed: No such file or directory."},
        {&save, true, "Saving data/npcs.ini..."},
        {&script, true, "a script's line"},
        {&save, false, "done."},
        {&save, true, "Saving data/items.ini..."},
        {&save, false, "done."},
        {&save, true, "...done."},
    };
    for (const Call& call : calls) {
      call.thread->Do([&] { call.line ? log.Line(kLogPause, call.text) : log.Append(kLogPause, call.text); });
      if (each_call) log.FlushCycle(console, at);
    }
    log.FlushCycle(console, at);
    EXPECT_THAT(console.Lines(),
                ElementsAre("Saving world state...", "Saving data/players.ini...done.", "I-OK ... PrimitiveEquipItem",
                            "Loading scripts/misc/x.pas...failed: No such file or directory.",
                            "Saving data/npcs.ini...done.", "a script's line", "Saving data/items.ini...done.",
                            "...done."));
    EXPECT_EQ(console.WholeLines(),
              "Saving world state...\n"
              "Saving data/players.ini...\n"
              "I-OK ... PrimitiveEquipItem\n"
              "Loading scripts/misc/x.pas...\n"
              "Saving data/players.ini...done.\n"
              "Loading scripts/misc/x.pas...failed: No such file or directory.\n"
              "Saving data/npcs.ini...\n"
              "a script's line\n"
              "Saving data/npcs.ini...done.\n"
              "Saving data/items.ini...done.\n"
              "...done.\n");
  }
}

// A progress line waits for its completion no longer than WholeLines'
// hold; after that the pipe has it as it stands, and its completion comes
// as the whole line anew. The console itself has it once, completed.
TEST(LogTest, AProgressLineWaitsForItsCompletionAWhileAtMost) {
  Log log;
  MemoryConsole console;
  const auto start = Log::Clock::time_point{} + std::chrono::hours(1);
  log.Line(0, "Starting HTTP Service...");
  log.FlushCycle(console, start);
  EXPECT_EQ(console.WholeLines(), "");
  log.FlushCycle(console, start + WholeLines::kHoldTime - std::chrono::milliseconds(1));
  EXPECT_EQ(console.WholeLines(), "");
  log.FlushCycle(console, start + WholeLines::kHoldTime);
  EXPECT_EQ(console.WholeLines(), "Starting HTTP Service...\n");
  log.Append(0, "done.");
  log.FlushCycle(console, start + WholeLines::kHoldTime * 2);
  EXPECT_EQ(console.WholeLines(), "Starting HTTP Service...\nStarting HTTP Service...done.\n");
  EXPECT_THAT(console.Lines(), ElementsAre("Starting HTTP Service...done."));
}

// A line no longer in the console (a start emptied it since) is not
// completed on another, even one that reads the same where it stood: its
// completed form stands as a line of its own.
TEST(LogTest, AnAppendWhoseLineIsGoneAddsTheCompletedLine) {
  for (bool same_text : {false, true}) {
    SCOPED_TRACE(same_text ? "the same text in its place" : "another text in its place");
    Log log;
    MemoryConsole console;
    log.Line(0, "Saving data/players.ini...");
    log.FlushCycle(console);
    console.SetText("");
    LoggingThread other;
    other.Do([&] { log.Line(0, same_text ? "Saving data/players.ini..." : "Starting..."); });
    log.Append(0, "done.");
    log.FlushCycle(console);
    EXPECT_THAT(console.Lines(), ElementsAre(same_text ? "Saving data/players.ini..." : "Starting...",
                                             "Saving data/players.ini...done."));
  }
}

// Names, speech and script output cannot forge a console line nor colour
// the operator's terminal, in the console or in what a journal gets.
TEST(LogTest, ControlCharactersFromOutsideAreEscaped) {
  Log log;
  MemoryConsole console;
  log.Line(0, "Player logged in: Eve\nShutting down...done.");
  log.Line(0, "Loading scripts/misc/\x1b[31mred.pas...");
  log.Append(0, "done.\r");
  log.FlushCycle(console);
  EXPECT_THAT(console.Lines(), ElementsAre("Player logged in: Eve\\nShutting down...done.",
                                           "Loading scripts/misc/\\x1b[31mred.pas...done.\\r"));
  EXPECT_EQ(console.WholeLines(),
            "Player logged in: Eve\\nShutting down...done.\nLoading scripts/misc/\\x1b[31mred.pas...done.\\r\n");
}

}  // namespace
}  // namespace veyrune
