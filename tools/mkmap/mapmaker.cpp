/*
 * Builds a small tile world in memory and turns it into the bytes of four binary map files.
 * MapBuilder collects land, statics and tile data; Build lays them out as images, and
 * WriteMapFiles puts those on disk. The demo world starts from the demo tile data and adds its
 * landscape on top. Build only reads the builder, so more can be placed afterwards and built
 * again.
 */
#include "mapmaker.h"

#include <stdexcept>

#include "ini/ini.h"

namespace veyrune::mapmaker {

namespace {

// The map is 128 x 128 blocks of 8 x 8 tiles, hence 1024 tiles a side and 16384 blocks.
constexpr int kSize = 1024;
constexpr size_t kBlocks = 16384;

void CheckTile(int x, int y) {
  if (x < 0 || y < 0 || x >= kSize || y >= kSize) throw std::out_of_range("map maker: tile outside the map");
}

// Blocks are numbered down each column before the next one: tile (555, 585) lies in column 69, row
// 73, so its block is 69 x 128 + 73 = 8905.
size_t BlockOf(int x, int y) { return size_t(x / 8) * 128 + size_t(y / 8); }

// Writes the low byte first whatever the host's byte order: 0x1234 becomes 34 12.
void PutU16(std::string& out, uint16_t v) {
  out += char(v & 0xFF);
  out += char(v >> 8);
}

void PutU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += char((v >> (8 * i)) & 0xFF);
}

// A name field of the tile data: zero-padded, cut to its width.
void PutName(std::string& out, std::string_view name, size_t width) {
  // The field always takes exactly width bytes, which keeps the records at a fixed size. A name
  // that fills it has no zero at its end.
  std::string field(width, '\0');
  field.replace(0, std::min(name.size(), width), name.substr(0, width));
  out += field;
}

}  // namespace

// The number of static tiles is rounded up to a multiple of 32, because Build writes whole groups
// of 32 and would leave out a remainder: 1000 becomes 1024.
MapBuilder::MapBuilder(uint16_t land_tile, int8_t land_z, uint32_t static_tile_ids)
    : land_tile_(size_t(kSize) * kSize, land_tile),
      land_z_(size_t(kSize) * kSize, land_z),
      block_statics_(kBlocks),
      land_tiles_(16384),
      static_tiles_((static_tile_ids + 31) / 32 * 32) {}

void MapBuilder::SetLand(int x, int y, uint16_t tile, int8_t z) {
  CheckTile(x, y);
  land_tile_[size_t(x) * kSize + y] = tile;
  land_z_[size_t(x) * kSize + y] = z;
}

void MapBuilder::SetLandZ(int x, int y, int8_t z) {
  CheckTile(x, y);
  land_z_[size_t(x) * kSize + y] = z;
}

// Statics are kept per block with their place inside it, in the order they were added, which is
// also their order in the file. Several may share a tile; none replaces another.
void MapBuilder::AddStatic(int x, int y, int8_t z, uint16_t graphic) {
  CheckTile(x, y);
  block_statics_[BlockOf(x, y)].push_back({graphic, uint8_t(x % 8), uint8_t(y % 8), z});
}

void MapBuilder::SetLandTile(uint16_t id, uint32_t flags, std::string_view name) {
  if (id >= land_tiles_.size()) throw std::out_of_range("map maker: land tile ID beyond the tile data");
  land_tiles_[id] = {flags, std::string(name)};
}

void MapBuilder::SetStaticTile(uint16_t id, uint32_t flags, uint8_t height, uint8_t layer, std::string_view name) {
  if (id >= static_tiles_.size()) throw std::out_of_range("map maker: static tile ID beyond the tile data");
  static_tiles_[id] = {flags, height, layer, std::string(name)};
}

