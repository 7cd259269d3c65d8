#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "server/log.h"
#include "server/steps.h"
#include "world/global_lists.h"
#include "world/password.h"
#include "world/world.h"

namespace veyrune {

// The five world state files, relative to the program directory, in the
// order they are loaded and saved.
inline constexpr std::array<std::string_view, 5> kWorldStateFiles = {
    "data/players.ini", "data/npcs.ini", "data/items.ini", "data/gprops.ini", "data/bbposts.ini"};
// The folder they live in, and their names within it.
inline constexpr std::string_view kWorldStateFolder = "data";
inline constexpr std::array<std::string_view, 5> kWorldStateFileNames = {"players.ini", "npcs.ini", "items.ini",
                                                                         "gprops.ini", "bbposts.ini"};

// How long the parts of a save took.
struct WorldStateSaveTimes {
  std::chrono::steady_clock::duration held{};     // the world's locks held: contents built
  std::chrono::steady_clock::duration written{};  // files replaced on disk
  size_t bytes = 0;                               // all five files together
};

struct WorldStateOptions {
  // The pause after each console line (the console's own pace).
  uint32_t log_pause = kLogPause;
  // Called with each file's path and complete new content right before the
  // file's new content is written; what it throws fails the save at that
  // file as a write error would. Tests use it to stop a save between files
  // and inside one.
  std::function<void(const std::filesystem::path& file, std::string_view content)> before_replace;
  // Earlier saves kept in data/backups/ (0: none, and none removed).
  unsigned backups_kept = 0;
  // Called after each change on disk of the set's replacement, numbered
  // from 1 (see world/save_set.h): tests end the process there.
  std::function<void(int step)> after_replace_step;
  // Filled by a save that gets as far as writing.
  WorldStateSaveTimes* times = nullptr;
  // Iterations for a password found in plain text (see world/password.h);
  // only tests and fuzzing, which hash thousands of them, ask for fewer.
  uint32_t password_iterations = kPasswordIterations;
};

// Loads the five files of `home`/data into an empty world (World::Create),
// after finishing or undoing a save that a crash interrupted (with a line
// saying which),
// replacing the global lists, with the console lines of a start: the line
// "No world files in <dir>data/: a new world begins." when none of the five
// is there, then one "Loading <dir>data/<file>..." line per file followed
// by "done.", or by "failed: <reason>." (a malformed section name, a list
// count that cannot be held, a containment that loops, a file that cannot
// be read), or the lines "Maximum ID capacity reached!" and "...failed."
// for an ID beyond 28 bits.
//
// A failed load leaves the world empty and the lists cleared: nothing
// half-loaded survives it. Plain-text passwords are turned into their stored
// form here. Two sections that lead to one ID give one object: the later
// section's entry stays empty.
bool LoadWorldState(World& world, GlobalLists& lists, const std::filesystem::path& home,
                    const WorldStateOptions& options = {});

// Writes the five files. Takes and holds the ID counter lock, the three
// table locks, the GProp lock and the BB post lock (in that order) while it
// builds every file's content in memory, releases them, and then writes the
// files one after the other beside the old ones, each with a "Saving
// <dir>data/<file>..." line followed by "done.", and replaces the old five
// by the new five as one set (world/save_set.h), keeping the old set as a
// backup when asked to.
//
// On a failure it returns the reason with the failing line left open for
// the caller's "failed."; all five files keep their previous content on
// disk, and the world in memory is as it was.
SaveResult WriteWorldStateFiles(World& world, GlobalLists& lists, const std::filesystem::path& home,
                                const WorldStateOptions& options = {});

// The start sequence's loading step and the save sequence's writing step
// over the running server's world and lists.
LoadStep WorldStateLoadStep(std::filesystem::path home);
std::function<SaveResult(const SaveSettings&)> WorldStateWriteStep(std::filesystem::path home);
// The backups kept in `home`/data/backups, oldest first.
std::vector<BackupEntry> WorldStateBackups(const std::filesystem::path& home);

}  // namespace veyrune
