// Runs in steps: a host function that suspends the run, a yield asked from
// outside, and what a run keeps between steps (frames, locals, handlers,
// var arguments), with each step on a thread of its own as a worker pool
// would run it.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "script_host.h"

namespace veyrune::pascal::testing {
namespace {

using Status = Executor::Status;

// Wait(N) suspends the run; the host answers it before the next step (the
// result is stored then, as a line typed later would be). Ready(N) stores
// its result and suspends. Tick asks the run to yield. FailAfter asks to
// suspend and then fails.
bool DeclareSteps(Compiler& c, const std::string& unit) {
  if (unit == "STEPS") {
    return c.AddFunction("function Wait(N: Integer): String;") &&
           c.AddFunction("function Ready(N: Integer): Integer;") && c.AddFunction("procedure Tick;") &&
           c.AddFunction("procedure FailAfter;");
  }
  return DeclareTestUnits(c, unit);
}

struct Host {
  std::string out;
  ValueRef pending;  // Wait's result, stored before the run goes on
  int64_t asked = 0;
};

std::shared_ptr<NativeTable> StepsTable() {
  auto t = std::make_shared<NativeTable>(*TestTable());
  t->Add("Wait", [](NativeCall& call) {
    auto* host = static_cast<Host*>(call.executor().user_data());
    host->pending = call.Result();
    host->asked = call.Int(0);
    call.executor().SuspendAfterCall();
  });
  t->Add("Ready", [](NativeCall& call) {
    call.ReturnInt(call.Int(0) * 10);
    call.executor().SuspendAfterCall();
  });
  t->Add("Tick", [](NativeCall& call) { call.executor().RequestYield(); });
  t->Add("FailAfter", [](NativeCall& call) {
    call.executor().SuspendAfterCall();
    call.Fail("refused");
  });
  return t;
}

// Redirects Print, which the shared table binds to a std::string.
std::shared_ptr<NativeTable> StepsTableWithPrint() {
  auto t = StepsTable();
  t->Add("Print", [](NativeCall& call) {
    auto* host = static_cast<Host*>(call.executor().user_data());
    host->out.append(call.Str(0));
    host->out.push_back('\n');
  });
  return t;
}

std::shared_ptr<const Program> Compile(const std::string& source) {
  Compiler c(DeclareSteps);
  EXPECT_TRUE(c.Compile(source)) << (c.messages().empty() ? "" : c.messages()[0].FullText());
  return c.program();
}

// Every step on a fresh thread; the host answers each Wait with "<N>!".
struct Stepper {
  Executor ex{StepsTableWithPrint()};
  Host host;
  std::vector<Status> statuses;
  std::vector<std::string> seen;  // the output at each pause