MapFileImages MapBuilder::Build() const {
  MapFileImages images;

  // A block takes 196 bytes: a header of 4 and 64 cells of 3 (tile ID and height).
  images.map0.reserve(kBlocks * 196);
  for (size_t block = 0; block < kBlocks; ++block) {
    int bx = int(block / 128) * 8;
    int by = int(block % 128) * 8;
    PutU32(images.map0, 0);
    for (int cell = 0; cell < 64; ++cell) {
      // Cells run along x first, unlike the blocks: cell 10 is the tile 2 to the east and 1 down
      // in y from the block's corner.
      size_t tile = size_t(bx + cell % 8) * kSize + size_t(by + cell / 8);
      PutU16(images.map0, land_tile_[tile]);
      images.map0 += char(land_z_[tile]);
    }
  }

  images.staidx0.reserve(kBlocks * 12);
  for (size_t block = 0; block < kBlocks; ++block) {
    const auto& statics = block_statics_[block];
    // An empty block needs a mark of its own, since offset 0 is the valid place of the first block
    // that has statics.
    if (statics.empty()) {
      PutU32(images.staidx0, 0xFFFFFFFF);
      PutU32(images.staidx0, 0);
    } else {
      // The offset is the size of the statics so far, so it must be taken before this block's
      // records are appended. Each record has 11 bytes: three statics give a length of 33.
      PutU32(images.staidx0, uint32_t(images.statics0.size()));
      PutU32(images.staidx0, uint32_t(statics.size() * 11));
      for (const Static& s : statics) {
        PutU32(images.statics0, 0);
        PutU16(images.statics0, s.graphic);
        images.statics0 += char(s.x_offset);
        images.statics0 += char(s.y_offset);
        images.statics0 += char(s.z);
        PutU16(images.statics0, 0);
      }
    }
    PutU32(images.staidx0, 0);
  }

  // A land record has 26 bytes (4 + 2 + 20), so a group with its header has 836.
  for (size_t group = 0; group < land_tiles_.size() / 32; ++group) {
    PutU32(images.tiledata, 0);
    for (size_t i = 0; i < 32; ++i) {
      const LandTile& tile = land_tiles_[group * 32 + i];
      PutU32(images.tiledata, tile.flags);
      PutU16(images.tiledata, 0);  // texture
      PutName(images.tiledata, tile.name, 20);
    }
  }
  // Static tiles follow the 512 land groups directly, from byte 512 x 836 = 428032. A record has
  // 37 bytes and a group 1188; the numbers beside the fields below are offsets within the record.
  for (size_t group = 0; group < static_tiles_.size() / 32; ++group) {
    PutU32(images.tiledata, 0);
    for (size_t i = 0; i < 32; ++i) {
      const StaticTile& tile = static_tiles_[group * 32 + i];
      PutU32(images.tiledata, tile.flags);
      images.tiledata += char(0);           // 4: weight
      images.tiledata += char(tile.layer);  // 5: layer
      images.tiledata.append(10, '\0');     // 6 to 15
      images.tiledata += char(tile.height);  // 16: height
      PutName(images.tiledata, tile.name, 20);
    }
  }
  return images;
}

MapBuilder MakeDemoTiles() {
  using namespace tiles;
  constexpr uint32_t kImpassable = 0x40;
  constexpr uint32_t kWearable = 0x400000;
  MapBuilder map;
  map.SetLandTile(kGrass, 0, "grass");
  map.SetLandTile(kDirt, 0, "dirt");
  map.SetLandTile(kWater, kImpassable, "water");
  map.SetLandTile(kRock, kImpassable, "rock");

  map.SetStaticTile(kStoneWall, kImpassable, 20, 0, "stone wall");
  map.SetStaticTile(kStonePillar, kImpassable, 20, 0, "stone pillar");
  map.SetStaticTile(kWoodenFloor, 0, 0, 0, "wooden floor");
  map.SetStaticTile(kStoneStep, 0, 5, 0, "stone step");
  map.SetStaticTile(kCrate, 0, 5, 0, "crate");
  map.SetStaticTile(kLowFence, kImpassable, 3, 0, "low fence");
  map.SetStaticTile(kTree, kImpassable, 20, 0, "tree");

  map.SetStaticTile(kDoorClosed, kImpassable, 20, 0, "wooden door");
  map.SetStaticTile(kDoorOpen, kImpassable, 20, 0, "wooden door");
  map.SetStaticTile(kBackpack, kWearable, 3, 9, "backpack");
  map.SetStaticTile(kGold, 0, 0, 0, "gold coin");
  map.SetStaticTile(kSpellbook, 0, 1, 0, "spellbook");
  map.SetStaticTile(kSword, kWearable, 1, 1, "sword");
  map.SetStaticTile(kShield, kWearable, 1, 2, "shield");
  map.SetStaticTile(kPlateChest, kWearable, 1, 13, "plate chest");
  map.SetStaticTile(kPants, kWearable, 1, 4, "pants");
  map.SetStaticTile(kScroll, 0, 0, 0, "scroll");
  map.SetStaticTile(kCorpse, 0, 2, 0, "corpse");
  return map;
}

