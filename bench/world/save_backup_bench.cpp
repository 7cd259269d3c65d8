// veyrune-save-backup-bench: what keeping backups adds to a save. The same
// world is saved with backups on and with backups off, in turn, in the same
// run, and the medians are compared.
//
//   veyrune-save-backup-bench [--runs 5] [--kept 10] [--players 10050] [--npcs 100003]
//                             [--items 1000007] [--password-iterations 100] [DIR]
//
// The world is DIR's when DIR/data holds one, and is generated there
// otherwise (a temporary folder when no DIR is given, removed at the end).
// Before the timed saves, untimed saves with backups on (one at least) fill
// data/backups/ up to --kept sets, so that every timed save with backups on also removes the
// oldest one, as a server's saves do once it has run a while. The two kinds
// take turns, each kind going first in every other pair, so that a machine
// growing busier or quieter weighs on both alike. Goal: on/off at most 1.1.

#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_world.h"
#include "support/process_clock.h"
#include "world/password.h"
#include "world/save_set.h"
#include "world/world_state.h"

namespace {

using namespace veyrune;
using bench::Clock;
using bench::Seconds;
namespace fs = std::filesystem;

struct TimedSave {
  bool saved = false;
  double seconds = 0;
  double locked = 0;
};

TimedSave Save(World& world, GlobalLists& lists, const fs::path& home, unsigned backups_kept) {
  WorldStateSaveTimes times;
  WorldStateOptions options{.log_pause = 0};
  options.backups_kept = backups_kept;
  options.times = &times;
  Clock::time_point start = Clock::now();
  SaveResult saved = WriteWorldStateFiles(world, lists, home, options);
  TimedSave timed{static_cast<bool>(saved), Seconds(Clock::now() - start), Seconds(times.held)};
  TheLog().Clear();
  if (!saved) std::fprintf(stderr, "the save failed: %s\n", saved.reason.c_str());
  return timed;
}

}  // namespace

int main(int argc, char** argv) {
  WorldSize size = bench::LargeWorldSize();
  int runs = 5;
  unsigned kept = 10;
  fs::path home;
  CLI::App app{"Times saves with backups on against saves with backups off"};
  app.add_option("--runs", runs, "saves of each kind")->check(CLI::PositiveNumber);
  app.add_option("--kept", kept, "backups kept by the saves with backups on")->check(CLI::Range(1u, 1000u));
  app.add_option("--players", size.players, "players of a generated world");
  app.add_option("--npcs", size.npcs, "NPCs of a generated world");
  app.add_option("--items", size.items, "items of a generated world");
  app.add_option("--password-iterations", size.password_iterations, "iterations of a generated world's passwords")
      ->check(CLI::Range(1u, kMaxPasswordIterations));
  app.add_option("DIR", home, "folder of the world (reused when it holds one)");
  CLI11_PARSE(app, argc, argv);

  const bool temporary = home.empty();
  if (temporary) home = fs::temp_directory_path() / "veyrune-save-backup-bench";
  static World world;
  GlobalLists lists;
  if (!bench::LoadOrGenerateWorld(world, lists, home, size, WorldStateOptions{.log_pause = 0})) return 1;
  const fs::path folder = home / kWorldStateFolder;

  // A process's first save takes longer than the next ones (the memory of
  // its buffers is fresh), so one save at least goes before the timed ones.
  size_t seeded = 0;
  do {
    if (!Save(world, lists, home, kept).saved) return 1;
    ++seeded;
  } while (ListSaveSetBackups(folder).size() < kept);
  uint64_t backup_bytes = 0;
  std::vector<SaveSetBackup> backups = ListSaveSetBackups(folder);
  for (const SaveSetBackup& backup : backups) backup_bytes += backup.bytes;
  std::printf("world: %zu players, %zu NPCs, %zu items; %zu backups present (%zu untimed saves now), %.1f GB\n",
              world.data.PlayerCount() - 1, world.data.NpcCount() - 1, world.data.ItemCount() - 1, backups.size(),
              seeded, backup_bytes / 1e9);
  std::printf("%-4s %-12s %9s %9s   %-12s %9s %9s\n", "run", "first", "save s", "locked s", "second", "save s",
              "locked s");

  std::vector<double> on, off;
  for (int run = 0; run < runs; ++run) {
    const bool on_first = run % 2 == 1;
    TimedSave first = Save(world, lists, home, on_first ? kept : 0);
    TimedSave second = Save(world, lists, home, on_first ? 0 : kept);
    if (!first.saved || !second.saved) return 1;
    (on_first ? on : off).push_back(first.seconds);
    (on_first ? off : on).push_back(second.seconds);
    std::printf("%-4d %-12s %9.3f %9.3f   %-12s %9.3f %9.3f\n", run + 1, on_first ? "backups on" : "backups off",
                first.seconds, first.locked, on_first ? "backups off" : "backups on", second.seconds, second.locked);
  }
  backups = ListSaveSetBackups(folder);
  double on_median = bench::Median(on);
  double off_median = bench::Median(off);
  std::printf("median: backups on (%u kept, %zu present now) %.3f s, backups off %.3f s, on/off %.3f (goal at most 1.1)\n",
              kept, backups.size(), on_median, off_median, on_median / off_median);
  std::printf("load average now: %s\n", bench::LoadAverage().c_str());
  world.Erase();
  if (temporary) fs::remove_all(home);
  return 0;
}
