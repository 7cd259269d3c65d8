// The host functions that belong to no world operation: the Basic unit,
// the packet builders, and the functions that reach the server itself.

#include <chrono>

#include "script/basic_functions.h"
#include "script/script_host.h"
#include "server/log.h"

namespace veyrune::script {

namespace {

using pascal::NativeCall;

// Neither gated nor in the host: the conversions answer in any state.
constexpr HostFunctionRules kAlways{.needs_active = false, .reaches_world = false};
// Gated, but touching nothing of the world.
constexpr HostFunctionRules kWhileActive{.needs_active = true, .reaches_world = false};
// The server's sequences: they may wait for other runs (the shutdown for
// "onshutdown"), so their worker counts as blocked.
constexpr HostFunctionRules kSequence{.needs_active = false, .reaches_world = false, .blocks_worker = true};

// Appends `bytes` bytes of `value`, most significant first, to the script's
// array (a var argument).
void AppendBigEndian(NativeCall& call, uint64_t value, size_t bytes) {
  pascal::ValueRef packet = call.Arg(0);
  const size_t length = packet.Length();
  if (!packet.SetLength(length + bytes)) {
    call.Fail(pascal::Executor::MessageOf(pascal::ErrorCode::OutOfMemory, ""));
    return;
  }
  for (size_t i = 0; i < bytes; ++i) {
    packet.MutableElement(length + i).SetInt(static_cast<int64_t>((value >> (8 * (bytes - 1 - i))) & 0xFF));
  }
}

}  // namespace

void ScriptHost::BindBasicFunctions() {
  Bind("GetSubString",
       [](NativeCall& call) { call.ReturnString(GetSubString(call.Str(0), call.Int(1))); }, kWhileActive);
  Bind("RandomInteger", [this](NativeCall& call) { call.ReturnInt(RandomUpTo(call.Int(0))); }, kWhileActive);
  Bind("CardToStr", [](NativeCall& call) { call.ReturnString(CardToStr(static_cast<uint32_t>(call.Int(0)))); },
       kAlways);
  Bind("StrToCard",
       [](NativeCall& call) {
         auto value = StrToCard(call.Str(0));
         if (!value) {
           call.Fail(pascal::Executor::MessageOf(pascal::ErrorCode::InvalidInteger, std::string(call.Str(0))));
           return;
         }
         call.ReturnInt(*value);
       },
       kAlways);
  // Suspends the run outside the host, so that the erase never waits for a
  // sleeper, and applies the active rule itself: long sleeps end when the
  // server stops being active, and every sleep ends when the run is stopped.
  Bind("ScriptSleep", [this](NativeCall& call) { SleepRun(call, static_cast<uint32_t>(call.Int(0))); }, kAlways);
  Bind("GetDate", [](NativeCall& call) { call.ReturnInt(LocalDayNumber(std::chrono::system_clock::now())); },
       kWhileActive);
  Bind("GetTimeOfDay",
       [](NativeCall& call) { call.ReturnInt(LocalSecondsOfDay(std::chrono::system_clock::now())); }, kWhileActive);
  Bind("ScriptGetTickCount", [](NativeCall& call) { call.ReturnInt(TickCount32()); }, kWhileActive);
}

void ScriptHost::BindHostLevelFunctions() {
  Bind("PrintServerMessage", [](NativeCall& call) { LogLine(kLogPause, std::string(call.Str(0))); }, kWhileActive);
  Bind("IsServerActive", [this](NativeCall& call) { call.ReturnBool(states_.active.Get()); }, kAlways);
  // Also while shutting down, so that "onshutdown" can start scripts.
  Bind("StartScript",
       [this](NativeCall& call) {
         if (!states_.active.Get() && !states_.shutting_down.Get()) return;
         auto kind = KindOfScriptType(call.Int(0));
         if (!kind) return;
         StartScript(*kind, call.Str(1),
                     {std::string(call.Str(2)), std::string(call.Str(3)), std::string(call.Str(4)),
                      std::string(call.Str(5)), std::string(call.Str(6))});
       },
       kAlways);
  // The sequences check the server's state themselves, and run outside the
  // host: the shutdown's erase waits for every run to leave it.
  Bind("SaveWorldState",
       [this](NativeCall&) {
         if (auto save = services().save_world_state) save();
       },
       kSequence);
  Bind("ShutDown",
       [this](NativeCall&) {
         if (auto shut_down = services().shut_down) shut_down();
       },
       kSequence);
  Bind("AddByte", [](NativeCall& call) { AppendBigEndian(call, static_cast<uint64_t>(call.Int(1)), 1); },
       kWhileActive);
  Bind("AddWord", [](NativeCall& call) { AppendBigEndian(call, static_cast<uint64_t>(call.Int(1)), 2); },
       kWhileActive);
  Bind("AddDWord", [](NativeCall& call) { AppendBigEndian(call, static_cast<uint64_t>(call.Int(1)), 4); },
       kWhileActive);
}

}  // namespace veyrune::script
