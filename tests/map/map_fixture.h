#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "map/map_files.h"
#include "mapmaker.h"
#include "server/log.h"
#include "support/memory_console.h"

namespace veyrune::testing {

// A folder of map files for one test, removed afterwards.
class MapFolder {
 public:
  MapFolder() {
    static int counter = 0;
    dir_ = std::filesystem::temp_directory_path() /
           ("veyrune_map_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    std::filesystem::create_directories(dir_);
  }
  ~MapFolder() { std::filesystem::remove_all(dir_); }

  void Write(const std::string& name, const std::string& bytes) const {
    std::ofstream out(dir_ / name, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
  }
  void Write(const mapmaker::MapFileImages& images) const {
    Write("map0.mul", images.map0);
    Write("statics0.mul", images.statics0);
    Write("tiledata.mul", images.tiledata);
    Write("staidx0.mul", images.staidx0);
  }
  MapPaths Paths() const {
    MapPaths paths;
    paths[MapFile::kMap0] = (dir_ / "map0.mul").string();
    paths[MapFile::kStatics0] = (dir_ / "statics0.mul").string();
    paths[MapFile::kTiledata] = (dir_ / "tiledata.mul").string();
    paths[MapFile::kStaidx0] = (dir_ / "staidx0.mul").string();
    return paths;
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

 private:
  std::filesystem::path dir_;
};

// What the operator's console shows after the log has been emptied into it.
inline std::vector<std::string> DrainLog() {
  MemoryConsole console;
  while (!TheLog().QueuesEmpty()) TheLog().FlushCycle(console);
  return console.Lines();
}

// A map from images, through the same size rules as the load.
inline std::shared_ptr<const MapData> MapFrom(const mapmaker::MapFileImages& images) {
  return MapData::FromFileContents(images.map0, images.statics0, images.tiledata, images.staidx0);
}

}  // namespace veyrune::testing
