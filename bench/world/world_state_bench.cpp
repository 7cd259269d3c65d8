// Loads and saves a generated world of a million items and prints the
// times beside the time `wc -l` takes to read the same files, measured in
// the same run: the ratio says how far the loader is from the cost of
// merely reading the bytes once.
//
//   veyrune-world-state-bench [--players N] [--npcs N] [--items N] [--runs R] [DIR]
//
// With DIR holding data/*.ini, that world is used as it is (and saved back
// into it); otherwise a world is generated into DIR (a temporary folder when
// none is given). Console pauses are off: a start or save of the server
// adds its 10 ms per console line on top.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "server/log.h"
#include "support/process_clock.h"
#include "server/state.h"
#include "world/world_state.h"
#include "worldgen.h"

namespace {

using namespace veyrune;
using bench::Clock;
using bench::CpuSeconds;
using bench::PeakMegabytes;
using bench::Seconds;

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

uint64_t DataBytes(const std::filesystem::path& home) {
  uint64_t bytes = 0;
  for (std::string_view file : kWorldStateFiles) bytes += std::filesystem::file_size(home / file);
  return bytes;
}

double TimeWordCount(const std::filesystem::path& home) {
  std::string command = "wc -l";
  for (std::string_view file : kWorldStateFiles) command += " '" + (home / file).string() + "'";
  command += " > /dev/null";
  Clock::time_point start = Clock::now();
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "wc -l failed\n");
  return Seconds(Clock::now() - start);
}

}  // namespace

int main(int argc, char** argv) {
  WorldSize size;
  int runs = 3;
  std::filesystem::path home;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto next = [&] { return i + 1 < argc ? std::strtoul(argv[++i], nullptr, 10) : 0ul; };
    if (arg == "--players") {
      size.players = static_cast<uint32_t>(next());
    } else if (arg == "--npcs") {
      size.npcs = static_cast<uint32_t>(next());
    } else if (arg == "--items") {
      size.items = static_cast<uint32_t>(next());
    } else if (arg == "--runs") {
      runs = std::max(1, static_cast<int>(next()));
    } else {
      home = arg;
    }
  }
  bool temporary = home.empty();
  if (temporary) home = std::filesystem::temp_directory_path() / "veyrune-world-state-bench";

  TheServerStates().active.Set(true);
  static World world;
  GlobalLists lists;
  WorldStateOptions options{.log_pause = 0};
  if (!std::filesystem::exists(home / "data" / "items.ini")) {
    std::printf("generating %u players, %u NPCs, %u items into %s\n", size.players, size.npcs, size.items,
                home.c_str());
    std::filesystem::create_directories(home / "data");
    GenerateWorld(world, lists, size);
    if (!WriteWorldStateFiles(world, lists, home, options)) {
      std::fprintf(stderr, "cannot write %s\n", (home / "data").c_str());
      return 1;
    }
    world.Erase();
    TheLog().Clear();
  }
  double megabytes = DataBytes(home) / 1e6;
  std::printf("world: %.1f MB in data/*.ini\n", megabytes);
  std::printf("%-4s %9s %9s %9s %9s %9s %9s %9s %9s %9s\n", "run", "wc -l s", "load s", "load cpu", "load/wc",
              "load MB/s", "save s", "save cpu", "locked s", "save MB/s");

  std::vector<double> wc_times, load_times, save_times, held_times;
  for (int run = 0; run < runs; ++run) {
    double wc = TimeWordCount(home);

    // A start loads into an empty world; the previous run's world goes first.
    world.Erase();
    double cpu = CpuSeconds();
    Clock::time_point start = Clock::now();
    bool loaded = LoadWorldState(world, lists, home, options);
    double load = Seconds(Clock::now() - start);
    double load_cpu = CpuSeconds() - cpu;
    TheLog().Clear();
    if (!loaded) {
      std::fprintf(stderr, "the world did not load\n");
      return 1;
    }

    WorldStateSaveTimes times;
    options.times = &times;
    cpu = CpuSeconds();
    start = Clock::now();
    bool saved = static_cast<bool>(WriteWorldStateFiles(world, lists, home, options));
    double save = Seconds(Clock::now() - start);
    double save_cpu = CpuSeconds() - cpu;
    options.times = nullptr;
    TheLog().Clear();
    if (!saved) {
      std::fprintf(stderr, "the world was not saved\n");
      return 1;
    }
    double held = Seconds(times.held);
    std::printf("%-4d %9.3f %9.3f %9.3f %9.1f %9.0f %9.3f %9.3f %9.3f %9.0f\n", run + 1, wc, load, load_cpu,
                load / wc, megabytes / load, save, save_cpu, held, times.bytes / 1e6 / save);
    wc_times.push_back(wc);
    load_times.push_back(load);
    save_times.push_back(save);
    held_times.push_back(held);
  }
  std::printf("load average now: %s", [] {
    std::string text = "unknown\n";
    if (FILE* file = std::fopen("/proc/loadavg", "r")) {
      char line[128] = {};
      if (std::fgets(line, sizeof line, file)) text = line;
      std::fclose(file);
    }
    return text;
  }().c_str());
  std::printf("median: wc -l %.3f s, load %.3f s (%.1f x wc -l), save %.3f s of which locked %.3f s\n",
              Median(wc_times), Median(load_times), Median(load_times) / Median(wc_times), Median(save_times),
              Median(held_times));
  std::printf("objects: %zu players, %zu NPCs, %zu items; peak memory %.0f MB\n", world.data.PlayerCount() - 1,
              world.data.NpcCount() - 1, world.data.ItemCount() - 1, PeakMegabytes());
  world.Erase();
  if (temporary) std::filesystem::remove_all(home);
  return 0;
}
