#include "rules/terrain.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "map/map_files.h"
#include "map/map_fixture.h"
#include "mapmaker.h"
#include "rules_world.h"
#include "script/bindings/script_probe.h"

namespace veyrune::rules {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
namespace tiles = mapmaker::tiles;

// Lines of sight run east along the rows y = 500, 502, ... from x 500 to 510,
// past what stands at x 505 (flat grass at 0 elsewhere):
//   500 a stone wall (height 20) at 0      502 a stone wall on the end tile
//   506 a crate (height 5) at 0            514 a stone wall at 0
//   516 land at 10
// and (509, 521) holds a stone wall and a wooden floor at 0 and a crate at
// 5, with water on (501, 520).
const std::shared_ptr<const MapData>& SightMap() {
  // Built on the first call and kept for the rest of the process; the data is const, so sharing it
  // between tests is harmless to their independence.
  static const std::shared_ptr<const MapData> map = [] {
    mapmaker::MapBuilder builder = mapmaker::MakeDemoTiles();
    builder.AddStatic(505, 500, 0, tiles::kStoneWall);
    builder.AddStatic(505, 502, 0, tiles::kStoneWall);
    builder.AddStatic(505, 506, 0, tiles::kCrate);
    builder.AddStatic(505, 514, 0, tiles::kStoneWall);
    builder.SetLandZ(505, 516, 10);
    // The crate at 5 is added between the two statics at 0, so a query at height 0 has to pick by
    // height and still give the wall before the floor.
    builder.AddStatic(509, 521, 0, tiles::kStoneWall);
    builder.AddStatic(509, 521, 5, tiles::kCrate);
    builder.AddStatic(509, 521, 0, tiles::kWoodenFloor);
    builder.SetLand(501, 520, tiles::kWater, 0);
    return veyrune::testing::MapFrom(builder.Build());
  }();
  return map;
}

class TerrainTest : public testing::RulesWorldTest {
 protected:
  // Runs after the base class has created the world; the destructor clears the map before the base
  // erases that world.
  TerrainTest() { SetCurrentMap(SightMap()); }
  ~TerrainTest() override { ClearCurrentMap(); }
};

// The message of the range error a query throws; empty when it throws none.
std::string RangeErrorOf(const std::function<void()>& query) {
  // Catches the range error alone; an exception of another type escapes and fails the test instead
  // of being mistaken for "no error".
  try {
    query();
  } catch (const MapRangeError& error) {
    return error.what();
  }
  return {};
}

TEST_F(TerrainTest, ALineOfSightIsBlockedByGroundStaticsAndItemsButNotByCharacters) {
  const uint32_t door = AddGroundItem(505, 508, 0);
  data().ItemAt(door)->SetGraphic(tiles::kDoorClosed);  // height 20
  const uint32_t coin = AddGroundItem(505, 510, 0);
  data().ItemAt(coin)->SetGraphic(tiles::kGold);  // height 0
  // Both characters stand at height 5, exactly on the line tested along row 512, so a clear result
  // shows that they are passed over.
  AddNpc(505, 512, 5);
  AddPlayer(507, 512, 5);

  // The fields follow the argument order of CheckLOS: both x values, then both y values, then both
  // heights, not one point after the other.
  struct Case {
    const char* what;
    uint16_t x1, x2, y1, y2;
    int8_t z1, z2;
    bool clear;
  };
  // The end tile is not tested but the start tile is: from 500 to a wall on 505 is clear, from 505
  // back to 500 is blocked. When start and end are the same tile the line is clear even inside a
  // wall.
  for (const Case c : {
           // An obstacle blocks from its base up to and including its top. The crate, 0 to 5,
           // stops a line at 5 but not at 6; the wall, 0 to 20, lets one pass at 21. The rising
           // line from 0 to 40 is at 20 halfway, at x 505, so the wall still stops it. A flat item
           // blocks only its own height.
           Case{"open ground", 500, 510, 504, 504, 0, 0, true},
           Case{"a wall between", 500, 510, 500, 500, 5, 5, false},
           Case{"a wall on the end tile", 500, 505, 502, 502, 5, 5, true},
           Case{"a point of the wall's own tile", 505, 505, 500, 500, 5, 5, true},
           Case{"a wall, seen back from its own tile", 505, 500, 500, 500, 5, 5, false},
           Case{"from below the ground", 500, 510, 504, 504, -5, -5, false},
           Case{"the top of a crate", 500, 510, 506, 506, 5, 5, false},
           Case{"just over a crate", 500, 510, 506, 506, 6, 6, true},
           Case{"over a wall", 500, 510, 514, 514, 21, 21, true},
           Case{"up over a wall, through it", 500, 510, 514, 514, 0, 40, false},
           Case{"land higher than the line", 500, 510, 516, 516, 5, 5, false},
           Case{"an item between", 500, 510, 508, 508, 5, 5, false},
           Case{"above a flat item", 500, 510, 510, 510, 5, 5, true},
           Case{"at the height of a flat item", 500, 510, 510, 510, 0, 0, false},
           Case{"an NPC and a player between", 500, 510, 512, 512, 5, 5, true},
       }) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(CheckLOS(c.x1, c.x2, c.y1, c.y2, c.z1, c.z2), c.clear);
  }
}

