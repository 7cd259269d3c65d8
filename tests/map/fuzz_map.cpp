// Arbitrary statics, index and tile data bytes under a fixed terrain: every
// query either answers or raises its range error, and never reads outside
// the loaded data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "map/map_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace veyrune;
  if (size < 4) return 0;
  std::string bytes(reinterpret_cast<const char*>(data), size);
  // The first two bytes split the rest into statics, index and tile data.
  size_t rest = size - 2;
  size_t statics_size = (uint8_t(bytes[0]) * rest / 255) / kStaticRecordBytes * kStaticRecordBytes;
  size_t index_size = (uint8_t(bytes[1]) * (rest - statics_size) / 255) / kStaticIndexRecordBytes *
                      kStaticIndexRecordBytes;
  std::string statics = bytes.substr(2, statics_size);
  std::string index = bytes.substr(2 + statics_size, index_size);
  std::string tiles(kLandTileDataBytes, '\0');
  tiles += bytes.substr(2 + statics_size + index_size);

  static const std::string terrain(kMapBlockCount * kMapBlockBytes, '\x07');
  auto map = MapData::FromFileContents(terrain, statics, tiles, index);
  if (!map) std::abort();  // every part was cut to whole records

  for (int block = 0; block < int(index.size() / kStaticIndexRecordBytes) && block < 16; ++block) {
    int x = (block / 128) * 8;
    int y = (block % 128) * 8;
    for (int tile = 0; tile < 64; tile += 9) {
      for (int8_t z : {int8_t(-128), int8_t(0), int8_t(127)}) {
        try {
          (void)map->SurfaceZ(x + tile % 8, y + tile / 8, z);
        } catch (const MapRangeError&) {
        }
      }
    }
    try {
      for (const StaticRecordData& s : map->StaticsOfBlock(x, y)) (void)map->StaticTileData(s.graphic()).height();
    } catch (const MapRangeError&) {
    }
  }
  return 0;
}
