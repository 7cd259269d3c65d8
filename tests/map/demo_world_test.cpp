// The demo world as tools/mkmap/README.md describes it: walking tests of the
// server rely on these places, so they are checked here against the terrain
// rule of a step.
#include <gtest/gtest.h>

#include <optional>

#include "map_fixture.h"

namespace veyrune {
namespace {

using namespace mapmaker::tiles;

struct Spot {
  int x, y;
};

// The terrain part of a step from `from` (standing at z) to `to`: the new Z,
// or nullopt when the terrain refuses it.
std::optional<int8_t> TerrainStep(const MapData& map, Spot from, int8_t z, Spot to) {
  // The surface is looked up from the height the walker stands at, so the same target tile can
  // give a different new Z for a different z.
  int8_t new_z = map.SurfaceZ(to.x, to.y, z);
  // The index entry covers a block of 8 by 8 tiles, not one tile. One static anywhere in the
  // target's block therefore switches off the two land checks below, even for a bare tile.
  if (!map.StaticIndexEntry(to.x, to.y).HasStatics()) {
    // The climb is measured from the land under `from`, not from z. From land 0 to 5 gives -5 and
    // passes, 0 to 6 gives -6 and is refused; a drop such as 40 to 0 gives 40 and passes at any
    // depth.
    if (map.MapZ(from.x, from.y) - new_z < -5) return std::nullopt;
    if (map.LandTileData(map.MapCell(to.x, to.y).tile).impassable()) return std::nullopt;
    return new_z;
  }
  // The list holds the statics of the whole block, hence the tile test. An impassable static
  // blocks when its base is at the new Z; one whose top is the new Z, like the crate with base 0
  // and top 5, can be stood on.
  for (const StaticRecordData& s : map.StaticsOfBlock(to.x, to.y)) {
    if (s.IsOnTile(to.x, to.y) && s.z() == new_z && map.StaticTileData(s.graphic()).impassable()) return std::nullopt;
  }
  return new_z;
}

// Builds the demo world once for the whole suite. The tests share it through a pointer to const,
// so none of them can change what the next one sees.
class DemoWorld : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { map_ = testing::MapFrom(mapmaker::MakeDemoWorld().Build()); }
  static void TearDownTestSuite() { map_.reset(); }
  static std::shared_ptr<const MapData> map_;
};
std::shared_ptr<const MapData> DemoWorld::map_;

TEST_F(DemoWorld, FilesHaveTheClientSizes) {
  auto images = mapmaker::MakeDemoWorld().Build();
  EXPECT_EQ(images.map0.size(), 16384u * 196);
  EXPECT_EQ(images.staidx0.size(), 16384u * 12);
  EXPECT_EQ(images.statics0.size() % 11, 0u);
  // The static part is 512 groups of 32 tiles at 1188 bytes each, after the 428032 bytes of land.
  EXPECT_EQ(images.tiledata.size(), 428032u + 512 * 1188);
  ASSERT_TRUE(map_);
}

TEST_F(DemoWorld, StartTileIsFlatGrassWithoutStatics) {
  EXPECT_EQ(map_->MapCell(554, 576).tile, kGrass);
  EXPECT_EQ(map_->MapZ(554, 576), 0);
  // The block of tiles 552 to 559 by 576 to 583 has no statics, so steps that end in it follow the
  // land rules of TerrainStep.
  EXPECT_FALSE(map_->StaticIndexEntry(554, 576).HasStatics());
  EXPECT_EQ(map_->SurfaceZ(554, 576, 0), 0);
}

TEST_F(DemoWorld, StepsAroundTheStart) {
  struct Case {
    const char* what;
    Spot from;
    int8_t z;
    Spot to;
    std::optional<int8_t> result;
  };
  // The ramp and cliff cases sit on both sides of the climb limit of 5. From row 584 on, the
  // targets near the house lie in the next block down, where statics decide and the land checks no
  // longer apply.
  const Case cases[] = {
      {"south of the start", {554, 576}, 0, {554, 577}, 0},
      {"into the lake", {554, 576}, 0, {554, 575}, std::nullopt},
      {"onto the ramp, 5 up", {559, 577}, 0, {560, 577}, 5},
      {"up the ramp", {560, 577}, 5, {561, 577}, 10},
      {"down from the ramp's top", {567, 577}, 40, {568, 577}, 0},
      {"onto the cliff, 6 up", {559, 581}, 0, {560, 581}, std::nullopt},
      {"into the rocks", {552, 579}, 0, {551, 579}, std::nullopt},
      {"beside the rocks", {552, 577}, 0, {551, 577}, 0},
      {"into the house's block", {555, 583}, 0, {555, 584}, 0},
      {"through the doorway", {555, 584}, 0, {555, 585}, 0},
      {"into the house", {555, 585}, 0, {555, 586}, 0},
      {"into the north wall", {554, 584}, 0, {554, 585}, std::nullopt},
      {"into the east wall from inside", {557, 588}, 0, {558, 588}, std::nullopt},
      {"first step", {560, 586}, 0, {561, 586}, 5},
      {"second step", {561, 586}, 5, {562, 586}, 10},
      {"third step", {562, 586}, 10, {563, 586}, 15},
      {"onto the platform", {563, 586}, 15, {564, 586}, 15},
      {"onto the crate", {561, 588}, 0, {561, 589}, 5},
      {"onto the low fence", {562, 589}, 0, {563, 589}, 3},
      {"into a pillar", {546, 585}, 0, {546, 586}, std::nullopt},
      {"between the pillars", {547, 585}, 0, {547, 586}, 0},
      {"into the tree", {546, 588}, 0, {546, 589}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TerrainStep(*map_, c.from, c.z, c.to), c.result) << c.what;
  }
}

TEST_F(DemoWorld, SurfaceOfTheCrateWithItsHeightOfFive) {
  EXPECT_EQ(map_->SurfaceZ(561, 589, 0), 5);
  // From -10 the crate's top at 5 is 15 higher and out of reach, so the land at 0 is the answer.
  EXPECT_EQ(map_->SurfaceZ(561, 589, -10), 0);
  EXPECT_EQ(map_->StaticTileData(kCrate).height(), 5);
}

TEST_F(DemoWorld, ItemGraphicsHaveTheirTileData) {
  struct Case {
    uint16_t graphic;
    bool wearable;
    uint8_t layer;
    uint8_t height;
  };
  const Case cases[] = {
      {kBackpack, true, 9, 3}, {kSword, true, 1, 1},  {kShield, true, 2, 1},   {kPants, true, 4, 1},
      {kPlateChest, true, 13, 1}, {kDoorClosed, false, 0, 20}, {kGold, false, 0, 0}, {kCorpse, false, 0, 2},
  };
  for (const Case& c : cases) {
    StaticTileEntry entry = map_->StaticTileData(c.graphic);
    EXPECT_EQ(entry.wearable(), c.wearable) << c.graphic;
    EXPECT_EQ(entry.layer(), c.layer) << c.graphic;
    EXPECT_EQ(entry.height(), c.height) << c.graphic;
  }
}

}  // namespace
}  // namespace veyrune
