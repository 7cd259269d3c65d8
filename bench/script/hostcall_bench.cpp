// What a script pays to call the host, beside Lua 5.4 calling a C function
// from the same loop, timed in the same invocation.
//
//   host      a misc script started through the script host, calling a
//             host function bound with the usual rules (it answers only
//             while the server is active, and it reaches the world, so it
//             passes the host gate on every call);
//   engine    the same program on a bare executor with the function bound
//             directly, no rules: the engine's own share;
//   empty     the same loop without the call, on a bare executor;
//   lua       `lua5.4 -e` running the same loop with math.max, a C function
//             of its standard library, in place of the host function
//             (skipped when lua5.4 is not installed).
//
// Each figure is the best of --repeat runs (default 3). The host, engine
// and lua variants end with the sum of their loop; it must be the one this
// program computes, or the exit status is 1. The goal: host / lua at 0.5
// or below.
//
// Usage: veyrune-bench-hostcalls [--calls N] [--repeat N]

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include "pascal/executor.h"
#include "script/script_host.h"
#include "server/log.h"
#include "server/state.h"
#include "support/process_clock.h"
#include "world/world.h"

namespace {

using namespace veyrune;
using bench::Clock;
using bench::Seconds;

// The host function stands in for a declared one with two numbers in and
// one out; its body is math.max's, so that both sides do the same work.
constexpr const char* kHostFunction = "PrimitiveGetObject";

int64_t Max(int64_t a, int64_t b) { return a > b ? a : b; }

std::string PascalLoop(long calls, bool with_call) {
  const std::string body = with_call ? "Acc := Acc + PrimitiveGetObject(I and 63, 7);"
                                     : "Acc := Acc + ((I and 63) or 7);";
  return "uses Basic, Vrel, PrimitiveVrel;\nvar I, Acc: Integer;\nbegin\n  Acc := 0;\n  for I := 1 to " +
         std::to_string(calls) + " do\n    " + body + "\n  PrintServerMessage(IntToStr(Acc));\nend.\n";
}

// The checksum every variant must reach.
int64_t Expected(long calls) {
  int64_t acc = 0;
  for (long i = 1; i <= calls; ++i) acc += Max(i & 63, 7);
  return acc;
}

struct BenchShard {
  std::filesystem::path home =
      std::filesystem::temp_directory_path() / ("veyrune-bench-hostcalls-" + std::to_string(getpid()));
  explicit BenchShard(long calls) {
    std::filesystem::create_directories(home / "scripts" / "misc");
    std::ofstream(home / "scripts" / "misc" / "calls.pas") << PascalLoop(calls, true);
    std::ofstream(home / "scripts" / "misc" / "empty.pas") << PascalLoop(calls, false);
  }
  ~BenchShard() { std::filesystem::remove_all(home); }
};

// A variant's best wall time and the sum its loop reached (-1: unknown).
struct Timed {
  double seconds = 1e300;
  int64_t checksum = -1;
};

double OnExecutor(const script::CompiledScript& script, const std::shared_ptr<const pascal::NativeTable>& table) {
  pascal::Executor executor(table);
  if (!executor.Load(script.program)) return -1;
  for (auto [slot, value] : script.globals.constants) executor.SetInteger(slot, value);
  const auto start = Clock::now();
  if (!executor.Run()) return -1;
  return Seconds(Clock::now() - start);
}

// Runs `lua5.4 -e CODE`; the wall time of the process and the number it prints.
Timed OnLua(long calls) {
  const std::string code = "local max = math.max local acc = 0 for i = 1, " + std::to_string(calls) +
                           " do acc = acc + max(i & 63, 7) end print(acc)";
  Timed timed;
  int out[2];
  if (pipe(out) != 0) return timed;
  const auto start = Clock::now();
  const pid_t child = fork();
  if (child == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    execlp("lua5.4", "lua5.4", "-e", code.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string text;
  char buffer[256];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  timed.seconds = Seconds(Clock::now() - start);
  if (child < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    timed.seconds = -1;
    return timed;
  }
  timed.checksum = std::strtoll(text.c_str(), nullptr, 10);
  return timed;
}

// Keeps the faster of two timings; a failed one (negative) stays failed.
void Keep(Timed& best, const Timed& t) {
  if (best.seconds < 0) return;
  if (t.seconds < 0 || t.seconds < best.seconds) best = t;
}

}  // namespace

int main(int argc, char** argv) {
  long calls = 20'000'000;
  int repeat = 3;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--calls") == 0 && i + 1 < argc) calls = std::max(1L, std::atol(argv[++i]));
    else if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) repeat = std::max(1, std::atoi(argv[++i]));
    else {
      std::fprintf(stderr, "usage: %s [--calls N] [--repeat N]\n", argv[0]);
      return 2;
    }
  }
  // The sum must fit the script's Integer.
  calls = std::min(calls, 30'000'000L);