TEST_F(TerrainTest, TheTileAndItsStaticsAreReadAtOneHeight) {
  EXPECT_EQ(GetTileGraphic(501, 520), tiles::kWater);
  EXPECT_EQ(GetTileGraphic(0, 0), tiles::kGrass);
  EXPECT_THAT(GetStaticsGraphics(509, 521, 0), ElementsAre(tiles::kStoneWall, tiles::kWoodenFloor));
  EXPECT_THAT(GetStaticsGraphics(509, 521, 5), ElementsAre(tiles::kCrate));
  // Height 3 lies within the wall's 0 to 20, yet nothing is returned: a static is matched by the
  // height it stands at, not by the space it fills.
  EXPECT_THAT(GetStaticsGraphics(509, 521, 3), IsEmpty());
  EXPECT_THAT(GetStaticsGraphics(508, 521, 0), IsEmpty());  // the same block, another tile
  EXPECT_THAT(GetStaticsGraphics(0, 0, 0), IsEmpty());      // a block without statics
}

// The map has 1024 tiles each way, so 1023 is the last valid coordinate and 1024 the first
// refused.
TEST_F(TerrainTest, CoordinatesOffTheMapRaiseTheRangeError) {
  struct Case {
    const char* what;
    std::function<void()> query;
  };
  // Off-map values are tried in either x and in y. The row with both ends at 2000 shows that a
  // line of a single point is checked as well.
  for (const Case& c : {
           Case{"CheckLOS, first x", [] { CheckLOS(1024, 10, 10, 10, 0, 0); }},
           Case{"CheckLOS, second x", [] { CheckLOS(10, 1024, 10, 10, 0, 0); }},
           Case{"CheckLOS, first y", [] { CheckLOS(10, 10, 65535, 10, 0, 0); }},
           Case{"CheckLOS, both ends off the map", [] { CheckLOS(2000, 2000, 10, 10, 0, 0); }},
           Case{"GetTileGraphic, x", [] { GetTileGraphic(1024, 0); }},
           Case{"GetTileGraphic, y", [] { GetTileGraphic(0, 1024); }},
           Case{"GetStaticsGraphics", [] { GetStaticsGraphics(509, 1024, 0); }},
       }) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(RangeErrorOf(c.query), "The given coordinates are out of range!");
  }
  // The far corner itself must raise nothing; the answer to the query is not looked at.
  EXPECT_EQ(RangeErrorOf([] { CheckLOS(1023, 1023, 1023, 1023, 0, 0); }), "");
}

TEST_F(TerrainTest, NothingIsAskedWhileTheServerIsInactive) {
  // The queries below would find open ground, water and two statics on an active server, so false,
  // 0 and an empty list come from the inactive state.
  SetActive(false);
  EXPECT_FALSE(CheckLOS(500, 500, 504, 504, 0, 0));
  EXPECT_EQ(GetTileGraphic(501, 520), 0);
  EXPECT_THAT(GetStaticsGraphics(509, 521, 0), IsEmpty());
  // Even a coordinate off the map raises no error here, which shows that the server's state is
  // tested before the range.
  EXPECT_EQ(RangeErrorOf([] { GetTileGraphic(1024, 0); }), "");
}

// --- In scripts ---------------------------------------------------------------------

class TerrainScriptTest : public script::testing::ScriptProbeTest {
 protected:
  // This fixture does not derive from TerrainTest, so it has to install and clear the map itself.
  TerrainScriptTest() { SetCurrentMap(SightMap()); }
  ~TerrainScriptTest() override { ClearCurrentMap(); }
};

// The first line printed joins the count, the second static and the land tile: two statics stand
// at height 0 and index 1 is the wooden floor. The word "sight" appears only if both line of sight
// calls answer as they do in the direct test.
TEST_F(TerrainScriptTest, AScriptReadsTheMap) {
  EXPECT_THAT(Run("var graphics: TArrayOfWord;",
                  "graphics := GetStaticsGraphics(509, 521, 0);\r\n"
                  "PrintServerMessage(IntToStr(Length(graphics)) + ' ' + IntToStr(graphics[1]) + ' ' +\r\n"
                  "  IntToStr(GetTileGraphic(501, 520)));\r\n"
                  "if CheckLOS(500, 505, 502, 502, 5, 5) and not CheckLOS(500, 510, 500, 500, 5, 5) then\r\n"
                  "  PrintServerMessage('sight');"),
              ElementsAre("2 " + std::to_string(tiles::kWoodenFloor) + " " + std::to_string(tiles::kWater), "sight"));
}

TEST_F(TerrainScriptTest, CoordinatesOffTheMapEndTheScriptWithTheRangeError) {
  for (const char* call :
       {"CheckLOS(0, 1024, 0, 0, 0, 0)", "GetTileGraphic(1024, 0)", "Length(GetStaticsGraphics(0, 4000, 0))"}) {
    SCOPED_TRACE(call);
    const std::vector<std::string> lines =
        Run("", std::string("PrintServerMessage(IntToStr(Ord(") + call + ")));\r\nPrintServerMessage('went on');");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_THAT(lines[0], StartsWith("A script runtime error occured: [Runtime error] (4:"));
    EXPECT_THAT(lines[0], HasSubstr("The given coordinates are out of range! (probe (Miscellaneous))"));
    // The call stands on the body's first line, the file's fourth.
    EXPECT_THAT(lines[1], StartsWith("Script error at " + (shard_.home() / "scripts/misc/probe.pas").string() + ":4:"));
  }
}

}  // namespace
}  // namespace veyrune::rules
