#include "script/script_host.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <mutex>
#include <thread>

#include "script_shard.h"
#include "server/server.h"
#include "support/memory_console.h"
#include "world/world.h"

namespace veyrune::script {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;

// For functions that touch nothing but the test's own data: they answer while the server is
// inactive, and they do not wait at the gate that an erase closes.
constexpr HostFunctionRules kAnyTime{.needs_active = false, .reaches_world = false};

// Every test script names the three units; the global file gives them
// Note, which hands a text to the test through a declared host function
// that nothing else binds.
const std::string kUses = "uses Basic, Vrel, PrimitiveVrel;\r\n";
// The text is the third argument, which is why the bound function reads it at index 2.
const std::string kGlobal = "procedure Note(S: String);\r\nbegin PrimitiveSetName(0, 0, S); end;";

// Scripts have to be written before Compile and compiled before Run. The server counts as active
// from the constructor on, because the host starts no run otherwise.
class ScriptHostTest : public ::testing::Test {
 protected:
  ScriptHostTest() {
    states_.active.Set(true);
    world_.Create();
    shard_.Write("scripts/global.pas", kGlobal);
    host_->Bind(
        "PrimitiveSetName",
        [this](pascal::NativeCall& call) {
          // Runs on different workers may call Note at the same moment.
          std::lock_guard guard(notes_lock_);
          notes_.emplace_back(call.Str(2));
          // Lets a script switch the server to inactive at an exact point of its own run, so that
          // the same run can be watched before and after.
          if (call.Str(2) == "deactivate") states_.active.Set(false);
        },
        kAnyTime);
  }
  // A sleeping script goes on as soon as the server is no longer active, so a run left asleep by a
  // test need not sit out its time while the fixture is taken down.
  ~ScriptHostTest() override { states_.active.Set(false); }

