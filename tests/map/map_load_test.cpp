#include <gtest/gtest.h>

#include <functional>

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
// that file with "failed: " and what is wrong with its size, and leaves the
// current map as it was.
TEST_F(MapLoad, SizeRules) {
  const size_t map_size = 16384 * 196;
  struct Case {
    const char* file;
    size_t size;
    const char* problem;  // nullptr: accepted
  };
  const char* const kMap = "the map is 16384 blocks of 196 bytes (3211264 bytes)";
  const std::string too_short = std::string("3211263 bytes is too short: ") + kMap;
  const std::string too_long = std::string("3211460 bytes is too long: ") + kMap;
  const std::string empty_map = std::string("the file is empty: ") + kMap;
  const Case cases[] = {
      {"map0.mul", map_size, nullptr},
      {"map0.mul", map_size + 195, nullptr},
      {"map0.mul", map_size - 1, too_short.c_str()},
      {"map0.mul", map_size + 196, too_long.c_str()},
      {"map0.mul", 0, empty_map.c_str()},
      {"statics0.mul", 22, nullptr},
      {"statics0.mul", 0, nullptr},
      {"statics0.mul", 23, "23 bytes is not a whole number of 11-byte records"},
      {"tiledata.mul", 428032, nullptr},
      {"tiledata.mul", 428032 + 1188 + 1187, nullptr},
      {"tiledata.mul", 428031, "428031 bytes is too short: the tile data begins with 428032 bytes of land tiles"},
      {"tiledata.mul", 0, "the file is empty: the tile data begins with 428032 bytes of land tiles"},
      {"staidx0.mul", 36, nullptr},
      {"staidx0.mul", 0, nullptr},
      {"staidx0.mul", 16384 * 12 + 1, "196609 bytes is not a whole number of 12-byte records"},
  };
  const std::vector<std::string> order = {"map0.mul", "statics0.mul", "tiledata.mul", "staidx0.mul"};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " of " + std::to_string(c.size) + " bytes");
    MapFolder folder;
    folder.Write(base_);
    std::string bytes = c.file == std::string("map0.mul")       ? base_.map0
                        : c.file == std::string("statics0.mul") ? base_.statics0
                        : c.file == std::string("tiledata.mul") ? base_.tiledata
                                                                : base_.staidx0;
    bytes.resize(c.size, '\x01');
    folder.Write(c.file, bytes);
    auto previous = std::make_shared<const MapData>();
    SetCurrentMap(previous);

    const bool accepted = c.problem == nullptr;
    EXPECT_EQ(LoadMapFiles(folder.Paths()), accepted);
    std::vector<std::pair<std::string, std::string>> expected;
    for (const std::string& name : order) {
      bool is_bad = name == c.file && !accepted;
      expected.emplace_back(name, is_bad ? "failed: " + std::string(c.problem) + "." : "done.");
      if (is_bad) break;
    }
    EXPECT_EQ(DrainLog(), Lines(folder, expected));
    EXPECT_EQ(CurrentMap() == previous, !accepted);
  }
}

// A file that cannot be read ends the start through its error path, which
// logs the error's words: the path and the system's reason.
TEST_F(MapLoad, AnUnreadableFileThrowsItsReasonWithoutFailedAndKeepsTheMap) {
  MapFolder folder;
  folder.Write(base_);
  std::filesystem::remove(folder.Path("tiledata.mul"));
  auto previous = CurrentMap();
  struct Case {
    const char* what;
    std::function<void()> make;
    std::string error;
  };
  const Case cases[] = {
      {"missing", [] {}, "Cannot read " + folder.Path("tiledata.mul") + ": No such file or directory"},
      {"a folder", [&] { std::filesystem::create_directory(folder.Path("tiledata.mul")); },
       "Cannot read " + folder.Path("tiledata.mul") + ": Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    try {
      LoadMapFiles(folder.Paths());
      ADD_FAILURE() << "no MapFileError";
    } catch (const MapFileError& e) {
      EXPECT_EQ(e.what(), c.error);
    }
    EXPECT_EQ(DrainLog(), Lines(folder, {{"map0.mul", "done."}, {"statics0.mul", "done."}, {"tiledata.mul", ""}}));
    EXPECT_EQ(CurrentMap(), previous);
  }
}

}  // namespace
}  // namespace veyrune
