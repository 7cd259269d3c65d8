/*
 * Runs LoadMapFiles on real files in a temporary folder and checks three results together: the
 * return value or exception, the log lines, and which map is current afterwards. The files load in
 * a fixed order, and the new map replaces the current one only after all four are accepted. The
 * log and the current map are shared by the whole process, so the fixture clears both before and
 * after each test.
 */
#include <gtest/gtest.h>

#include "map_fixture.h"

namespace veyrune {
namespace {

using testing::DrainLog;
using testing::MapFolder;

class MapLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    TheLog().Clear();
    ClearCurrentMap();
    // Small tile data: the land part and one static group.
    mapmaker::MapBuilder builder(mapmaker::tiles::kGrass, 0, 32);
    builder.SetLand(3, 4, 77, -3);
    builder.AddStatic(9, 17, 2, 5);
    base_ = builder.Build();
  }
  void TearDown() override {
    TheLog().Clear();
    ClearCurrentMap();
  }

  // Builds the expected log lines, one per file. An empty end text stands for a load that was
  // announced but got no verdict.
  std::vector<std::string> Lines(const MapFolder& folder, const std::vector<std::pair<std::string, std::string>>& texts) {
    std::vector<std::string> lines;
    for (const auto& [name, end] : texts) lines.push_back("Loading " + folder.Path(name) + "..." + end);
    return lines;
  }

  mapmaker::MapFileImages base_;
};

TEST_F(MapLoad, LoadsTheFourFilesInOrderAndMakesThemCurrent) {
  MapFolder folder;
  folder.Write(base_);
  auto before = CurrentMap();
  ASSERT_TRUE(LoadMapFiles(folder.Paths()));
  EXPECT_EQ(DrainLog(), Lines(folder, {{"map0.mul", "done."},
                                       {"statics0.mul", "done."},
                                       {"tiledata.mul", "done."},
                                       {"staidx0.mul", "done."}}));
  EXPECT_NE(CurrentMap(), before);
  EXPECT_EQ(MapCell(3, 4).tile, 77);
  EXPECT_EQ(MapZ(3, 4), -3);
  EXPECT_EQ(StaticRecord(0).graphic(), 5);
  ClearCurrentMap();
  EXPECT_EQ(MapCell(3, 4).tile, 0) << "after the shutdown the map reads empty";
}

// Each file's size rule: accepted sizes load; a refused one ends the load at
// that file with "failed." and leaves the current map as it was.
TEST_F(MapLoad, SizeRules) {
  const size_t map_size = 16384 * 196;
  struct Case {
    const char* file;
    size_t size;
    bool accepted;
  };
  // The terrain must hold exactly 16384 whole blocks of 196 bytes: 195 bytes more are ignored,
  // while one less leaves 16383 blocks and 196 more make 16385. Statics and index must be whole
  // records of 11 and 12 bytes, and may be empty. Tile data needs its full land part, after which
  // an incomplete group is tolerated.
  const Case cases[] = {
      {"map0.mul", map_size, true},
      {"map0.mul", map_size + 195, true},
      {"map0.mul", map_size - 1, false},
      {"map0.mul", map_size + 196, false},
      {"map0.mul", 0, false},
      {"statics0.mul", 22, true},
      {"statics0.mul", 0, true},
      {"statics0.mul", 23, false},
      {"tiledata.mul", 428032, true},
      {"tiledata.mul", 428032 + 1188 + 1187, true},
      {"tiledata.mul", 428031, false},
      {"staidx0.mul", 36, true},
      {"staidx0.mul", 0, true},
      {"staidx0.mul", 16384 * 12 + 1, false},
  };
  const std::vector<std::string> order = {"map0.mul", "statics0.mul", "tiledata.mul", "staidx0.mul"};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " of " + std::to_string(c.size) + " bytes");
    MapFolder folder;
    folder.Write(base_);
    // The comparison goes through std::string because comparing two char pointers would compare
    // addresses, not names.
    std::string bytes = c.file == std::string("map0.mul")       ? base_.map0
                        : c.file == std::string("statics0.mul") ? base_.statics0
                        : c.file == std::string("tiledata.mul") ? base_.tiledata
                                                                : base_.staidx0;
    // Cuts the good file or pads it, so the length is the one thing that decides whether it is
    // accepted.
    bytes.resize(c.size, '\x01');
    folder.Write(c.file, bytes);
    // A fresh map object gives this case a pointer of its own, so the check at the end can tell a
    // kept map from a replaced one.
    auto previous = std::make_shared<const MapData>();
    SetCurrentMap(previous);

    EXPECT_EQ(LoadMapFiles(folder.Paths()), c.accepted);
    std::vector<std::pair<std::string, std::string>> expected;
    for (const std::string& name : order) {
      bool is_bad = name == c.file && !c.accepted;
      expected.emplace_back(name, is_bad ? "failed." : "done.");
      // The load stops at a refused file, so the files after it must not appear in the log.
      if (is_bad) break;
    }
    EXPECT_EQ(DrainLog(), Lines(folder, expected));
    EXPECT_EQ(CurrentMap() == previous, !c.accepted);
  }
}

TEST_F(MapLoad, AnUnreadableFileThrowsWithoutFailedAndKeepsTheMap) {
  MapFolder folder;
  folder.Write(base_);
  std::filesystem::remove(folder.Path("tiledata.mul"));
  auto previous = CurrentMap();
  EXPECT_THROW(LoadMapFiles(folder.Paths()), MapFileError);
  // The exception leaves the line of tiledata.mul open: it was announced, but neither "done." nor
  // "failed." follows.
  EXPECT_EQ(DrainLog(), Lines(folder, {{"map0.mul", "done."}, {"statics0.mul", "done."}, {"tiledata.mul", ""}}));
  EXPECT_EQ(CurrentMap(), previous);

  // A directory under the file's name exists but cannot be read as a file, and must raise the same
  // error as a missing one.
  std::filesystem::create_directory(folder.Path("tiledata.mul"));
  EXPECT_THROW(LoadMapFiles(folder.Paths()), MapFileError);
}

}  // namespace
}  // namespace veyrune
