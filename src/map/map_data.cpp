#include <cstring>

#include "map/map_files.h"

namespace veyrune {

namespace {

// Puts the number together byte by byte, lowest first, so neither the host's byte order nor the
// alignment of p matters.
inline uint32_t ReadU32(const char* p) {
  const auto* b = reinterpret_cast<const uint8_t*>(p);
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

inline void CheckCoordinates(int x, int y) {
  if (x < 0 || y < 0 || x >= kMapSize || y >= kMapSize) throw MapRangeError(kCoordinatesOutOfRange);
}

}  // namespace

std::optional<std::string> MapFileSizeProblem(MapFile file, uint64_t size) {
  const std::string bytes = std::to_string(size) + " bytes";
  switch (file) {
    case MapFile::kMap0: {
      if (size / kMapBlockBytes == kMapBlockCount) return std::nullopt;
      const std::string map = "the map is " + std::to_string(kMapBlockCount) + " blocks of " +
                              std::to_string(kMapBlockBytes) + " bytes (" +
                              std::to_string(kMapBlockCount * kMapBlockBytes) + " bytes)";
      if (size == 0) return "the file is empty: " + map;
      return bytes + (size < kMapBlockCount * kMapBlockBytes ? " is too short: " : " is too long: ") + map;
    }
    case MapFile::kStatics0:
      if (size % kStaticRecordBytes == 0) return std::nullopt;
      return bytes + " is not a whole number of " + std::to_string(kStaticRecordBytes) + "-byte records";
    case MapFile::kTiledata: {
      if (size >= kLandTileDataBytes) return std::nullopt;
      const std::string land = "the tile data begins with " + std::to_string(kLandTileDataBytes) + " bytes of land tiles";
      if (size == 0) return "the file is empty: " + land;
      return bytes + " is too short: " + land;
    }
    case MapFile::kStaidx0:
      if (size % kStaticIndexRecordBytes == 0) return std::nullopt;
      return bytes + " is not a whole number of " + std::to_string(kStaticIndexRecordBytes) + "-byte records";
  }
  return "it is no map file";
}

std::shared_ptr<const MapData> MapData::FromFileContents(std::string map0, std::string statics0,
                                                         std::string tiledata, std::string staidx0) {
  if (MapFileSizeProblem(MapFile::kMap0, map0.size()) || MapFileSizeProblem(MapFile::kStatics0, statics0.size()) ||
      MapFileSizeProblem(MapFile::kTiledata, tiledata.size()) ||
      MapFileSizeProblem(MapFile::kStaidx0, staidx0.size())) {
    return nullptr;
  }
  auto map = std::make_shared<MapData>();
  map0.resize(kMapBlockCount * kMapBlockBytes);
  size_t groups = (tiledata.size() - kLandTileDataBytes) / kStaticTileGroupBytes;
  tiledata.resize(kLandTileDataBytes + groups * kStaticTileGroupBytes);
  map->map_ = std::move(map0);
  map->statics_ = std::move(statics0);
  map->tiledata_ = std::move(tiledata);
  map->staidx_ = std::move(staidx0);
  return map;
}

MapCellData MapData::MapCell(int x, int y) const {
  CheckCoordinates(x, y);
  if (map_.empty()) return {};
  // For x = 10, y = 17 the block is 1 * 128 + 2 = 130 and the cell 1 * 8 + 2 = 10, which starts 4
  // + 30 = 34 bytes into the block.
  size_t block = size_t(x / 8) * 128 + size_t(y / 8);
  size_t cell = size_t(y % 8) * 8 + size_t(x % 8);
  const char* p = map_.data() + block * kMapBlockBytes + 4 + cell * 3;
  MapCellData data;
  data.tile = uint16_t(uint8_t(p[0]) | uint8_t(p[1]) << 8);
  data.z = static_cast<int8_t>(p[2]);
  return data;
}

int8_t MapData::MapZ(int x, int y) const {
  try {
    return MapCell(x, y).z;
  } catch (...) {
    throw MapRangeError(kCoordinatesOutOfRange);
  }
}

uint16_t MapData::StaticBlockNumber(int x, int y) { return static_cast<uint16_t>((x / 8) * 128 + (y / 8)); }

StaticIndexEntryData MapData::StaticIndexEntry(int x, int y) const {
  CheckCoordinates(x, y);
  size_t block = size_t(x / 8) * 128 + size_t(y / 8);
  // Compares the end of the record, so a block past the end of a short index reads as a default
  // entry.
  if ((block + 1) * kStaticIndexRecordBytes > staidx_.size()) return {};
  const char* p = staidx_.data() + block * kStaticIndexRecordBytes;
  return {ReadU32(p), ReadU32(p + 4), ReadU32(p + 8)};
}

StaticRecordData MapData::StaticRecord(uint32_t n) const {
  if (n >= StaticRecordCount()) throw MapRangeError(kIndexOutOfRange);
  StaticRecordData record;
  std::memcpy(record.bytes.data(), statics_.data() + size_t(n) * kStaticRecordBytes, kStaticRecordBytes);
  return record;
}

LandTileEntry MapData::LandTileData(uint16_t id) const {
  LandTileEntry entry;
  if (id >= kLandTileIds || tiledata_.size() < kLandTileDataBytes) return entry;
  // Entries come in groups of 32 with 4 bytes before each group. Id 33 skips one whole group, the
  // 4 bytes of the next and one entry.
  size_t offset = size_t(id / 32) * (4 + 32 * kLandTileBytes) + 4 + size_t(id % 32) * kLandTileBytes;
  std::memcpy(entry.bytes.data(), tiledata_.data() + offset, kLandTileBytes);
  return entry;
}

size_t MapData::StaticTileCount() const {
  if (tiledata_.size() < kLandTileDataBytes) return 0;
  return (tiledata_.size() - kLandTileDataBytes) / kStaticTileGroupBytes * 32;
}

StaticTileEntry MapData::StaticTileData(uint16_t id) const {
  StaticTileEntry entry;
  if (id >= StaticTileCount()) return entry;
  // The same grouping as for land tiles, starting after the land part.
  size_t offset = kLandTileDataBytes + size_t(id / 32) * kStaticTileGroupBytes + 4 + size_t(id % 32) * kStaticTileBytes;
  std::memcpy(entry.bytes.data(), tiledata_.data() + offset, kStaticTileBytes);
  return entry;
}

int8_t MapData::SurfaceZ(int x, int y, int8_t z) const {
  int8_t result = MapZ(x, y);
  ForEachStaticInBlock(x, y, [&](const StaticRecordData& record) {
    // The block's statics cover 64 cells, so those on other cells are passed over.
    if (!record.IsOnTile(x, y)) return;
    int top = int(record.z()) + int(StaticTileData(record.graphic()).height());
    // Takes the highest top less than 10 above z. With ground and z at 0, a static at 5 with
    // height 3 gives 8, while a top of 12 is ignored.
    if (top - int(z) < 10 && top > int(result)) result = static_cast<int8_t>(top);
  });
  return result;
}

std::vector<StaticRecordData> MapData::StaticsOfBlock(int x, int y) const {
  std::vector<StaticRecordData> records;
  ForEachStaticInBlock(x, y, [&](const StaticRecordData& record) { records.push_back(record); });
  return records;
}

}  // namespace veyrune
