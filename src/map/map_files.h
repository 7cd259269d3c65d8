#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "server/map_paths.h"
#include "server/steps.h"

// The client's terrain: map0.mul (land), statics0.mul with its index
// staidx0.mul, and tiledata.mul (tile properties), each read whole into
// memory. A loaded map never changes: readers share it through
// std::shared_ptr<const MapData> and ask it without locks; a new start loads
// a new one and swaps it in.

namespace veyrune {

inline constexpr int kMapSize = 1024;           // tiles along x and along y
inline constexpr size_t kMapBlockCount = 16384;  // 128 x 128 blocks of 8 x 8 tiles
inline constexpr size_t kMapBlockBytes = 196;    // 4 unused bytes, 64 cells of 3
inline constexpr size_t kStaticRecordBytes = 11;
inline constexpr size_t kStaticIndexRecordBytes = 12;
inline constexpr size_t kLandTileBytes = 26;
inline constexpr size_t kLandTileDataBytes = 428032;  // 512 groups of 836 bytes
inline constexpr size_t kLandTileIds = 16384;
inline constexpr size_t kStaticTileBytes = 37;
inline constexpr size_t kStaticTileGroupBytes = 1188;  // 4 unused bytes, 32 entries
inline constexpr uint32_t kNoStatics = 0xFFFFFFFF;

// Tile data flags (the first four bytes of an entry, little-endian).
inline constexpr uint32_t kTileImpassable = 0x40;     // bit 6 of the first byte
inline constexpr uint32_t kTileWearable = 0x400000;  // bit 6 of the third byte

inline constexpr char kCoordinatesOutOfRange[] = "The given coordinates are out of range!";
inline constexpr char kIndexOutOfRange[] = "The given index is out of range!";

// The range error of the map queries; its message is one of the two texts
// above. Callers decide what to do with it (refuse a step, end a script).
class MapRangeError : public std::out_of_range {
 public:
  using std::out_of_range::out_of_range;
};

// A map file that cannot be opened or read: "Cannot read <path>: <the
// system's reason>". It ends the start through its error path, which logs
// it as a line of its own; the load itself appends no "failed." for it.
class MapFileError : public StartStepError {
 public:
  using StartStepError::StartStepError;
};

struct MapCellData {
  uint16_t tile = 0;
  int8_t z = 0;
};

struct StaticIndexEntryData {
  uint32_t start = kNoStatics;  // byte offset into statics0.mul
  uint32_t length = 0;          // bytes of static records
  uint32_t extra = 0;           // not used by the server

  bool HasStatics() const { return start != kNoStatics; }
};

// One record of statics0.mul, all 11 bytes.
struct StaticRecordData {
  std::array<uint8_t, kStaticRecordBytes> bytes{};

  uint16_t graphic() const { return uint16_t(bytes[4] | bytes[5] << 8); }
  uint8_t x_offset() const { return bytes[6]; }
  uint8_t y_offset() const { return bytes[7]; }
  int8_t z() const { return static_cast<int8_t>(bytes[8]); }
  // Whether the static stands on tile (x, y) of its block.
  bool IsOnTile(int x, int y) const { return x_offset() == (x & 7) && y_offset() == (y & 7); }
};

struct LandTileEntry {
  std::array<uint8_t, kLandTileBytes> bytes{};

  uint32_t flags() const { return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24; }
  bool impassable() const { return (bytes[0] & kTileImpassable) != 0; }
};

struct StaticTileEntry {
  std::array<uint8_t, kStaticTileBytes> bytes{};

  uint32_t flags() const { return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24; }
  bool impassable() const { return (bytes[0] & kTileImpassable) != 0; }
  bool wearable() const { return (bytes[2] & (kTileWearable >> 16)) != 0; }
  uint8_t layer() const { return bytes[5]; }
  uint8_t height() const { return bytes[16]; }
};

// What is wrong with the size of a map file, in words for the operator
// ("1000 bytes is not a whole number of 11-byte records"); nullopt when
// the size may be loaded:
// - map0.mul: 16384 blocks of 196 bytes (up to 195 bytes more are dropped);
// - statics0.mul, staidx0.mul: whole records of 11 and 12 bytes;
// - tiledata.mul: at least its land part (whole static groups after it are
//   kept, the rest dropped).
std::optional<std::string> MapFileSizeProblem(MapFile file, uint64_t size);

// The four files in memory. Build one with Load (the size rules below) or
// FromFileContents (tests); an empty MapData (no map loaded) reads as flat
// land of tile 0 at z 0 without statics and with all-zero tile data, with the
// same range errors as a loaded one.
class MapData {
 public:
  MapData() = default;