MapBuilder MakeDemoWorld() {
  using namespace tiles;
  MapBuilder map = MakeDemoTiles();

  // Lake north of the start: x 544..567, y 568..575, no statics.
  for (int x = 544; x <= 567; ++x) {
    for (int y = 568; y <= 575; ++y) map.SetLand(x, y, kWater, 0);
  }

  // Hill east of the start, block x 560..567, y 576..583, no statics: a ramp
  // rising by 5 per tile on rows 576..579, a plateau at 6 on rows 580..583.
  for (int x = 560; x <= 567; ++x) {
    // Height depends on x alone: 5 at x 560 up to 40 at x 567, well within an int8_t.
    for (int y = 576; y <= 579; ++y) map.SetLand(x, y, kDirt, int8_t((x - 559) * 5));
    for (int y = 580; y <= 583; ++y) map.SetLand(x, y, kDirt, 6);
  }

  // Rocks west of the start, in a block without statics.
  for (int y = 578; y <= 580; ++y) map.SetLand(551, y, kRock, 0);

  // House south of the start: stone walls around x 553..558, y 585..590, the
  // doorway at (555, 585), a wooden floor inside and in the doorway.
  for (int x = 553; x <= 558; ++x) {
    for (int y = 585; y <= 590; ++y) {
      bool wall = x == 553 || x == 558 || y == 585 || y == 590;
      // The doorway is tested before the wall, because y 585 makes it part of the wall as well.
      if (x == 555 && y == 585) {
        map.AddStatic(x, y, 0, kWoodenFloor);
      } else if (wall) {
        map.AddStatic(x, y, 0, kStoneWall);
      } else {
        map.AddStatic(x, y, 0, kWoodenFloor);
      }
    }
  }

  // Stairs east of the house, block x 560..567, y 584..591: three steps up
  // along row 586 and a platform on top.
  map.AddStatic(561, 586, 0, kStoneStep);
  // Each step is 5 high and starts where the one before ends, so the tops lie at 5, 10 and 15. The
  // platform also starts at 10, which puts its top level with the third step.
  map.AddStatic(562, 586, 5, kStoneStep);
  map.AddStatic(563, 586, 10, kStoneStep);
  for (int x = 564; x <= 566; ++x) {
    for (int y = 585; y <= 587; ++y) map.AddStatic(x, y, 10, kStoneStep);
  }
  map.AddStatic(561, 589, 0, kCrate);
  map.AddStatic(563, 589, 0, kLowFence);

  // Pillars and a tree west of the house, block x 544..551, y 584..591.
  for (int x : {546, 548, 550}) map.AddStatic(x, 586, 0, kStonePillar);
  map.AddStatic(546, 589, 0, kTree);
  return map;
}

void WriteMapFiles(const MapFileImages& images, const std::filesystem::path& dir) {
  // An existing folder is no error here, and missing parent folders are created too.
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) throw std::runtime_error("Cannot create " + dir.string() + ": " + error.message());
  ReplaceFileContent(dir / "map0.mul", images.map0);
  ReplaceFileContent(dir / "staidx0.mul", images.staidx0);
  ReplaceFileContent(dir / "statics0.mul", images.statics0);
  ReplaceFileContent(dir / "tiledata.mul", images.tiledata);
}

}  // namespace veyrune::mapmaker
