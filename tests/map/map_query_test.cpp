/*
 * Checks the queries of MapData on maps built in memory: land cells, static records, the index
 * that ties them to blocks, tile data and the surface height. Images come from MapBuilder, and
 * some tests then overwrite or cut their bytes to reach states the builder does not produce. Two
 * kinds of bad input are kept apart: coordinates and record numbers out of range raise
 * MapRangeError, while data that is merely absent reads as empty or zero. Damaged index records
 * are accepted when the map is made and raise their error at the query.
 */
#include <gtest/gtest.h>

#include "map_fixture.h"

namespace veyrune {
namespace {

using mapmaker::MapBuilder;
using testing::MapFrom;

// Returns the message of the range error that f raises, so a test can tell a bad coordinate from a
// bad index. Any other exception passes through and fails the test.
template <typename F>
std::string ErrorOf(F&& f) {
  try {
    f();
  } catch (const MapRangeError& e) {
    return e.what();
  }
  return "no error";
}

TEST(MapQueries, CellsAndRangeErrors) {
  MapBuilder builder(mapmaker::tiles::kGrass, 0, 32);
  builder.SetLand(1023, 1023, 0x1234, -7);
  builder.SetLand(9, 17, 0x0203, 44);
  auto images = builder.Build();
  // (1023, 1023) is cell 63 of block 16383: the last three bytes of the file.
  ASSERT_EQ(images.map0.substr(16383 * 196 + 4 + 63 * 3), std::string("\x34\x12\xF9", 3));
  auto map = MapFrom(images);
  ASSERT_TRUE(map);

  EXPECT_EQ(map->MapCell(1023, 1023).tile, 0x1234);
  EXPECT_EQ(map->MapCell(1023, 1023).z, -7);
  EXPECT_EQ(map->MapCell(9, 17).tile, 0x0203);
  EXPECT_EQ(map->MapZ(9, 17), 44);
  EXPECT_EQ(map->MapCell(0, 0).tile, mapmaker::tiles::kGrass);
  // Blocks are numbered column by column, 128 to a column: x 9 is block column 1 and y 17 is block
  // row 2, which gives 1 * 128 + 2 = 130.
  EXPECT_EQ(MapData::StaticBlockNumber(9, 17), 130);
  EXPECT_EQ(MapData::StaticBlockNumber(1023, 1023), 16383);

  // Each axis needs its own check. For (0, 1024) the block formula gives 128, an existing block,
  // so a test of the block number alone would answer with the wrong cell.
  const std::pair<int, int> outside[] = {{1024, 0}, {0, 1024}, {-1, 0}, {0, -1}, {65535, 65535}};
  for (const auto& spot : outside) {
    const int x = spot.first;
    const int y = spot.second;
    SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
    EXPECT_EQ(ErrorOf([&] { map->MapCell(x, y); }), kCoordinatesOutOfRange);
    EXPECT_EQ(ErrorOf([&] { map->MapZ(x, y); }), kCoordinatesOutOfRange);
    EXPECT_EQ(ErrorOf([&] { map->StaticIndexEntry(x, y); }), kCoordinatesOutOfRange);
    EXPECT_EQ(ErrorOf([&] { map->SurfaceZ(x, y, 0); }), kCoordinatesOutOfRange);
  }
  // Nothing loaded: the same range errors, flat empty land otherwise.
  MapData empty;
  // The coordinates are checked even when there is no data behind them.
  EXPECT_EQ(ErrorOf([&] { empty.MapCell(1024, 0); }), kCoordinatesOutOfRange);
  EXPECT_EQ(empty.MapCell(5, 5).tile, 0);
  EXPECT_FALSE(empty.StaticIndexEntry(5, 5).HasStatics());
}

TEST(MapQueries, StaticRecordsAndTheirIndex) {
  auto images = MapBuilder(mapmaker::tiles::kGrass, 0, 32).Build();
  // Two records by hand, both in block 130 (tiles 8..15, 16..23).
  images.statics0 = std::string("\0\0\0\0\x05\x00\x01\x01\xFE\0\0", 11) + std::string("\0\0\0\0\x06\x01\x07\x00\x0A\0\0", 11);
  // Puts start 0, length 22 and extra 42 into the index record of block 130; 22 bytes are the two
  // records of 11. The explicit lengths of these strings keep the zero bytes inside them.
  images.staidx0.replace(130 * 12, 12, std::string("\x00\x00\x00\x00\x16\x00\x00\x00\x2A\x00\x00\x00", 12));
  auto map = MapFrom(images);
  ASSERT_TRUE(map);
  ASSERT_EQ(map->StaticRecordCount(), 2u);
  EXPECT_EQ(map->StaticRecord(0).graphic(), 5);
  EXPECT_EQ(map->StaticRecord(0).z(), -2);
  EXPECT_EQ(map->StaticRecord(1).graphic(), 0x0106);
  EXPECT_EQ(map->StaticRecord(1).x_offset(), 7);
  EXPECT_EQ(ErrorOf([&] { map->StaticRecord(2); }), kIndexOutOfRange);
  // The largest 32-bit number must be refused as it is, before a multiplication by the record size
  // could wrap it to a small offset.
  EXPECT_EQ(ErrorOf([&] { map->StaticRecord(0xFFFFFFFF); }), kIndexOutOfRange);

  StaticIndexEntryData entry = map->StaticIndexEntry(9, 17);
  EXPECT_EQ(entry.start, 0u);
  EXPECT_EQ(entry.length, 22u);
  EXPECT_EQ(entry.extra, 42u);
  // Any tile of the block finds the same records: (15, 23) is its far corner, while the index was
  // read at (9, 17).
  EXPECT_EQ(map->StaticsOfBlock(15, 23).size(), 2u);
  EXPECT_FALSE(map->StaticIndexEntry(0, 0).HasStatics());
}

TEST(MapQueries, AMissingIndexRecordIsABlockWithoutStatics) {
  MapBuilder builder(mapmaker::tiles::kGrass, 3, 32);
  builder.AddStatic(0, 0, 0, 1);
  builder.AddStatic(40, 0, 0, 1);  // block 640
  auto images = builder.Build();
  // The static of block 640 stays in the statics data, but no index record leads to it any more.
  images.staidx0.resize(3 * 12);  // index records of blocks 0 to 2 only
  auto map = MapFrom(images);
  ASSERT_TRUE(map);
  EXPECT_TRUE(map->StaticIndexEntry(0, 0).HasStatics());
  StaticIndexEntryData missing = map->StaticIndexEntry(40, 0);
  EXPECT_EQ(missing.start, kNoStatics);
  EXPECT_EQ(missing.length, 0u);
  EXPECT_EQ(map->SurfaceZ(40, 0, 0), 3);
  EXPECT_TRUE(map->StaticsOfBlock(1023, 1023).empty());
}

TEST(MapQueries, TileDataBeyondTheLoadedDataReadsAsZeros) {
  MapBuilder builder(mapmaker::tiles::kGrass, 0, 32);
  builder.SetLandTile(16383, 0x40, "last land");
  builder.SetStaticTile(31, 0x400040, 9, 13, "last static");
  auto images = builder.Build();
  auto map = MapFrom(images);
  ASSERT_TRUE(map);
  EXPECT_TRUE(map->LandTileData(16383).impassable());
  EXPECT_EQ(map->StaticTileCount(), 32u);
  // Tile 31 is the last of the 32 loaded static tiles, so this reads the very end of the data; the
  // loop below starts at 32, the first one past it.
  StaticTileEntry last = map->StaticTileData(31);
  EXPECT_TRUE(last.impassable());
  EXPECT_TRUE(last.wearable());
  EXPECT_EQ(last.layer(), 13);
  EXPECT_EQ(last.height(), 9);
  EXPECT_EQ(last.flags(), 0x400040u);

  const std::array<uint8_t, kLandTileBytes> zero_land{};
  const std::array<uint8_t, kStaticTileBytes> zero_static{};
  // Tile numbers are 16 bits wide, so numbers beyond the 16384 land tiles can be asked for and
  // must read as zeros instead of raising an error.
  for (uint16_t id : {uint16_t(16384), uint16_t(40000), uint16_t(65535)}) EXPECT_EQ(map->LandTileData(id).bytes, zero_land);
  for (uint16_t id : {uint16_t(32), uint16_t(65535)}) EXPECT_EQ(map->StaticTileData(id).bytes, zero_static);

  // A tile data file of exactly the land part has no static entries at all.
  images.tiledata.resize(kLandTileDataBytes);
  auto land_only = MapFrom(images);
  ASSERT_TRUE(land_only);
  EXPECT_EQ(land_only->StaticTileCount(), 0u);
  EXPECT_EQ(land_only->StaticTileData(0).bytes, zero_static);
  EXPECT_TRUE(land_only->LandTileData(16383).impassable());
}

TEST(MapQueries, SurfaceZ) {
  constexpr uint16_t kLow = 1;    // height 5
  constexpr uint16_t kTall = 2;   // height 20
  constexpr uint16_t kHigh = 3;   // height 10
  MapBuilder builder(mapmaker::tiles::kGrass, 0, 32);
  builder.SetStaticTile(kLow, 0, 5, 0, "low");
  builder.SetStaticTile(kTall, 0x40, 20, 0, "tall");
  builder.SetStaticTile(kHigh, 0, 10, 0, "high");
  builder.AddStatic(100, 100, 0, kLow);   // the plain case
  builder.AddStatic(101, 100, 0, kTall);  // another tile of the same block
  builder.AddStatic(200, 200, 0, kLow);   // tops 5, 8 and 30 on one tile
  builder.AddStatic(200, 200, 3, kLow);
  builder.AddStatic(200, 200, 10, kTall);
  builder.SetLandZ(300, 300, 7);          // a static below the land
  builder.AddStatic(300, 300, -10, kLow);
  builder.AddStatic(400, 400, 120, kHigh);  // top 130 wraps to -126
  auto map = MapFrom(builder.Build());
  ASSERT_TRUE(map);

  struct Case {
    int x, y;
    int8_t z;
    int8_t surface;
  };
  // The answer is the highest of the land and the static tops at most 9 above z. Top 5 counts from
  // -4 but not from -5. On the tile with tops 5, 8 and 30, z 0 gives 8 and z 21 just reaches 30.
  // The top of 130 is compared before it wraps: from 127 it is reached and comes back as -126,
  // from 0 it is too high and the land answers.
  const Case cases[] = {
      {100, 100, 0, 5},    {100, 100, -10, 0}, {100, 100, -4, 5}, {100, 100, -5, 0},
      {101, 101, 0, 0},    {200, 200, 0, 8},   {200, 200, 21, 30}, {200, 200, 127, 30},
      {300, 300, 0, 7},    {400, 400, 127, -126}, {400, 400, 0, 0}, {5, 5, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(map->SurfaceZ(c.x, c.y, c.z), c.surface) << c.x << "," << c.y << " from z " << int(c.z);
  }
}

TEST(MapQueries, AnIndexPointingBeyondTheStaticsRaisesTheIndexError) {
  auto images = MapBuilder(mapmaker::tiles::kGrass, 0, 32).Build();
  images.statics0 = std::string(11, '\0');
  images.staidx0.replace(0, 8, std::string("\x00\x00\x00\x00\xFF\xFF\xFF\xFF", 8));  // block 0: a huge length
  // The start lies 16 below the top of the 32-bit range and the length is one record, so the start
  // alone is what points outside the 11 bytes of statics.
  images.staidx0.replace(12, 8, std::string("\xF0\xFF\xFF\xFF\x0B\x00\x00\x00", 8));  // block 1: far start
  auto map = MapFrom(images);
  ASSERT_TRUE(map);
  EXPECT_EQ(ErrorOf([&] { map->SurfaceZ(0, 0, 0); }), kIndexOutOfRange);
  // Tile (0, 8) is in block 1, the one with the far start.
  EXPECT_EQ(ErrorOf([&] { map->SurfaceZ(0, 8, 0); }), kIndexOutOfRange);
  EXPECT_EQ(ErrorOf([&] { map->StaticsOfBlock(0, 8); }), kIndexOutOfRange);
}

}  // namespace
}  // namespace veyrune
