#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace veyrune {

// The four client map files the server needs, in the order the Start command
// checks them.
enum class MapFile { kMap0 = 0, kStatics0 = 1, kTiledata = 2, kStaidx0 = 3 };
inline constexpr std::array<MapFile, 4> kMapFiles = {MapFile::kMap0, MapFile::kStatics0, MapFile::kTiledata,
                                                     MapFile::kStaidx0};

// "map0.mul", "statics0.mul", "tiledata.mul", "staidx0.mul".
std::string_view MapFileName(MapFile file);
// The "Paths" key of config.ini, e.g. "Path to map0.mul".
std::string MapFileConfigKey(MapFile file);
// Parses "map0", "map0.mul", "statics0", ... (any letter case).
std::optional<MapFile> ParseMapFile(std::string_view name);

// A path is valid when it ends in the file's required name, compared without
// regard to letter case; nothing else of the path is examined.
bool IsValidMapPath(MapFile file, std::string_view path);

// "Invalid Path to map0.mul." and "Could not find map0.mul."
std::string InvalidMapPathMessage(MapFile file);
std::string MissingMapFileMessage(MapFile file);

// The four paths as the operator chose them.
struct MapPaths {
  std::array<std::string, 4> paths;

  std::string& operator[](MapFile file) { return paths[static_cast<size_t>(file)]; }
  const std::string& operator[](MapFile file) const { return paths[static_cast<size_t>(file)]; }
};

}  // namespace veyrune