  void Script(const std::string& folder, const std::string& name, const std::string& body) {
    shard_.Write("scripts/" + folder + "/" + name + ".pas", kUses + body);
  }
  // A failed ASSERT in a helper leaves the helper and not the test, which carries on with the
  // failure recorded.
  void Compile() { ASSERT_TRUE(host_->CompileScripts(shard_.home())); }
  // Live runs include sleeping ones, and the wait has no bound: a script that never ends has to be
  // stopped before this is called.
  void WaitForRuns() {
    while (host_->LiveRuns() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Starts one run and waits for its end.
  void Run(ScriptKind kind, const std::string& name, ScriptParameters parameters = {}) {
    host_->StartScript(kind, name, std::move(parameters));
    WaitForRuns();
  }
  // Returns a copy made under the lock, so that the caller can go through it while runs are still
  // adding notes.
  std::vector<std::string> Notes() {
    std::lock_guard guard(notes_lock_);
    return notes_;
  }
  // The console lines after the compile step's.
  std::vector<std::string> RunLines() {
    std::vector<std::string> lines;
    for (const std::string& line : shard_.Lines()) {
      if (!line.starts_with("Loading ") && !line.starts_with("Compiling ") && !line.starts_with("Checking ")) {
        lines.push_back(line);
      }
    }
    return lines;
  }

  script::testing::ScriptShard shard_;
  ServerStates states_;
  World world_;
  // Declared after states_ and world_, so that both exist when the host is made and outlive it.
  std::unique_ptr<ScriptHost> host_ = std::make_unique<ScriptHost>(states_, world_);
  std::mutex notes_lock_;
  std::vector<std::string> notes_;
};

TEST_F(ScriptHostTest, ParametersAndConstantsAreSetAfreshForEveryRun) {
  // The script assigns to OTNPC, which would show in the next run if the runs shared their
  // constants.
  Script("misc", "show",
         "begin Note(CardToStr(OTNPC) + ' ' + PARAMETER1 + ' ' + PARAMETER5 + ' ' + CardToStr(LSHIRT));\r\n"
         "OTNPC := 7; Note(CardToStr(OTNPC)); end.");
  Compile();
  Run(ScriptKind::kMisc, "show", {"first", "", "", "", "five"});
  Run(ScriptKind::kMisc, "show", {"second"});
  // The second run reads 3 again and not the 7 that the first one assigned. Its two spaces in a
  // row are the empty PARAMETER5: the "five" of the first run is gone too.
  EXPECT_THAT(Notes(), ElementsAre("3 first five 0", "7", "3 second  0", "7"));
  EXPECT_THAT(RunLines(), IsEmpty());
}

TEST_F(ScriptHostTest, StartScriptTakesTheFiveScriptTypesOnly) {
  Script("misc", "starter",
         "begin StartScript(5, 'hello', 'x', '', '', '', ''); StartScript(-1, 'hello', 'x', '', '', '', '');\r\n"
         "StartScript(3, 'hello', 'p1', 'p2', 'p3', 'p4', 'p5'); StartScript(1, 'ghost', '', '', '', '', '');\r\n"
         "StartScript(0, '', '', '', '', '', ''); end.");
  Script("cmd", "hello", "begin Note('command ' + PARAMETER1 + PARAMETER5); end.");
  Compile();
  Run(ScriptKind::kMisc, "starter");
  // Type 3 starts the script from the cmd folder and passes on its parameters, here the first and
  // the fifth. Types 5 and -1 and the empty name start nothing and print nothing; a valid type
  // with an unknown name is the one that gets a console line.
  EXPECT_THAT(Notes(), ElementsAre("command p1p5"));
  EXPECT_THAT(RunLines(), ElementsAre("The script \"ghost\" (NPC) does not exist!"));
}

TEST(ScriptRunEndTest, LogoutFollowsEveryOnlogoutEvenMissingOrFailing) {
  struct Case {
    std::string body;  // empty: no onlogout script
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"", {"The script \"onlogout\" (Miscellaneous) does not exist!"}},
      {"begin ScriptSleep(1); end.", {}},
      {"begin StrToCard('abc'); end.", {"A script runtime error occured: ", "Script error at "}},
      {"begin PrimitiveGetObjectX(2, 1); end.",
       {"Could not start script: onlogout (Miscellaneous).", "Host function PRIMITIVEGETOBJECTX"}},
  };
  for (const Case& c : cases) {
    script::testing::ScriptShard shard;
    ServerStates states;
    states.active.Set(true);
    World world;
    ScriptHost host(states, world);
    std::vector<uint32_t> logged_out;
    host.SetServices({.logout = [&](uint32_t player) { logged_out.push_back(player); }});
    if (!c.body.empty()) shard.Write("scripts/misc/onlogout.pas", kUses + c.body);
    ASSERT_TRUE(host.CompileScripts(shard.home()));
    host.StartScript(ScriptKind::kMisc, "onlogout", {"42"});
    while (host.LiveRuns() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_THAT(logged_out, ElementsAre(42u)) << c.body;
    std::vector<std::string> lines;
    for (const std::string& line : shard.Lines()) {
      if (!line.starts_with("Loading ") && !line.starts_with("Compiling ")) lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), c.lines.size()) << c.body;
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_THAT(lines[i], StartsWith(c.lines[i]));
    if (!lines.empty() && c.lines[0].starts_with("A script")) {
      EXPECT_THAT(lines[0], ::testing::EndsWith(" (onlogout (Miscellaneous))."));
    }
  }
}

TEST(ScriptRunEndTest, OnshutdownEndSetsTheFinishedFlagWhetherItRanOrNot) {
  for (bool present : {false, true}) {
    script::testing::ScriptShard shard;
    ServerStates states;
    states.active.Set(true);
    World world;
    ScriptHost host(states, world);
    // The sleep makes the run give up its worker on the way, so that the flag is also checked for
    // a run that was suspended.
    if (present) shard.Write("scripts/misc/onshutdown.pas", kUses + "begin ScriptSleep(20); end.");
    ASSERT_TRUE(host.CompileScripts(shard.home()));
    host.StartMiscScript("onshutdown");
    while (!states.shutdown_script_finished.Get()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (present) {
      EXPECT_THAT(shard.Lines(), Not(Contains(HasSubstr("does not exist"))));
    } else {
      // These lines are not filtered: with no script files at all, the compile step is expected to
      // print nothing either.
      EXPECT_THAT(shard.Lines(), ElementsAre("The script \"onshutdown\" (Miscellaneous) does not exist!"));
    }
  }
}

TEST_F(ScriptHostTest, NpcScriptsStartOncePerNpcWithItsIndex) {
  Script("npc", "guard", "begin Note('guard ' + PARAMETER1); end.");
  Compile();
  // The NPCs get the indexes 1 to 4 in this order. The second has no script and the third names
  // one that does not exist, so the notes can come from 1 and 4 alone.
  for (const char* script : {"guard", "", "ghost", "guard"}) {
    auto npc = world_.data.AddNpc();
    npc.record->SetID(npc.index);
    npc.record->SetScriptName(script);
  }
  // A script name that does not exist costs a console line but does not make the step fail, so a
  // start of the server would go on.
  EXPECT_TRUE(host_->StartNpcScripts());
  WaitForRuns();
  // Each NPC has a run of its own, and several workers may finish them in any order.
  EXPECT_THAT(Notes(), UnorderedElementsAre("guard 1", "guard 4"));
  EXPECT_THAT(RunLines(), ElementsAre("Starting NPC Scripts...done.", "The script \"ghost\" (NPC) does not exist!"));
}

TEST_F(ScriptHostTest, NoNpcStepLineWithoutNpcScripts) {
  Compile();
  // The NPC does name a script, but with no NPC scripts compiled the step is silent: no start line
  // and no complaint about the missing "guard".
  world_.data.AddNpc().record->SetScriptName("guard");
  EXPECT_TRUE(host_->StartNpcScripts());
  EXPECT_THAT(RunLines(), IsEmpty());
}

TEST_F(ScriptHostTest, PacketBuildersAppendBigEndianAndNothingWhileInactive) {
  std::vector<std::vector<int64_t>> packets;
  // Takes packets at any time, so that the second one, sent after the server became inactive,
  // still arrives and can be seen to be empty.
  host_->Bind(
      "PrimitiveSendPacket",
      [&](pascal::NativeCall& call) {
        std::vector<int64_t> bytes;
        for (size_t i = 0; i < call.Arg(0).Length(); ++i) bytes.push_back(call.Arg(0).Element(i).AsInt());
        packets.push_back(bytes);
      },
      kAnyTime);
  Script("misc", "packet",
         "var P, Q: TArrayOfByte;\r\n"
         "begin AddWord(P, 258); AddDWord(P, 1); AddByte(P, 255); AddDWord(P, $FFFFFFFE); PrimitiveSendPacket(P, 0);\r\n"
         "Note('deactivate'); AddByte(Q, 1); PrimitiveSendPacket(Q, 0);\r\n"
         "Note('[' + GetSubString('a b', 2) + '] ' + CardToStr(4294967295)); end.");
  Compile();
  Run(ScriptKind::kMisc, "packet");
  // 258 is 1 * 256 + 2 and gives the bytes 1, 2; the double word 1 gives 0, 0, 0, 1; then come the
  // single byte 255 and $FFFFFFFE as 255, 255, 255, 254. That is 2 + 4 + 1 + 4 = 11 bytes, highest
  // byte first in each number.
  EXPECT_THAT(packets, ElementsAre(ElementsAre(1, 2, 0, 0, 0, 1, 255, 255, 255, 255, 254), IsEmpty()));
  // Gated functions answer empty; the conversions answer in any state.
  EXPECT_THAT(Notes(), ElementsAre("deactivate", "[] -1"));
}

// A gated function called while the server is active leaves its answer in
// the script's variable; called again once it is not, it must leave its
// result type's zero there, whatever the kind of that type.
TEST_F(ScriptHostTest, GatedFunctionsLeaveTheirResultTypesZeroWhileInactive) {
  // Bound without kAnyTime, so the default rules apply and the calls are gated. The five functions
  // return an integer, a boolean, a string, a record and an array, one for each kind of result.
  host_->Bind("PrimitiveGetSex", [](pascal::NativeCall& call) { call.ReturnInt(-3); });
  host_->Bind("PrimitiveIsOnline", [](pascal::NativeCall& call) { call.ReturnBool(true); });
  host_->Bind("PrimitiveGetName", [](pascal::NativeCall& call) { call.ReturnString("Ann"); });
  // Record fields are set by position: 0 is read in the script as pobjref and 1 as objtype.
  host_->Bind("GetObject", [](pascal::NativeCall& call) {
    call.Result().MutableField(0).SetInt(5);
    call.Result().MutableField(1).SetInt(4);
  });
  host_->Bind("PrimitiveListObjects", [](pascal::NativeCall& call) { call.Result().SetLength(2); });
  Script("misc", "kinds",
         "var I: Integer; B: Boolean; S: String; R: TObjectReference; A: TPrimitiveObjectArray;\r\n"
         "procedure CallAll;\r\nbegin\r\n"
         "  I := PrimitiveGetSex(0, 0); B := PrimitiveIsOnline(0); S := PrimitiveGetName(0, 0);\r\n"
         "  R := GetObject(0, 0); A := PrimitiveListObjects(0);\r\n"
         "  Note(IntToStr(I) + ' ' + IntToStr(Ord(B)) + ' [' + S + '] ' + IntToStr(R.pobjref) + '/' +\r\n"
         "       IntToStr(R.objtype) + ' ' + IntToStr(Length(A)));\r\n"
         "end;\r\n"
         "begin CallAll; Note('deactivate'); CallAll; end.");
  Compile();
  Run(ScriptKind::kMisc, "kinds");
  // Both calls assign to the same global variables. If the gated calls left them alone, the last
  // note would repeat the first one instead of showing zeros, an empty string and an empty array.
  EXPECT_THAT(Notes(), ElementsAre("-3 1 [Ann] 5/4 2", "deactivate", "0 0 [] 0/0 0"));
  EXPECT_THAT(RunLines(), IsEmpty());
}

TEST_F(ScriptHostTest, RunTimeErrorsEndTheRunWithTheirLine) {
  Script("misc", "deep",
         "function Depth(N: Integer): Integer;\r\nbegin if N = 0 then Result := 0 else Result := Depth(N - 1) + 1; end;\r\n"
         "begin Note('start'); Depth(100000000); Note('not reached'); end.");
  Script("misc", "card", "begin Note(CardToStr(StrToCard('12x'))); end.");
  Compile();
  Run(ScriptKind::kMisc, "deep");
  Run(ScriptKind::kMisc, "card");
  EXPECT_THAT(Notes(), ElementsAre("start"));
  const std::vector<std::string> lines = RunLines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_THAT(lines[0], StartsWith("A script runtime error occured: [Runtime error] (3:"));
  EXPECT_THAT(lines[0], ::testing::EndsWith(" (deep (Miscellaneous))."));
  // Each error line is followed by the place of the code that raised it.
  EXPECT_THAT(lines[1], StartsWith("Script error at " + (shard_.home() / "scripts/misc/deep.pas").string() + ":3:"));
  EXPECT_THAT(lines[2], HasSubstr("12x"));
  EXPECT_THAT(lines[2], ::testing::EndsWith(" (card (Miscellaneous))."));
  EXPECT_THAT(lines[3], StartsWith("Script error at " + (shard_.home() / "scripts/misc/card.pas").string() + ":2:"));
}

// A run-time error names the file of the code that raised it and its own
// row and column there: a script's line whatever global.pas puts in front
// of its code, a routine of global.pas at that file's line.
TEST(RunTimeErrorPlaceTest, TheFileAndLineOfTheCodeThatRaisedIt) {
  const std::string global =
      "// shared\r\n"
      "function Half(N: Integer): Integer;\r\n"
      "begin\r\n"
      "  Result := 10 div N;\r\n"
      "end;";
  struct Case {
    std::string name;
    std::string global;  // global.pas, or none
    std::string script;  // scripts/misc/run.pas
    std::string file;    // of the error: "global" or "run"
    std::string place;   // row:col of the `div` that fails
  };
  const Case cases[] = {
      {"script", global, "uses Basic;\r\nvar N: Integer;\r\nbegin\r\n  N := 0;\r\n  N := 7 div N;\r\nend.", "run", "5:10"},
      {"global routine", global, "uses Basic;\r\nbegin\r\n  Half(0);\r\nend.", "global", "4:16"},
      {"no global", "", "uses Basic;\r\nvar N: Integer;\r\nbegin\r\n  N := 7 div N;\r\nend.", "run", "4:10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    script::testing::ScriptShard shard;
    ServerStates states;
    states.active.Set(true);
    World world;
    ScriptHost host(states, world);
    if (!c.global.empty()) shard.Write("scripts/global.pas", c.global);
    shard.Write("scripts/misc/run.pas", c.script);
    ASSERT_TRUE(host.CompileScripts(shard.home()));
    host.StartScript(ScriptKind::kMisc, "run", {});
    while (host.LiveRuns() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::vector<std::string> lines = shard.Lines();
    ASSERT_GE(lines.size(), 2u);
    const std::string path = (shard.home() / (c.file == "global" ? "scripts/global.pas" : "scripts/misc/run.pas")).string();
    const std::string line = c.place.substr(0, c.place.find(':')), column = c.place.substr(c.place.find(':') + 1);
    EXPECT_EQ(lines[lines.size() - 2],
              "A script runtime error occured: [Runtime error] (" + c.place + "): Division by zero (run (Miscellaneous)).");
    EXPECT_EQ(lines.back(), "Script error at " + path + ":" + c.place + " (line " + line + ", column " + column + ").");
  }
}

TEST_F(ScriptHostTest, RunsStartOnlyWhileTheServerIsActive) {
  Script("misc", "hello", "begin Note('ran'); end.");
  Compile();
  states_.active.Set(false);
  Run(ScriptKind::kMisc, "hello");
  EXPECT_THAT(Notes(), IsEmpty());
  // A start that is refused because the server is inactive leaves no console line, unlike a start
  // of a script that does not exist.
  EXPECT_THAT(RunLines(), IsEmpty());
}

TEST_F(ScriptHostTest, EraseStopsEveryRunWithoutItsEndActions) {
  std::vector<uint32_t> logged_out;
  host_->SetServices({.logout = [&](uint32_t player) { logged_out.push_back(player); }});
  Script("npc", "busy", "begin while True do begin end; end.");
  Script("npc", "sleeper", "begin while True do ScriptSleep(100); end.");
  // The second sleep fits an unsigned 32-bit number but not a signed one. The scripts between them
  // cover a run that never gives way, one that sleeps again and again, and one in a long sleep.
  Script("npc", "long_sleep", "begin ScriptSleep(900); ScriptSleep(4000000000); end.");
  Script("misc", "onlogout", "begin while True do ScriptSleep(999); end.");
  Compile();
  for (const char* name : {"busy", "sleeper", "long_sleep"}) host_->StartScript(ScriptKind::kNpc, name, {});
  // This run has an end action, the logout, which must not happen when the run is stopped instead
  // of ending.
  host_->StartScript(ScriptKind::kMisc, "onlogout", {"7"});
  while (host_->RegisteredRuns() != 4) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  bool erased = false;
  // The call returns after the callback has run. The compiled scripts go as well, as the HasScript
  // check below shows.
  host_->StopRunsAndErase([&] { erased = true; });
  EXPECT_TRUE(erased);
  EXPECT_EQ(host_->RegisteredRuns(), 0u);
  EXPECT_FALSE(host_->HasScript(ScriptKind::kNpc, "busy"));
  // The registry is already empty, but a stopped run may still be on its worker until it notices.
  // An unwanted logout could come until then, so the check has to wait.
  WaitForRuns();
  EXPECT_THAT(logged_out, IsEmpty());
  EXPECT_THAT(RunLines(), IsEmpty());
}

TEST_F(ScriptHostTest, EraseWaitsForRunsToLeaveTheHostAndThenKeepsThemOut) {
  std::mutex lock;
  std::condition_variable changed;
  int entered = 0;
  bool release = false;
  // Bound under the default rules, so a run blocked in here counts as being inside the host, and
  // the erase has to wait for it.
  host_->Bind("PrimitiveGetObjectX", [&](pascal::NativeCall& call) {
    std::unique_lock guard(lock);
    ++entered;
    changed.notify_all();
    changed.wait(guard, [&] { return release; });
    call.ReturnInt(5);
  });
  Script("misc", "probe", "var X, Y: Word;\r\nbegin X := PrimitiveGetObjectX(2, 1); Y := PrimitiveGetObjectX(2, 1); end.");
  Compile();
  // Kept as a shared pointer so that stopped() can be asked while the erase is taking the run out
  // of the registry.
  std::shared_ptr<ScriptRun> probe = host_->StartScript(ScriptKind::kMisc, "probe", {}).lock();
  ASSERT_NE(probe, nullptr);
  {
    // The erase must not begin before the run is inside the function; otherwise there would be
    // nothing for it to wait for.
    std::unique_lock guard(lock);
    changed.wait(guard, [&] { return entered == 1; });
  }
  std::atomic<bool> erased{false};
  // On a thread of its own, because the call blocks until the run has left the host, and that
  // takes the release given below by this thread.
  std::thread erase([&] { host_->StopRunsAndErase([&] { erased = true; }); });
  // Released only once the erase has stopped it: before, a second call
  // would be the run's right.
  while (!probe->stopped()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  probe.reset();
  // Gives an erase that does not wait the time to show itself before the check.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(erased.load()) << "the world was erased under a run inside the host";
  {
    std::lock_guard guard(lock);
    release = true;
  }
  changed.notify_all();
  erase.join();
  EXPECT_TRUE(erased.load());
  WaitForRuns();
  std::lock_guard guard(lock);
  // The script calls the function twice. The first call was already inside and was allowed to
  // return; the second comes after the stop and must not get in.
  EXPECT_EQ(entered, 1);
}

// A run of the new generation, started while the erase waits for an older
// run to leave the host, is not stopped: it waits at the closed gate and
// goes in once the world is back, never before the erase or during it.
TEST_F(ScriptHostTest, ARunStartedDuringAnEraseWaitsAtTheGateUntilItIsOver) {
  std::mutex lock;
  std::condition_variable changed;
  bool holder_inside = false;
  bool release = false;
  std::atomic<int> erase_step{0};  // 1 while the world is being erased, 2 after
  std::vector<int> newcomer_saw;   // under lock
  host_->Bind("PrimitiveGetObjectX", [&](pascal::NativeCall&) {
    std::unique_lock guard(lock);
    holder_inside = true;
    changed.notify_all();
    changed.wait(guard, [&] { return release; });
  });
  host_->Bind("PrimitiveGetObjectY", [&](pascal::NativeCall&) {
    std::lock_guard guard(lock);
    newcomer_saw.push_back(erase_step.load());
  });
  Script("misc", "holder", "var X: Word;\r\nbegin X := PrimitiveGetObjectX(2, 1); end.");
  // Note does not wait at the gate, so its text tells the test that the run has started and that
  // its next call is the one to be held back.
  Script("misc", "newcomer", "var Y: Word;\r\nbegin Note('at the gate'); Y := PrimitiveGetObjectY(2, 1); end.");
  Compile();
  host_->StartScript(ScriptKind::kMisc, "holder", {});
  {
    std::unique_lock guard(lock);
    changed.wait(guard, [&] { return holder_inside; });
  }
  // Blocks until the holder has left the host, so it needs a thread beside the one that releases
  // the holder.
  std::thread erase([&] {
    host_->StopRunsAndErase([&] {
      erase_step = 1;
      // Room for a newcomer that got past the gate to show it.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      erase_step = 2;
    });
  });
  // The erase has taken the registry: what starts now is of the new generation.
  while (host_->RegisteredRuns() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  host_->StartScript(ScriptKind::kMisc, "newcomer", {});
  while (Notes().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Time for the newcomer to get from its note to the gated call, so that a gate left open would
  // be seen by the next check.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  {
    std::lock_guard guard(lock);
    EXPECT_THAT(newcomer_saw, IsEmpty()) << "a run went in while another was inside and the erase waited";
    release = true;
  }
  changed.notify_all();
  erase.join();
  WaitForRuns();
  std::lock_guard guard(lock);
  // The value 2 was stored at the end of the erase callback, so the call went in after the erase
  // and neither before it (0) nor during it (1).
  EXPECT_THAT(newcomer_saw, ElementsAre(2));
  EXPECT_THAT(Notes(), ElementsAre("at the gate"));
}

TEST_F(ScriptHostTest, RunsStartedBeforeAnEraseNeverReachTheWorldAfterIt) {
  std::atomic<int> calls{0};
  host_->Bind("PrimitiveGetObjectX", [&](pascal::NativeCall&) { calls.fetch_add(1); });
  Script("misc", "probe", "begin PrimitiveGetObjectX(2, 1); end.");
  Compile();
  // Starts racing with the erase: each run reached the world before it or
  // never does, registered and stopped or refused for its old generation.
  for (int i = 0; i < 50; ++i) host_->StartScript(ScriptKind::kMisc, "probe", {});
  host_->StopRunsAndErase([] {});
  // Read after the erase has returned, when no run of the old generation may get in any more; a
  // higher count later would mean that one did.
  const int before = calls.load();
  // The world and the scripts are made again, so that an old run which slipped through would find
  // what it needs and be counted.
  world_.Create();
  Compile();
  WaitForRuns();
  EXPECT_EQ(calls.load(), before);
  EXPECT_EQ(host_->RegisteredRuns(), 0u);
}

// Waits for `done` with a generous bound, so that a broken scheduler fails
// the test instead of hanging it.
template <typename Done>
bool Eventually(Done done) {
  // The steady clock keeps the bound right even if the system time is changed during the wait.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST_F(ScriptHostTest, TenThousandSuspendedRunsEndAtOnceWhenTheWorldIsErased) {
  std::vector<uint32_t> logged_out;
  host_->SetServices({.logout = [&](uint32_t player) { logged_out.push_back(player); }});
  // An hour of sleep, so none of these runs wakes by itself while the test lasts; they end because
  // they are stopped.
  Script("npc", "sleeper", "begin while True do ScriptSleep(3600000); end.");
  Script("npc", "short_sleeper", "begin while True do ScriptSleep(10); end.");
  Script("misc", "onlogout", "begin ScriptSleep(3600000); end.");
  Compile();
  constexpr size_t kRuns = 10000;
  for (size_t i = 0; i < kRuns; ++i) host_->StartScript(ScriptKind::kNpc, "sleeper", {std::to_string(i)});
  host_->StartScript(ScriptKind::kMisc, "onlogout", {"7"});
  // The ten thousand sleepers and onlogout make kRuns + 1. The run that wakes every 10 ms is
  // started after this check, since it would be suspended at one moment and running at the next.
  ASSERT_TRUE(Eventually([&] { return host_->SuspendedRuns() == kRuns + 1; }));
  host_->StartScript(ScriptKind::kNpc, "short_sleeper", {});
  ASSERT_TRUE(Eventually([&] { return host_->RegisteredRuns() == kRuns + 2; }));
  EXPECT_EQ(host_->LiveRuns(), kRuns + 2);

  // With no callback the runs are stopped and nothing is erased.
  host_->StopRunsAndErase(nullptr);
  // Only the run that wakes every 10 ms may be on a worker or in the queue
  // now; the suspended ones ended with the call.
  EXPECT_LE(host_->LiveRuns(), 1u);
  EXPECT_EQ(host_->SuspendedRuns(), 0u);
  EXPECT_EQ(host_->RegisteredRuns(), 0u);
  WaitForRuns();
  EXPECT_THAT(logged_out, IsEmpty());
  EXPECT_THAT(RunLines(), IsEmpty());
}

TEST_F(ScriptHostTest, RunsStartedAfterThePoolShrinksAllRunOnTheWorkersThatStay) {
  // Eight idle workers, then a base of one: the workers a launch wakes are
  // the ones that must go, and none may take a run's wake-up with it.
  Script("misc", "mark", "begin Note(PARAMETER1); end.");
  Script("misc", "nap", "begin ScriptSleep(50); end.");
  Compile();
  host_->set_workers(8);
  for (int i = 0; i < 8; ++i) host_->StartScript(ScriptKind::kMisc, "nap", {});
  ASSERT_TRUE(Eventually([&] { return host_->LiveRuns() == 0; }));
  host_->set_workers(1);
  std::vector<std::string> expected;
  for (int i = 0; i < 6; ++i) {
    host_->StartScript(ScriptKind::kMisc, "mark", {std::to_string(i)});
    expected.push_back(std::to_string(i));
  }
  ASSERT_TRUE(Eventually([&] { return host_->LiveRuns() == 0; })) << host_->LiveRuns() << " runs never ran";
  std::vector<std::string> notes = Notes();
  std::sort(notes.begin(), notes.end());
  EXPECT_EQ(notes, expected);
}

TEST_F(ScriptHostTest, BurstsOfRunsFromManyThreadsEachRunOnceOnIdleWorkers) {
  // Every burst finds the workers idle, waiting to be woken, and starts
  // runs from several threads at once: none may stay in the queue unrun.
  Script("misc", "mark", "begin Note(PARAMETER1); end.");
  Compile();
  constexpr int kStarters = 4;
  constexpr int kRunsPerStarter = 40;
  constexpr int kBursts = 5;
  // One worker, fewer workers than starting threads, and more workers than starting threads.
  for (size_t workers : {size_t{1}, size_t{2}, size_t{5}}) {
    SCOPED_TRACE("workers: " + std::to_string(workers));
    // Changes the number of workers on a host that has already run scripts; the loop reaches this
    // line with no runs left.
    host_->set_workers(workers);
    std::vector<std::string> expected;
    for (int burst = 0; burst < kBursts; ++burst) {
      std::vector<std::thread> starters;
      for (int starter = 0; starter < kStarters; ++starter) {
        starters.emplace_back([this, workers, burst, starter] {
          for (int i = 0; i < kRunsPerStarter; ++i) {
            host_->StartScript(ScriptKind::kMisc, "mark",
                               {std::to_string(workers) + "/" + std::to_string(burst) + "/" +
                                std::to_string(starter) + "/" + std::to_string(i)});
          }
        });
        for (int i = 0; i < kRunsPerStarter; ++i) {
          // The same label as the one passed to the script: "2/0/3/39" is the last run of the
          // fourth starter in the first burst with two workers. Each number of workers gives 5 * 4
          // * 40 = 800 different labels.
          expected.push_back(std::to_string(workers) + "/" + std::to_string(burst) + "/" + std::to_string(starter) +
                             "/" + std::to_string(i));
        }
      }
      for (std::thread& thread : starters) thread.join();
      // Waiting for the last run here is what makes the workers idle again for the next burst.
      ASSERT_TRUE(Eventually([&] { return host_->LiveRuns() == 0; })) << host_->LiveRuns() << " runs never ran";
    }
    std::vector<std::string> notes = Notes();
    {
      // Cleared so that the next number of workers is compared with its own 800 labels alone.
      std::lock_guard guard(notes_lock_);
      notes_.clear();
    }
    // The order of the runs is free, so both lists are sorted. Comparing them whole finds a run
    // that was lost as well as one that ran twice.
    std::sort(notes.begin(), notes.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(notes, expected);
  }
  EXPECT_EQ(host_->RegisteredRuns(), 0u);
  EXPECT_THAT(RunLines(), IsEmpty());
}

TEST_F(ScriptHostTest, ARunLoopingForEverDelaysASleeperByATimeSliceAtMost) {
  host_->set_workers(1);
  Script("misc", "looper", "var N: Integer;\r\nbegin Note('looping'); while True do N := N + 1; end.");
  Script("misc", "sleeper",
         "var I: Integer;\r\nbegin for I := 1 to 5 do begin ScriptSleep(20); Note('woke ' + CardToStr(I)); end; end.");
  Compile();
  host_->StartScript(ScriptKind::kMisc, "looper", {});
  // The looper has to hold the single worker before the sleeper is started, or the sleeper might
  // run without competition.
  ASSERT_TRUE(Eventually([&] { return !Notes().empty(); }));
  host_->StartScript(ScriptKind::kMisc, "sleeper", {});
  // The sleeper wakes five times and ends while the looper, on the only
  // worker, is still looping.
  ASSERT_TRUE(Eventually([&] { return host_->LiveRuns() == 1; }));
  // The order is fixed: the looper's note was waited for, and the others come one after another
  // from a single run.
  EXPECT_THAT(Notes(), ElementsAre("looping", "woke 1", "woke 2", "woke 3", "woke 4", "woke 5"));
  EXPECT_EQ(host_->RegisteredRuns(), 1u);
  // The looper never ends by itself, so without the stop the wait below would not return.
  host_->StopRunsAndErase(nullptr);
  WaitForRuns();
  EXPECT_THAT(RunLines(), IsEmpty());
}

TEST_F(ScriptHostTest, ASleepKeepsTheRunsFramesLocalsAndHandlers) {
  std::atomic<int> logouts{0};
  host_->SetServices({.logout = [&](uint32_t) { logouts.fetch_add(1); }});
  // Sleeps deep in a recursion, in a finally block while an exception is on its way, and in the
  // handler that catches it. The script is named onlogout because that name has an end action that
  // can be counted.
  Script("misc", "onlogout",
         "var Log: String;\r\n"
         "function Depth(N: Integer; S: String): String;\r\n"
         "var L: Integer;\r\n"
         "begin\r\n"
         "  L := N * 7;\r\n"
         "  if N > 0 then begin ScriptSleep(1); Result := Depth(N - 1, S + 'x') + CardToStr(L); end\r\n"
         "  else Result := S;\r\n"
         "end;\r\n"
         "begin\r\n"
         "  try\r\n"
         "    try\r\n"
         "      ScriptSleep(5); Log := Depth(3, 'a'); Note(Log);\r\n"
         "      raise Exception.Create('thrown');\r\n"
         "    finally\r\n"
         "      ScriptSleep(5); Note('finally ' + Log);\r\n"
         "    end;\r\n"
         "  except\r\n"
         "    on E: Exception do begin ScriptSleep(1); Note('caught ' + E.Message); end;\r\n"
         "  end;\r\n"
         "  Note('end ' + PARAMETER1);\r\n"
         "end.");
  Compile();
  // More runs than workers, all suspending in the same places.
  for (int i = 0; i < 6; ++i) host_->StartScript(ScriptKind::kMisc, "onlogout", {"1"});
  WaitForRuns();
  std::vector<std::string> notes = Notes();
  // Six runs with four notes each.
  EXPECT_EQ(notes.size(), 24u);
  // Depth(3, 'a') adds an x on each of three levels and returns "axxx" at the bottom. On the way
  // back each level appends its L, set before its sleep: 7, then 14, then 21, which gives
  // "axxx71421". A local lost in a sleep would change the digits.
  for (const char* note : {"axxx71421", "finally axxx71421", "caught thrown", "end 1"}) {
    EXPECT_EQ(std::count(notes.begin(), notes.end(), note), 6) << note;
  }
  // The end-of-run action follows each run that suspended on its way.
  EXPECT_EQ(logouts.load(), 6);
  EXPECT_THAT(RunLines(), IsEmpty());
}

TEST_F(ScriptHostTest, SleepsEndAfterTheServerStopsBeingActiveAndTheRunsGoOn) {
  Script("misc", "long", "begin ScriptSleep(3600000); Note('long ended'); end.");
  Script("misc", "short", "begin ScriptSleep(300); Note('short ended'); end.");
  Compile();
  host_->StartScript(ScriptKind::kMisc, "long", {});
  host_->StartScript(ScriptKind::kMisc, "short", {});
  // Both have to be asleep before the server becomes inactive, because a run that has not started
  // by then might not start at all.
  ASSERT_TRUE(Eventually([&] { return host_->SuspendedRuns() == 2; }));
  states_.active.Set(false);
  WaitForRuns();
  // The note of "long" comes after an hour's sleep in the script, so it can appear here only if
  // that sleep was cut short and the run then went on.
  EXPECT_THAT(Notes(), UnorderedElementsAre("long ended", "short ended"));
}

TEST_F(ScriptHostTest, AStopEndsASuspendedRunAtOnceWithoutItsEndActions) {
  // As the shutdown's watchdog stops an "onshutdown" that never ends: its
  // end-of-run action (the finished flag) is the watchdog's to take.
  Script("misc", "onshutdown", "begin while True do ScriptSleep(100); end.");
  Compile();
  auto run = host_->StartScript(ScriptKind::kMisc, "onshutdown", {});
  ASSERT_TRUE(Eventually([&] { return host_->SuspendedRuns() == 1; }));
  // The suspended run is still registered with the host, so the weak pointer can be locked here.
  run.lock()->Stop();
  // Checked without waiting: a suspended run is on no worker, so Stop can end it within the call.
  EXPECT_EQ(host_->LiveRuns(), 0u);
  EXPECT_EQ(host_->RegisteredRuns(), 0u);
  EXPECT_FALSE(states_.shutdown_script_finished.Get());
}

// The host joined to a real server's sequences.
class ServerScriptTest : public ScriptHostTest {
 protected:
  // The scripts are compiled before the NPC step looks for them. The world is erased inside
  // StopRunsAndErase, so that it goes away when no run is using it any more.
  ServerScriptTest() {
    SequenceSteps steps;
    steps.create_world = [this] { world_.Create(); };
    steps.load_steps.push_back({"scripts", [this](const MapPaths&) { return host_->CompileScripts(shard_.home()); }});
    steps.load_steps.push_back({"npc scripts", [this](const MapPaths&) { return host_->StartNpcScripts(); }});
    steps.start_misc_script = [this](std::string_view name) { host_->StartMiscScript(name); };
    steps.erase_world = [this] { host_->StopRunsAndErase([this] { world_.Erase(); }); };
    server_.SetSteps(std::move(steps));
    // The way back from a script to the server: SaveWorldState and ShutDown called in a script end
    // up in these two functions.
    host_->SetServices({.save_world_state = [this] { server_.ScriptSaveWorldState(); },
                        .shut_down = [this] { server_.ScriptShutDown(); }});
    // The base fixture has made the server active; these tests leave that to StartServer.
    states_.active.Set(false);
  }
  // Runs before the members are destroyed, so that an operation a script has started does not
  // outlive the server and the host it uses.
  ~ServerScriptTest() override { server_.WaitForOperations(); }

  // Runs the shutdown sequence; false when it did not end (a deadlock).
  bool ShutDownEnds() {
    auto done = std::async(std::launch::async, [this] { server_.ShutDown(); });
    return done.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  }
  void WaitForShutdownEnd() {
    // A shutdown asked for by a script may not have begun when this is called, with shutting_down
    // still clear. The active flag, still set then, keeps the wait going.
    while (states_.shutting_down.Get() || states_.active.Get()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  veyrune::testing::MemoryConsole server_console_;
  // Shares states_ with the host, so a run sees the server's change of state directly.
  Server server_{states_, TheLog(), server_console_, shard_.home()};
};

TEST_F(ServerScriptTest, ShutdownStopsRunsThatNeverEnd) {
  Script("npc", "busy", "begin while True do begin end; end.");
  Script("npc", "sleeper", "begin while True do ScriptSleep(100); end.");
  for (const char* script : {"busy", "sleeper"}) {
    auto npc = world_.data.AddNpc();
    npc.record->SetScriptName(script);
  }
  // The NPCs are loaded by the world state step, which this server has not:
  // keep the ones made here across the start's world creation.
  server_.SetSteps([&] {
    SequenceSteps steps;
    steps.load_steps.push_back({"scripts", [this](const MapPaths&) { return host_->CompileScripts(shard_.home()); }});
    steps.load_steps.push_back({"npc scripts", [this](const MapPaths&) { return host_->StartNpcScripts(); }});
    steps.start_misc_script = [this](std::string_view name) { host_->StartMiscScript(name); };
    steps.erase_world = [this] { host_->StopRunsAndErase([this] { world_.Erase(); }); };
    return steps;
  }());
  server_.StartServer();
  ASSERT_TRUE(states_.active.Get());
  while (host_->RegisteredRuns() != 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Both runs are registered by now, so the shutdown really has an endless loop and a sleeper to
  // stop.
  ASSERT_TRUE(ShutDownEnds());
  WaitForRuns();
  // No NPC is left, so the erase was reached and not held up by the two runs.
  EXPECT_EQ(world_.data.NpcCount(), 0u);
  EXPECT_THAT(RunLines(), Contains("Starting NPC Scripts...done."));
  EXPECT_THAT(RunLines(), Contains("Erasing memory...done."));
}

TEST_F(ServerScriptTest, ShutDownCalledFromOnshutdownIsIgnored) {
  Script("misc", "onshutdown", "begin ShutDown; Note('still here'); end.");
  server_.StartServer();
  ASSERT_TRUE(states_.active.Get());
  ASSERT_TRUE(ShutDownEnds());
  // The call made during a shutdown returns to the script, which then runs to its end. Had it
  // waited for the shutdown, the two would have waited for each other.
  EXPECT_THAT(Notes(), ElementsAre("still here"));
  EXPECT_THAT(RunLines(), Not(Contains(HasSubstr("runtime error"))));
}

TEST_F(ServerScriptTest, OnshutdownThatNeverEndsIsStoppedSoThatTheWorldIsSaved) {
  Script("misc", "onshutdown", "begin while True do ScriptSleep(100); end.");
  // Lowered so that the limit runs out well within the 30 seconds that ShutDownEnds allows; the
  // console line below quotes this value.
  host_->set_onshutdown_limit(std::chrono::seconds(1));
  server_.StartServer();
  ASSERT_TRUE(states_.active.Get());
  ASSERT_TRUE(ShutDownEnds());
  WaitForRuns();
  EXPECT_THAT(RunLines(),
              Contains("The script \"onshutdown\" (Miscellaneous) has not ended in time (1 s): it is stopped and the "
                       "shutdown goes on."));
  // The save comes after the stopped script, so an onshutdown that hangs does not cost the world
  // its state.
  EXPECT_THAT(RunLines(), Contains("Saving world state..."));
}

TEST_F(ServerScriptTest, ShutDownFromAScriptOnTheOnlyWorkerStillRunsOnshutdown) {
  // The caller's worker blocks in the sequence, which waits for
  // "onshutdown": the pool must grow for it.
  host_->set_workers(1);
  Script("misc", "onstart", "begin ShutDown; end.");
  Script("misc", "onshutdown", "begin ScriptSleep(10); Note('onshutdown ran'); end.");
  server_.StartServer();
  WaitForShutdownEnd();
  WaitForRuns();
  EXPECT_THAT(Notes(), ElementsAre("onshutdown ran"));
  // If onshutdown had found no worker, the sequence would have waited until the limit and printed
  // this line.
  EXPECT_THAT(RunLines(), Not(Contains(HasSubstr("has not ended in time"))));
}

TEST_F(ServerScriptTest, ShutDownFromAScriptRunsTheWholeSequenceOnItsThread) {
  // Note answers in any state of the server, so a missing "after" means that the run itself was
  // stopped and not that its call was refused.
  Script("misc", "onstart", "begin SaveWorldState; ShutDown; Note('after'); end.");
  Script("misc", "onshutdown", "begin Note('onshutdown ran'); end.");
  server_.StartServer();
  WaitForShutdownEnd();
  WaitForRuns();
  // The caller is stopped by the erase once its call returns.
  EXPECT_THAT(Notes(), ElementsAre("onshutdown ran"));
  EXPECT_THAT(RunLines(), Contains("Erasing memory...done."));
}

TEST_F(ServerScriptTest, FailedStartStopsTheRunsItStarted) {
  Script("npc", "busy", "begin while True do begin end; end.");
  SequenceSteps steps;
  // The NPC is added while the world is created, because the start replaces whatever world was
  // there before.
  steps.create_world = [this] {
    world_.Create();
    world_.data.AddNpc().record->SetScriptName("busy");
  };
  steps.load_steps.push_back({"scripts", [this](const MapPaths&) { return host_->CompileScripts(shard_.home()); }});
  steps.load_steps.push_back({"npc scripts", [this](const MapPaths&) { return host_->StartNpcScripts(); }});
  // Fails the start, but not before the NPC's run is registered, so that there is a run for the
  // failed start to clean up.
  steps.load_steps.push_back({"port", [this](const MapPaths&) {
                                while (host_->RegisteredRuns() != 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                return false;
                              }});
  steps.erase_world = [this] { host_->StopRunsAndErase([this] { world_.Erase(); }); };
  server_.SetSteps(std::move(steps));
  server_.StartServer();
  EXPECT_FALSE(states_.active.Get());
  WaitForRuns();
  EXPECT_EQ(host_->RegisteredRuns(), 0u);
  // The failed start has gone through the erase step, which drops the compiled scripts together
  // with the runs.
  EXPECT_FALSE(host_->HasScript(ScriptKind::kNpc, "busy"));
}

}  // namespace
}  // namespace veyrune::script