  // The content of the four files, checked by the size rules of the load;
  // nullptr when one breaks them. Trailing bytes beyond whole records or
  // groups are dropped.
  static std::shared_ptr<const MapData> FromFileContents(std::string map0, std::string statics0,
                                                         std::string tiledata, std::string staidx0);

  // Coordinates are checked before anything is read: 0 to 1023, else
  // MapRangeError(kCoordinatesOutOfRange).
  MapCellData MapCell(int x, int y) const;
  int8_t MapZ(int x, int y) const;
  static uint16_t StaticBlockNumber(int x, int y);
  // A block beyond the index file's records reads as a block without statics.
  StaticIndexEntryData StaticIndexEntry(int x, int y) const;
  // n from 0 to StaticRecordCount() - 1, else MapRangeError(kIndexOutOfRange).
  StaticRecordData StaticRecord(uint32_t n) const;
  size_t StaticRecordCount() const { return statics_.size() / kStaticRecordBytes; }
  // IDs beyond the loaded data read as all-zero entries.
  LandTileEntry LandTileData(uint16_t id) const;
  StaticTileEntry StaticTileData(uint16_t id) const;
  size_t StaticTileCount() const;

  // The height a walker at z stands on at (x, y): the land, raised to the top
  // of the highest static of that very tile whose top is less than 10 above z.
  int8_t SurfaceZ(int x, int y, int8_t z) const;

  // The static records of the block holding (x, y), in file order, as
  // StaticIndexEntry and StaticRecord read them (with their range errors).
  std::vector<StaticRecordData> StaticsOfBlock(int x, int y) const;
  // The same without a list: f(const StaticRecordData&) for each record.
  template <typename F>
  void ForEachStaticInBlock(int x, int y, F&& f) const {
    StaticIndexEntryData index = StaticIndexEntry(x, y);
    if (!index.HasStatics()) return;
    uint64_t first = index.start / kStaticRecordBytes;
    uint64_t count = index.length / kStaticRecordBytes;
    for (uint64_t n = first; n < first + count; ++n) {
      // A record number past 32 bits is beyond any file: out of range.
      if (n > UINT32_MAX) throw MapRangeError(kIndexOutOfRange);
      f(StaticRecord(static_cast<uint32_t>(n)));
    }
  }

 private:
  std::string map_;       // 16384 blocks
  std::string statics_;   // whole records
  std::string tiledata_;  // land part and whole static groups
  std::string staidx_;    // whole records
};

// The map the server is running with. Never null: before the first load and
// after ClearCurrentMap it is an empty MapData.
std::shared_ptr<const MapData> CurrentMap();
void SetCurrentMap(std::shared_ptr<const MapData> map);
void ClearCurrentMap();

// The start sequence's step: loads map0.mul, statics0.mul, tiledata.mul and
// staidx0.mul in that order, each with its "Loading <path>..." line and
// "done." or "failed: <what is wrong with its size>.". A file of the wrong
// size fails the load (false) and leaves the current map as it was; a file
// that cannot be opened or read throws MapFileError. On success the new map
// becomes the current one.
bool LoadMapFiles(const MapPaths& paths);

// The queries on the current map, for callers that ask one thing; a caller
// that asks many (a line of sight) takes CurrentMap() once.
MapCellData MapCell(int x, int y);
int8_t MapZ(int x, int y);
uint16_t StaticBlockNumber(int x, int y);
StaticIndexEntryData StaticIndexEntry(int x, int y);
StaticRecordData StaticRecord(uint32_t n);
LandTileEntry LandTileData(uint16_t id);
StaticTileEntry StaticTileData(uint16_t id);
int8_t SurfaceZ(int x, int y, int8_t z);

}  // namespace veyrune
