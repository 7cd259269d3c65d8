#include <filesystem>
#include <mutex>

#include "ini/ini.h"
#include "map/map_files.h"
#include "server/log.h"

namespace veyrune {

namespace {

// Reads one map file whole, or says what is wrong with its size. The size
// is checked first, so a wrong file is refused before anything of it is
// read, and again on what was read, in case the file changed in between.
struct MapFileRead {
  std::string data;
  std::optional<std::string> problem;
};

MapFileRead ReadMapFile(MapFile file, const std::string& path) {
  std::error_code error;
  uintmax_t size = std::filesystem::file_size(path, error);
  if (error) throw MapFileError("Cannot read " + path + ": " + error.message());
  if (auto problem = MapFileSizeProblem(file, size)) return {{}, std::move(problem)};
  MapFileRead read;
  try {
    read.data = ReadWholeFile(path);
  } catch (const IniFileError& e) {
    throw MapFileError("Cannot read " + path + ": " + e.reason());
  }
  if (auto problem = MapFileSizeProblem(file, read.data.size())) {
    read.problem = "it changed while it was read, and " + *problem;
  }
  return read;
}

std::mutex current_map_lock;

std::shared_ptr<const MapData>& CurrentMapSlot() {
  static std::shared_ptr<const MapData> current = std::make_shared<const MapData>();
  return current;
}

}  // namespace

std::shared_ptr<const MapData> CurrentMap() {
  std::lock_guard guard(current_map_lock);
  return CurrentMapSlot();
}

void SetCurrentMap(std::shared_ptr<const MapData> map) {
  if (!map) map = std::make_shared<const MapData>();
  std::lock_guard guard(current_map_lock);
  CurrentMapSlot() = std::move(map);
}

void ClearCurrentMap() { SetCurrentMap(nullptr); }

bool LoadMapFiles(const MapPaths& paths) {
  constexpr MapFile kOrder[] = {MapFile::kMap0, MapFile::kStatics0, MapFile::kTiledata, MapFile::kStaidx0};
  std::array<std::string, 4> contents;
  for (MapFile file : kOrder) {
    const std::string& path = paths[file];
    LogLine(kLogPause, "Loading " + path + "...");
    MapFileRead read = ReadMapFile(file, path);
    if (read.problem) {
      LogAppend(kLogPause, FailedText(*read.problem));
      return false;
    }
    contents[static_cast<size_t>(file)] = std::move(read.data);
    LogAppend(kLogPause, "done.");
  }
  auto map = MapData::FromFileContents(std::move(contents[size_t(MapFile::kMap0)]),
                                       std::move(contents[size_t(MapFile::kStatics0)]),
                                       std::move(contents[size_t(MapFile::kTiledata)]),
                                       std::move(contents[size_t(MapFile::kStaidx0)]));
  if (!map) return false;  // cannot happen: every file passed its size rule
  SetCurrentMap(std::move(map));
  return true;
}

MapCellData MapCell(int x, int y) { return CurrentMap()->MapCell(x, y); }
int8_t MapZ(int x, int y) { return CurrentMap()->MapZ(x, y); }
uint16_t StaticBlockNumber(int x, int y) { return MapData::StaticBlockNumber(x, y); }
StaticIndexEntryData StaticIndexEntry(int x, int y) { return CurrentMap()->StaticIndexEntry(x, y); }
StaticRecordData StaticRecord(uint32_t n) { return CurrentMap()->StaticRecord(n); }
LandTileEntry LandTileData(uint16_t id) { return CurrentMap()->LandTileData(id); }
StaticTileEntry StaticTileData(uint16_t id) { return CurrentMap()->StaticTileData(id); }
int8_t SurfaceZ(int x, int y, int8_t z) { return CurrentMap()->SurfaceZ(x, y, z); }

}  // namespace veyrune
