#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ini/ini.h"
#include "server/log.h"
#include "server/program_directory.h"
#include "server/state.h"
#include "support/memory_console.h"
#include "support/temp_dir.h"
#include "world/world_state.h"

namespace veyrune::testing {

// A program directory with a data folder, a world and global lists of the
// test's own, and the server marked active so that lookups answer.
class WorldStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TheLog().Clear();
    TheServerStates().active.Set(true);
    std::filesystem::create_directory(home.path() / "data");
    world->Create();
  }
  void TearDown() override {
    TheServerStates().active.Set(false);
    TheLog().Clear();
  }

  std::filesystem::path DataFile(std::string_view file) const { return home.path() / "data" / file; }
  void Write(std::string_view file, const std::string& text) {
    std::ofstream(DataFile(file), std::ios::binary) << text;
  }
  std::string Read(std::string_view file) const {
    std::filesystem::path path = DataFile(file);
    return std::filesystem::exists(path) ? ReadWholeFile(path) : std::string("<missing>");
  }
  // The five files as they stand on disk, by name.
  std::map<std::string, std::string> Snapshot() const {
    std::map<std::string, std::string> files;
    for (std::string_view name : kWorldStateFiles) files[std::string(name)] = Read(name.substr(5));
    return files;
  }

  // The names in the data folder, sorted (backups/ among them when kept).
  std::vector<std::string> DataFolder() const { return SortedNames(home.path() / "data"); }

  bool Load() { return LoadWorldState(*world, lists, home.path(), fast); }
  bool Save() { return static_cast<bool>(WriteWorldStateFiles(*world, lists, home.path(), fast)); }

  // The console lines logged so far (and the queue emptied).
  static std::vector<std::string> Lines() {
    MemoryConsole console;
    while (!TheLog().QueuesEmpty()) TheLog().FlushCycle(console);
    return console.Lines();
  }
  std::string Loading(std::string_view file) const {
    return "Loading " + ProgramDirectoryText(home.path()) + "data/" + std::string(file) + "...";
  }
  std::string Saving(std::string_view file) const {
    return "Saving " + ProgramDirectoryText(home.path()) + "data/" + std::string(file) + "...";
  }

  // Everything in the world is gone: what a failed load must leave.
  void ExpectEmptyWorld() const {
    EXPECT_EQ(world->data.PlayerCount(), 1u);
    EXPECT_EQ(world->data.NpcCount(), 1u);
    EXPECT_EQ(world->data.ItemCount(), 1u);
    EXPECT_EQ(world->data.IdCounter(), 0u);
    EXPECT_EQ(world->data.ObjectTypeMap().Size(), 0u);
    EXPECT_EQ(world->data.PlayerIdMap().Size(), 0u);
    EXPECT_EQ(world->data.ItemIdMap().Size(), 0u);
    EXPECT_EQ(world->grids.players.EntryCount() + world->grids.npcs.EntryCount() + world->grids.items.EntryCount(),
              0u);
    EXPECT_TRUE(lists.gprops.Snapshot().empty());
    EXPECT_TRUE(lists.bbposts.Snapshot().empty());
  }

  TempDir home;
  std::unique_ptr<World> world = std::make_unique<World>();
  GlobalLists lists;
  // No console pauses, and cheap hashing for passwords found in plain text.
  WorldStateOptions fast{.log_pause = 0, .password_iterations = 1000};
};

}  // namespace veyrune::testing
