// Costs of the world model's hot paths: one field access through a record's
// lock, and adding and removing objects, with one and two threads.
//
// Each group has a reference in the same run to read the figures against:
// the same access guarded by a std::mutex, and a bare vector append.

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/state.h"
#include "world/world.h"

namespace veyrune {
namespace {

// A fresh world for each run of a benchmark, so that no run inherits the
// grown tables and maps of the one before. Made by the first thread before
// the threads start together, and used only inside the timed loop.
World* run_world = nullptr;

void StartRun(benchmark::State& state) {
  if (state.thread_index() != 0) return;
  TheServerStates().active.Set(true);
  run_world = new World;
  run_world->Create();
}

void EndRun(benchmark::State& state) {
  if (state.thread_index() != 0) return;
  delete run_world;
  run_world = nullptr;
}

// --- Field access ------------------------------------------------------------

struct MutexGuardedItem {
  mutable std::mutex lock;
  uint16_t amount = 0;
};

void BM_ReferenceMutexRead(benchmark::State& state) {
  static MutexGuardedItem item;
  for (auto _ : state) {
    std::lock_guard guard(item.lock);
    benchmark::DoNotOptimize(item.amount);
  }
}
BENCHMARK(BM_ReferenceMutexRead)->Threads(1)->Threads(2);

void BM_RecordGet(benchmark::State& state) {
  static titem item;
  for (auto _ : state) benchmark::DoNotOptimize(item.Amount());
}
BENCHMARK(BM_RecordGet)->Threads(1)->Threads(2);

void BM_RecordSet(benchmark::State& state) {
  static titem item;
  uint16_t value = 0;
  for (auto _ : state) item.SetAmount(++value);
}
BENCHMARK(BM_RecordSet)->Threads(1)->Threads(2);

void BM_RecordGetString(benchmark::State& state) {
  static tplayer player;
  if (state.thread_index() == 0) player.SetName("Lord of the Northern Marches");
  for (auto _ : state) benchmark::DoNotOptimize(player.Name());
}
BENCHMARK(BM_RecordGetString)->Threads(1);

void BM_BusyAcquireRelease(benchmark::State& state) {
  auto item = std::make_shared<titem>();
  for (auto _ : state) {
    BusyGuard guard(item, ItemBusy::ContentsBusy);
  }
}
BENCHMARK(BM_BusyAcquireRelease);

// --- Adding and removing --------------------------------------------------------

void BM_ReferenceVectorAppend(benchmark::State& state) {
  std::vector<std::shared_ptr<titem>> table;
  for (auto _ : state) {
    table.push_back(std::make_shared<titem>());
    if (table.size() == 100000) table.clear();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReferenceVectorAppend);

// Add an item and remove it again: the table stays small, the counter
// stays low and every removal shrinks the table.
void BM_AddRemove(benchmark::State& state) {
  StartRun(state);
  for (auto _ : state) {
    Added<titem> item = run_world->data.AddItem();
    run_world->data.RemoveItem(item.index);
  }
  state.SetItemsProcessed(state.iterations());
  EndRun(state);
}
BENCHMARK(BM_AddRemove)->Threads(1)->Threads(2)->UseRealTime();

// Fill a table with 100 000 items with grid entries, then remove them all,
// oldest first (the table keeps its length until the last one goes, as
// tables do: later rounds append after the empty entries of earlier ones).
void BM_AddThenRemoveMany(benchmark::State& state) {
  StartRun(state);
  const int per_thread = static_cast<int>(state.range(0)) / state.threads();
  for (auto _ : state) {
    std::vector<uint32_t> mine;
    mine.reserve(per_thread);
    for (int i = 0; i < per_thread; ++i) {
      World& world = *run_world;
      Added<titem> item = world.data.AddItem();
      item.record->SetX(i % 1024);
      item.record->SetY(i / 1024 % 1024);
      world.grids.items.GridAdd(item.index, item.record->X(), item.record->Y());
      mine.push_back(item.index);
    }
    for (uint32_t index : mine) run_world->data.RemoveItem(index);
  }
  state.SetItemsProcessed(state.iterations() * per_thread);
  EndRun(state);
}
BENCHMARK(BM_AddThenRemoveMany)->Arg(100000)->Threads(1)->Threads(2)->UseRealTime()->Unit(benchmark::kMillisecond);

// A million items lying in the world, as a large shard holds them: the
// time to add them and the heap each one costs (record, table entry, two
// map entries, grid cell), measured against the heap before the run.
void BM_MillionItems(benchmark::State& state) {
  constexpr int kItems = 1000000;
  for (auto _ : state) {
    state.PauseTiming();
    auto world = std::make_unique<World>();
    world->Create();
    const size_t heap_before = mallinfo2().uordblks;
    state.ResumeTiming();
    for (int i = 0; i < kItems; ++i) {
      Added<titem> item = world->data.AddItem();
      item.record->SetX(i % 1024);
      item.record->SetY(i / 1024 % 1024);
      world->grids.items.GridAdd(item.index, item.record->X(), item.record->Y());
    }
    state.PauseTiming();
    state.counters["heap_bytes_per_item"] =
        static_cast<double>(mallinfo2().uordblks - heap_before) / kItems;
    world.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_MillionItems)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace veyrune

// The server is always multi-threaded, and glibc's mutex drops its atomic
// instructions while a process has one thread only: an idle second thread
// keeps the reference honest.
int main(int argc, char** argv) {
  std::promise<void> finish;
  std::thread idle([done = finish.get_future()] { done.wait(); });
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  finish.set_value();
  idle.join();
  return 0;
}
