#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// Builds the four client map files (map0.mul, staidx0.mul, statics0.mul,
// tiledata.mul) of a synthetic 1024 x 1024 world, for the demo shard and for
// tests that need a map. See tools/mkmap/README.md for the demo world.

namespace veyrune::mapmaker {

// The bytes of the four files.
struct MapFileImages {
  std::string map0;
  std::string staidx0;
  std::string statics0;
  std::string tiledata;
};

// Tile IDs of the demo world; the README lists them with their flags.
namespace tiles {
// Land tiles.
inline constexpr uint16_t kGrass = 3;
inline constexpr uint16_t kDirt = 113;
inline constexpr uint16_t kWater = 168;  // impassable
inline constexpr uint16_t kRock = 556;   // impassable
// Statics.
inline constexpr uint16_t kStoneWall = 6;       // impassable, height 20
inline constexpr uint16_t kStonePillar = 7;     // impassable, height 20
inline constexpr uint16_t kWoodenFloor = 1193;  // height 0
inline constexpr uint16_t kStoneStep = 1801;    // height 5, stand on it
inline constexpr uint16_t kCrate = 3644;        // height 5, stand on it
inline constexpr uint16_t kLowFence = 2101;     // impassable, height 3
inline constexpr uint16_t kTree = 3290;         // impassable, height 20
// Item graphics whose tile data the demo shard relies on.
inline constexpr uint16_t kDoorClosed = 1653;  // 0x0675, height 20
inline constexpr uint16_t kDoorOpen = 1654;    // 0x0676, height 20
inline constexpr uint16_t kBackpack = 3701;    // 0x0E75, wearable, layer 9
inline constexpr uint16_t kGold = 3821;        // 0x0EED
inline constexpr uint16_t kSpellbook = 3834;   // 0x0EFA
inline constexpr uint16_t kSword = 3934;       // 0x0F5E, wearable, layer 1
inline constexpr uint16_t kShield = 7030;      // 0x1B76, wearable, layer 2
inline constexpr uint16_t kPlateChest = 5141;  // 0x1415, wearable, layer 13
inline constexpr uint16_t kPants = 5422;       // 0x152E, wearable, layer 4
inline constexpr uint16_t kScroll = 7981;      // 0x1F2D
inline constexpr uint16_t kCorpse = 8198;      // 0x2006
}  // namespace tiles

// A world being built: land everywhere, statics per block, tile data.
class MapBuilder {
 public:
  // Flat land of one tile at one height, no statics, all tile data zero;
  // the tile data covers static IDs 0 to static_tile_ids - 1 (a multiple of 32).
  explicit MapBuilder(uint16_t land_tile = tiles::kGrass, int8_t land_z = 0, uint32_t static_tile_ids = 16384);

  void SetLand(int x, int y, uint16_t tile, int8_t z);
  void SetLandZ(int x, int y, int8_t z);
  void AddStatic(int x, int y, int8_t z, uint16_t graphic);

  void SetLandTile(uint16_t id, uint32_t flags, std::string_view name);
  void SetStaticTile(uint16_t id, uint32_t flags, uint8_t height, uint8_t layer, std::string_view name);

  // The four files. Blocks without statics get the index record
  // start FFFFFFFF; the others list their statics in the order added.
  MapFileImages Build() const;

 private:
  struct Static {
    uint16_t graphic;
    uint8_t x_offset;
    uint8_t y_offset;
    int8_t z;
  };
  struct LandTile {
    uint32_t flags = 0;
    std::string name;
  };
  struct StaticTile {
    uint32_t flags = 0;
    uint8_t height = 0;
    uint8_t layer = 0;
    std::string name;
  };

  std::vector<uint16_t> land_tile_;  // x * 1024 + y
  std::vector<int8_t> land_z_;
  std::vector<std::vector<Static>> block_statics_;  // by block number
  std::vector<LandTile> land_tiles_;
  std::vector<StaticTile> static_tiles_;
};

// The tile data of the demo world (the tiles:: IDs with their flags, heights
// and layers), on a builder with flat grass.
MapBuilder MakeDemoTiles();

// The demo world of the README.
MapBuilder MakeDemoWorld();

// Writes map0.mul, staidx0.mul, statics0.mul and tiledata.mul into dir
// (created when missing). Throws std::runtime_error when a file cannot be
// written.
void WriteMapFiles(const MapFileImages& images, const std::filesystem::path& dir);

}  // namespace veyrune::mapmaker
