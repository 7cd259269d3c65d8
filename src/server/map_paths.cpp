/*
 * Ties the four map files to their names, config keys and messages, and judges an operator's text
 * against those names. The messages, keys, parser and path check take their spelling from one
 * switch, so a renamed file changes in one place.
 */
#include "server/map_paths.h"

#include <cctype>

namespace veyrune {

namespace {

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The casts matter: tolower on a negative char is undefined.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string_view MapFileName(MapFile file) {
  switch (file) {
    case MapFile::kMap0: return "map0.mul";
    case MapFile::kStatics0: return "statics0.mul";
    case MapFile::kTiledata: return "tiledata.mul";
    case MapFile::kStaidx0: return "staidx0.mul";
  }
  return {};
}

std::string MapFileConfigKey(MapFile file) { return "Path to " + std::string(MapFileName(file)); }

std::optional<MapFile> ParseMapFile(std::string_view name) {
  for (MapFile file : kMapFiles) {
    std::string_view full = MapFileName(file);
    // Cuts the four characters of ".mul": "map0.mul" leaves "map0".
    std::string_view stem = full.substr(0, full.size() - 4);
    if (EqualsIgnoringCase(name, full) || EqualsIgnoringCase(name, stem)) return file;
  }
  return std::nullopt;
}

bool IsValidMapPath(MapFile file, std::string_view path) {
  std::string_view name = MapFileName(file);
  // A shorter path must stop here: 4 - 8 would wrap round and substr would throw.
  if (path.size() < name.size()) return false;
  return EqualsIgnoringCase(path.substr(path.size() - name.size()), name);
}

std::string InvalidMapPathMessage(MapFile file) { return "Invalid Path to " + std::string(MapFileName(file)) + "."; }

std::string MissingMapFileMessage(MapFile file) { return "Could not find " + std::string(MapFileName(file)) + "."; }

}  // namespace veyrune