  BenchShard shard(calls);
  ServerStates states;
  states.active.Set(true);
  World world;
  world.Create();
  script::ScriptHost host(states, world);
  auto max = [](pascal::NativeCall& call) { call.ReturnInt(Max(call.Int(0), call.Int(1))); };
  // The script hands its sum over at the end, for the checksum.
  std::atomic<int64_t> sum{-1};
  auto hand_over = [&sum](pascal::NativeCall& call) {
    sum = std::strtoll(std::string(call.Str(0)).c_str(), nullptr, 10);
  };
  host.Bind(kHostFunction, max);
  host.Bind("PrintServerMessage", hand_over, {.needs_active = false, .reaches_world = false});
  if (!host.CompileScripts(shard.home)) {
    std::fprintf(stderr, "the benchmark's scripts did not compile\n");
    return 1;
  }
  const auto catalogues = host.catalogues();
  const script::CompiledScript* calls_script = catalogues->Find(script::ScriptKind::kMisc, "calls");
  const script::CompiledScript* empty_script = catalogues->Find(script::ScriptKind::kMisc, "empty");

  // Through the host: start to end of the run, as a script's own loop sees it.
  auto host_once = [&] {
    sum = -1;
    const auto start = Clock::now();
    // Told by the run's end rather than polled: a waker on the other core
    // would take its share of the time measured.
    std::promise<void> ended;
    host.StartScript(script::ScriptKind::kMisc, "calls", {}, {.on_end = [&ended](bool) { ended.set_value(); }});
    ended.get_future().wait();
    return Timed{Seconds(Clock::now() - start), sum.load()};
  };

  auto direct = std::make_shared<pascal::NativeTable>();
  direct->Add(kHostFunction, max);
  direct->Add("PrintServerMessage", hand_over);
  auto engine_once = [&] {
    sum = -1;
    const double seconds = OnExecutor(*calls_script, direct);
    return Timed{seconds, sum.load()};
  };
  // In rounds, one run of each variant per round, so that a spell of load
  // from elsewhere on the machine falls on all of them alike.
  Timed host_run, engine, empty, lua;
  for (int r = 0; r < repeat; ++r) {
    Keep(host_run, host_once());
    Keep(engine, engine_once());
    Keep(empty, Timed{OnExecutor(*empty_script, direct), -1});  // sums something else: time only
    Keep(lua, OnLua(calls));
  }

  const int64_t expected = Expected(calls);
  const double per_call = 1e9 / static_cast<double>(calls);
  std::printf("host calls: %ld calls of a two-argument function in a script loop, best of %d\n", calls, repeat);
  std::printf("  through the script host  %8.3f s  %6.1f ns/iteration\n", host_run.seconds,
              host_run.seconds * per_call);
  std::printf("  bare executor, no rules  %8.3f s  %6.1f ns/iteration\n", engine.seconds, engine.seconds * per_call);
  std::printf("  the loop without a call  %8.3f s  %6.1f ns/iteration\n", empty.seconds, empty.seconds * per_call);
  bool failed = host_run.checksum != expected || engine.checksum != expected;
  if (lua.seconds > 0 && lua.seconds < 1e300) {
    std::printf("  lua5.4 with math.max     %8.3f s  %6.1f ns/iteration\n", lua.seconds, lua.seconds * per_call);
    std::printf("  host / lua               %8.2f     (goal: 0.5 or below)\n", host_run.seconds / lua.seconds);
    std::printf("  bare executor / lua      %8.2f\n", engine.seconds / lua.seconds);
    failed = failed || lua.checksum != expected;
  } else {
    std::printf("  lua5.4 skipped: not installed or it failed\n");
  }
  std::printf("  host / bare executor     %8.2f\n", host_run.seconds / engine.seconds);
  if (failed) {
    std::fprintf(stderr, "checksums disagree: expected %lld, host %lld, executor %lld, lua %lld\n",
                 static_cast<long long>(expected), static_cast<long long>(host_run.checksum),
                 static_cast<long long>(engine.checksum), static_cast<long long>(lua.checksum));
  }
  states.active.Set(false);
  host.StopRunsAndErase([&world] { world.Erase(); });
  TheLog().Clear();
  return failed ? 1 : 0;
}