  explicit Stepper(const std::shared_ptr<const Program>& program) {
    ex.set_user_data(&host);
    EXPECT_TRUE(ex.Load(program)) << ex.load_error();
  }
  Status Finish() {
    Status s = std::async(std::launch::async, [this] { return ex.Start(); }).get();
    while (s == Status::kSuspended || s == Status::kPreempted) {
      statuses.push_back(s);
      seen.push_back(host.out);
      if (host.pending.valid()) {
        host.pending.SetString(std::to_string(host.asked) + "!");
        host.pending = {};
      }
      EXPECT_TRUE(ex.paused());
      s = std::async(std::launch::async, [this] { return ex.Resume(); }).get();
    }
    EXPECT_FALSE(ex.paused());
    return s;
  }
};

TEST(Steps, ASuspendedRunKeepsItsFramesLocalsAndHandlers) {
  auto program = Compile(
      "uses Steps, TestIO;\n"
      "var Log: String;\n"
      "procedure Note(var Into: String; const S: String);\n"
      "begin Into := Into + S + ';'; end;\n"
      "function Inner(Depth: Integer; Tag: String): String;\n"
      "var Local: Integer;\n"
      "begin\n"
      "  Local := Depth * 100;\n"
      "  if Depth > 0 then Result := Inner(Depth - 1, Tag + '<') + '/' + Wait(Depth) + IntToStr(Local)\n"
      "  else Result := Tag;\n"
      "end;\n"
      "function Guarded: Integer;\n"
      "begin\n"
      "  Result := 1;\n"
      "  try\n"
      "    try\n"
      "      Note(Log, Wait(7));\n"
      "      raise Exception.Create('boom ' + Wait(8));\n"
      "    finally\n"
      "      Note(Log, 'finally ' + Wait(9));\n"
      "      Result := Ready(4);\n"
      "    end;\n"
      "  except\n"
      "    on E: Exception do Note(Log, 'caught ' + E.Message);\n"
      "  end;\n"
      "end;\n"
      "begin\n"
      "  Print(Inner(3, '>'));\n"
      "  Print(IntToStr(Guarded) + ' ' + Log);\n"
      "end.");
  ASSERT_TRUE(program);
  Stepper run(program);
  EXPECT_EQ(run.Finish(), Status::kEnded) << run.ex.ErrorText();
  EXPECT_EQ(run.host.out, "><<</1!100/2!200/3!300\n40 7!;finally 9!;caught boom 8!;\n");
  // Three waits in the recursion, three in the handlers, and Ready.
  EXPECT_EQ(run.statuses, std::vector<Status>(7, Status::kSuspended));
  // Each pause comes before the output that needs its answer.
  ASSERT_EQ(run.seen.size(), 7u);
  EXPECT_EQ(run.seen[2], "");
  EXPECT_EQ(run.seen[3], "><<</1!100/2!200/3!300\n");
}

TEST(Steps, YieldRequestsPreemptAtTheNextJumpOrCallAndTheRunGoesOnAfterwards) {
  // Tick asks for the yield; the loop's backward jump (or, after the last
  // pass, the call of Print) takes it.
  auto program = Compile(
      "uses Steps, TestIO;\n"
      "var I, Total: Integer;\n"
      "begin\n"
      "  for I := 1 to 3 do begin Tick; Total := Total + I; end;\n"
      "  Print(IntToStr(Total) + ' ' + IntToStr(I));\n"
      "end.");
  ASSERT_TRUE(program);
  Stepper run(program);
  EXPECT_EQ(run.Finish(), Status::kEnded) << run.ex.ErrorText();
  EXPECT_EQ(run.host.out, "6 3\n");
  EXPECT_EQ(run.statuses, std::vector<Status>(3, Status::kPreempted));
}

TEST(Steps, ALoopThatNeverCallsTheHostYieldsToARequestFromAnotherThreadAndStillStops) {
  auto program = Compile(
      "uses Steps, TestIO;\n"
      "var N: Integer;\n"
      "begin while True do N := N + 1; end.");
  ASSERT_TRUE(program);
  Executor ex(StepsTable());
  ASSERT_TRUE(ex.Load(program));
  auto preempted = [&ex](std::future<Status> step) {
    while (step.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) ex.RequestYield();
    return step.get();
  };
  EXPECT_EQ(preempted(std::async(std::launch::async, [&ex] { return ex.Start(); })), Status::kPreempted);
  EXPECT_EQ(preempted(std::async(std::launch::async, [&ex] { return ex.Resume(); })), Status::kPreempted);
  // A stop while the run waits between steps ends it on the next one.
  ex.Stop();
  EXPECT_EQ(ex.Resume(), Status::kFailed);
  EXPECT_EQ(ex.error_code(), ErrorCode::Stopped);
  EXPECT_FALSE(ex.paused());
}

TEST(Steps, StopWhileSuspendedInsideTryRunsNoHandler) {
  auto program = Compile(
      "uses Steps, TestIO;\n"
      "begin\n"
      "  try try Wait(1); Print('after'); finally Print('finally'); end;\n"
      "  except Print('except'); end;\n"
      "end.");
  ASSERT_TRUE(program);
  Stepper run(program);
  ASSERT_EQ(run.ex.Start(), Status::kSuspended);
  run.ex.Stop();
  run.host.pending.SetString("late");
  // The stop is seen at the next call, Print's, before it is made.
  EXPECT_EQ(run.ex.Resume(), Status::kFailed);
  EXPECT_EQ(run.ex.error_code(), ErrorCode::Stopped);
  EXPECT_EQ(run.host.out, "");
}

TEST(Steps, EdgesOfTheStepInterface) {
  auto program = Compile(
      "uses Steps, TestIO;\n"
      "begin\n"
      "  try FailAfter; except on E: Exception do Print('caught ' + E.Message); end;\n"
      "  Tick; Print(Wait(5));\n"
      "end.");
  ASSERT_TRUE(program);
  {
    // A failing host call does not suspend; the plain Run goes through
    // suspensions and yields alike (Wait's result stays empty).
    Executor ex(StepsTableWithPrint());
    Host host;
    ex.set_user_data(&host);
    ASSERT_TRUE(ex.Load(program));
    EXPECT_TRUE(ex.Run()) << ex.ErrorText();
    EXPECT_EQ(host.out, "caught refused\n\n");
  }
  {
    // Resume needs a paused run; Start needs a fresh load.
    Executor ex(StepsTableWithPrint());
    Host host;
    ex.set_user_data(&host);
    EXPECT_EQ(ex.Resume(), Status::kFailed);
    ASSERT_TRUE(ex.Load(program));
    EXPECT_EQ(ex.Resume(), Status::kFailed);
    EXPECT_EQ(ex.error_code(), ErrorCode::NotLoaded);
    EXPECT_EQ(ex.Start(), Status::kPreempted);
    EXPECT_TRUE(ex.paused());
    EXPECT_EQ(ex.Resume(), Status::kSuspended);
    EXPECT_EQ(ex.Resume(), Status::kEnded);
    EXPECT_EQ(ex.Resume(), Status::kFailed);
  }
}

}  // namespace
}  // namespace veyrune::pascal::testing
