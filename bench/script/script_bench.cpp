// Script run costs, each figure beside a reference from the same invocation:
//
//   starts    runs of a trivial script started and ended per second, beside
//             bare threads created and ended per second (what one thread per
//             run would cost) and the engine's own part of a run (executor,
//             load, globals, main block) on one thread;
//   sleepers  the CPU (cores: process CPU time over wall time) and resident
//             memory of N NPC runs looping on ScriptSleep(P), beside the
//             engine's own part of the same number of wake-ups (a step of a
//             suspended run on one thread, with no scheduling) and, where
//             the machine can hold them, N bare threads sleeping P ms in a
//             loop. By default 5000 runs on ScriptSleep(100), then 100000
//             on ScriptSleep(1000).
//
// Usage: veyrune-bench-script [starts] [sleepers] [--runs N] [--npcs N] [--sleep MS] [--seconds S]

#include <pthread.h>
#include <sys/prctl.h>
#include <sys/resource.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "pascal/executor.h"
#include "support/process_clock.h"
#include "script/script_host.h"
#include "server/log.h"
#include "server/state.h"
#include "world/world.h"

namespace {

using namespace veyrune;
using bench::Clock;
using bench::CpuSeconds;
using bench::Seconds;

// A shard folder with the benchmark's scripts, removed at the end.
struct BenchShard {
  std::filesystem::path home = std::filesystem::temp_directory_path() / ("veyrune-bench-script-" + std::to_string(getpid()));
  BenchShard() {
    std::filesystem::create_directories(home / "scripts" / "misc");
    std::filesystem::create_directories(home / "scripts" / "npc");
    std::ofstream(home / "scripts" / "misc" / "trivial.pas") << "uses Basic, Vrel, PrimitiveVrel;\nbegin end.\n";
    for (int period : {100, 1000}) {
      std::ofstream(home / "scripts" / "npc" / ("sleeper" + std::to_string(period) + ".pas"))
          << "uses Basic, Vrel, PrimitiveVrel;\nbegin\n  while True do ScriptSleep(" << period << ");\nend.\n";
    }
  }
  ~BenchShard() { std::filesystem::remove_all(home); }
};

// Bare threads with the run threads' attributes, created and ended.
double BareThreadsPerSecond(int count, size_t stack) {
  std::atomic<int> live{0};
  auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    if (stack != 0) pthread_attr_setstacksize(&attributes, stack);
    live.fetch_add(1);
    pthread_t thread;
    if (pthread_create(
            &thread, &attributes,
            [](void* p) -> void* {
              static_cast<std::atomic<int>*>(p)->fetch_sub(1);
              return nullptr;
            },
            &live) != 0) {
      live.fetch_sub(1);
    }
    pthread_attr_destroy(&attributes);
  }
  while (live.load() != 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
  return count / Seconds(Clock::now() - start);
}

void Starts(script::ScriptHost& host, int runs) {
  // The engine's part alone: what a run costs besides its thread.
  const script::CompiledScript* trivial = host.catalogues()->Find(script::ScriptKind::kMisc, "trivial");
  auto table = std::make_shared<pascal::NativeTable>();
  auto start = Clock::now();
  for (int i = 0; i < runs; ++i) {
    pascal::Executor executor(table, pascal::ExecutorLimits{1u << 17, 20000});
    executor.Load(trivial->program);
    executor.SetIntegers(trivial->globals.preset);
    for (const auto& slot : trivial->globals.parameters) executor.SetString(*slot, "1");
    executor.Run();
  }
  const double engine = runs / Seconds(Clock::now() - start);

  const double bare_small = BareThreadsPerSecond(runs, 512 * 1024);
  const double bare_default = BareThreadsPerSecond(runs, 0);

  start = Clock::now();
  for (int i = 0; i < runs; ++i) host.StartScript(script::ScriptKind::kMisc, "trivial", {"1"});
  while (host.LiveRuns() != 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
  const double host_runs = runs / Seconds(Clock::now() - start);

  std::printf("starts: %d runs of a trivial script\n", runs);
  std::printf("  script runs started and ended   %10.0f /s   (goal: over 200000 /s; %.2f of the engine part)\n",
              host_runs, host_runs / engine);
  std::printf("  bare threads, 512 KiB stacks     %10.0f /s   (runs reach %.2f of it)\n", bare_small,
              host_runs / bare_small);
  std::printf("  bare threads, default stacks     %10.0f /s\n", bare_default);
  std::printf("  engine part of a run, one thread %10.0f /s\n", engine);
}

// The process's resident memory now, in megabytes.
double ResidentMegabytes() {
  long pages = 0, resident = 0;
  if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
  }
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// CPU cores used by `count` bare threads sleeping `period_ms` in a loop,
// with the 2 ms timer slack the script host's timer has.
double BareSleepersCores(int count, int period_ms, double seconds) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  threads.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    threads.emplace_back([&stop, period_ms] {
      prctl(PR_SET_TIMERSLACK, 2'000'000UL, 0, 0, 0);
      while (!stop.load(std::memory_order_relaxed)) std::this_thread::sleep_for(std::chrono::milliseconds(period_ms));
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const double cpu = CpuSeconds();
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double cores = (CpuSeconds() - cpu) / Seconds(Clock::now() - start);
  stop = true;
  for (auto& thread : threads) thread.join();
  return cores;
}

// CPU cores the engine alone needs for `count` wake-ups every `period_ms`:
// the cost of one step of a suspended sleeper (resume, one pass of its loop,
// suspend again) on one thread, times the wake-ups per second.
double EngineStepsCores(script::ScriptHost& host, const std::string& name, int count, int period_ms) {
  const script::CompiledScript* sleeper = host.catalogues()->Find(script::ScriptKind::kNpc, name);
  auto table = std::make_shared<pascal::NativeTable>();
  table->Add("ScriptSleep", [](pascal::NativeCall& call) { call.executor().SuspendAfterCall(); });
  pascal::Executor executor(table, pascal::ExecutorLimits{1u << 17, 20000});
  executor.Load(sleeper->program);
  for (auto [slot, value] : sleeper->globals.constants) executor.SetInteger(slot, value);
  executor.Start();
  constexpr int kSteps = 2'000'000;
  const double cpu = CpuSeconds();
  for (int i = 0; i < kSteps; ++i) executor.Resume();
  const double per_step = (CpuSeconds() - cpu) / kSteps;
  executor.Stop();
  executor.Resume();
  return per_step * count * (1000.0 / period_ms);
}

void Sleepers(script::ScriptHost& host, World& world, int npcs, int period_ms, double seconds) {
  const std::string name = "sleeper" + std::to_string(period_ms);
  const double engine = EngineStepsCores(host, name, npcs, period_ms);
  // Bare threads only where the machine holds that many without trouble.
  const double bare = npcs <= 10000 ? BareSleepersCores(npcs, period_ms, seconds) : 0;

  const double resident_before = ResidentMegabytes();
  const auto start_runs = Clock::now();
  for (int i = 0; i < npcs; ++i) world.data.AddNpc().record->SetScriptName(name);
  host.StartNpcScripts();
  while (host.SuspendedRuns() < static_cast<size_t>(npcs) * 9 / 10) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const double started = Seconds(Clock::now() - start_runs);
  std::this_thread::sleep_for(std::chrono::milliseconds(2 * period_ms));
  const double cpu = CpuSeconds();
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double run_cores = (CpuSeconds() - cpu) / Seconds(Clock::now() - start);
  const double resident = ResidentMegabytes();
  const double goal_cores = period_ms >= 1000 ? 0.5 : 0.1;

  std::printf("sleepers: %d NPC runs looping on ScriptSleep(%d), %.0f s measured (%.1f s to start them)\n", npcs,
              period_ms, seconds, started);
  std::printf("  script runs                         %.3f cores   (goal: at most %.1f)\n", run_cores, goal_cores);
  std::printf("  engine part of the wake-ups         %.3f cores   (runs cost %.2f times it)\n", engine,
              run_cores / engine);
  if (bare > 0) {
    std::printf("  bare threads, 2 ms timer slack      %.3f cores   (runs cost %.2f times it)\n", bare,
                run_cores / bare);
  }
  std::printf("  resident memory of the runs         %.0f MB, %.1f KB a run   (process: %.0f MB; goal: at most 2048)\n",
              resident - resident_before, (resident - resident_before) * 1024.0 / npcs, resident);
}

}  // namespace

int main(int argc, char** argv) {
  bool starts = false, sleepers = false;
  int runs = 20000, npcs = 0, period = 0;
  double seconds = 5;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "starts") == 0) starts = true;
    else if (std::strcmp(argv[i], "sleepers") == 0) sleepers = true;
    else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) runs = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "--npcs") == 0 && i + 1 < argc) npcs = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "--sleep") == 0 && i + 1 < argc) period = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) seconds = std::atof(argv[++i]);
    else {
      std::fprintf(stderr, "usage: %s [starts] [sleepers] [--runs N] [--npcs N] [--sleep MS] [--seconds S]\n", argv[0]);
      return 2;
    }
  }
  if (!starts && !sleepers) starts = sleepers = true;

  BenchShard shard;
  ServerStates states;
  states.active.Set(true);
  World world;
  world.Create();
  script::ScriptHost host(states, world);
  if (!host.CompileScripts(shard.home)) {
    std::fprintf(stderr, "the benchmark's scripts did not compile\n");
    return 1;
  }
  if (starts) Starts(host, runs);
  if (sleepers) {
    std::vector<std::pair<int, int>> configurations{{5000, 100}, {100000, 1000}};
    if (npcs > 0 || period > 0) configurations = {{npcs > 0 ? npcs : 5000, period > 0 ? period : 100}};
    for (auto [count, sleep] : configurations) {
      Sleepers(host, world, count, sleep, seconds);
      host.StopRunsAndErase([&world] { world.Erase(); });
      world.Create();
      if (!host.CompileScripts(shard.home)) return 1;
    }
  }
  states.active.Set(false);
  host.StopRunsAndErase([&world] { world.Erase(); });
  // The compile step's lines are not the figures.
  TheLog().Clear();
  return 0;
}
