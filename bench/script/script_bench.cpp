// Script run costs, each figure beside a reference from the same invocation:
//
//   starts    runs of a trivial script started and ended per second, beside
//             bare threads created and ended per second (the floor of one
//             thread per run) and the engine's own part of a run (executor,
//             load, globals, main block) on one thread;
//   sleepers  the CPU used by N NPC runs looping on ScriptSleep(100), beside
//             N bare threads sleeping 100 ms in a loop, with the kernel's
//             default timer slack and with the runs' 2 ms.
//
// Usage: veyrune-bench-script [starts] [sleepers] [--runs N] [--npcs N] [--seconds S]

#include <pthread.h>
#include <sys/prctl.h>
#include <sys/resource.h>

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
    std::ofstream(home / "scripts" / "npc" / "sleeper.pas")
        << "uses Basic, Vrel, PrimitiveVrel;\nbegin\n  while True do ScriptSleep(100);\nend.\n";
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
    for (auto [slot, value] : trivial->globals.constants) executor.SetInteger(slot, value);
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
  std::printf("  script runs started and ended   %10.0f /s   (goal: over 20000 /s)\n", host_runs);
  std::printf("  bare threads, 512 KiB stacks     %10.0f /s   (runs reach %.2f of it)\n", bare_small,
              host_runs / bare_small);
  std::printf("  bare threads, default stacks     %10.0f /s\n", bare_default);
  std::printf("  engine part of a run, one thread %10.0f /s\n", engine);
}

// CPU cores used by `count` bare threads sleeping 100 ms in a loop, with
// the given timer slack (0: the kernel's default).
double BareSleepersCores(int count, unsigned long slack_ns, double seconds) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  threads.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    threads.emplace_back([&stop, slack_ns] {
      if (slack_ns != 0) prctl(PR_SET_TIMERSLACK, slack_ns, 0, 0, 0);
      while (!stop.load(std::memory_order_relaxed)) std::this_thread::sleep_for(std::chrono::milliseconds(100));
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

void Sleepers(script::ScriptHost& host, World& world, int npcs, double seconds) {
  const double bare_default = BareSleepersCores(npcs, 0, seconds);
  const double bare_slack = BareSleepersCores(npcs, 2'000'000, seconds);

  for (int i = 0; i < npcs; ++i) world.data.AddNpc().record->SetScriptName("sleeper");
  host.StartNpcScripts();
  while (host.RegisteredRuns() != static_cast<size_t>(npcs)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const double cpu = CpuSeconds();
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double run_cores = (CpuSeconds() - cpu) / Seconds(Clock::now() - start);

  std::printf("sleepers: %d NPC runs looping on ScriptSleep(100), %.0f s measured\n", npcs, seconds);
  std::printf("  script runs                         %.3f cores   (goal: under 0.5)\n", run_cores);
  std::printf("  bare threads, default timer slack   %.3f cores   (runs cost %.2f times it)\n", bare_default,
              run_cores / bare_default);
  std::printf("  bare threads, 2 ms timer slack      %.3f cores   (runs cost %.2f times it)\n", bare_slack,
              run_cores / bare_slack);
}

}  // namespace

int main(int argc, char** argv) {
  bool starts = false, sleepers = false;
  int runs = 20000, npcs = 5000;
  double seconds = 5;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "starts") == 0) starts = true;
    else if (std::strcmp(argv[i], "sleepers") == 0) sleepers = true;
    else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) runs = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "--npcs") == 0 && i + 1 < argc) npcs = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) seconds = std::atof(argv[++i]);
    else {
      std::fprintf(stderr, "usage: %s [starts] [sleepers] [--runs N] [--npcs N] [--seconds S]\n", argv[0]);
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
  if (sleepers) Sleepers(host, world, npcs, seconds);
  states.active.Set(false);
  host.StopRunsAndErase([&world] { world.Erase(); });
  // The compile step's lines are not the figures.
  TheLog().Clear();
  return 0;
}
