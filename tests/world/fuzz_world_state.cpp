// Loads arbitrary bytes as one of the world state files (the first byte
// picks which), next to small valid versions of the others. A load either
// fails cleanly, leaving the world empty, or succeeds; a world that loaded
// is saved and must load again.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "server/log.h"
#include "world/world_state.h"

namespace {

using namespace veyrune;

void Check(bool condition) {
  if (!condition) std::abort();
}

const std::filesystem::path& Home() {
  static const std::filesystem::path home = [] {
    // Memory-backed where the machine has it: every save flushes its files.
    std::filesystem::path base = std::filesystem::is_directory("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                                           : std::filesystem::temp_directory_path();
    std::filesystem::path path = base / ("veyrune-fuzz-world-" + std::to_string(::getpid()));
    return path;
  }();
  return home;
}

const char* const kValidFiles[] = {
    "[Player 1]\r\nName=Ann\r\nX=1\r\nY=2\r\nEquipped item count=1\r\nEquipped item 0=5\r\n",
    "[NPC 2]\r\nName=Bob\r\nCProp count=1\r\nCProp 0 name=a\r\n",
    "[Item 4]\r\nContainer=1\r\nContained item count=1\r\nContained item 0=5\r\n[Item 5]\r\nContained=4\r\n",
    "[GProp count]\r\nGProp count=1\r\n[GProp 0]\r\nName=g\r\n",
    "[BB post count]\r\nBB post count=1\r\n[BB post 0]\r\nSubject=s\r\nText=t\r\n",
};

void WriteFile(size_t index, std::string_view content) {
  std::ofstream(Home() / kWorldStateFiles[index], std::ios::binary | std::ios::trunc)
      .write(content.data(), static_cast<std::streamsize>(content.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // Made and removed for each input, so that a fuzzing run leaves nothing
  // behind however it ends.
  std::filesystem::create_directories(Home() / "data");
  size_t chosen = data[0] % kWorldStateFiles.size();
  for (size_t f = 0; f < kWorldStateFiles.size(); ++f) {
    if (f == chosen) {
      WriteFile(f, std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
    } else {
      WriteFile(f, kValidFiles[f]);
    }
  }

  static World world;
  GlobalLists lists;
  WorldStateOptions options{.log_pause = 0, .password_iterations = 1};
  if (LoadWorldState(world, lists, Home(), options)) {
    size_t players = world.data.PlayerIdMap().Size();
    size_t items = world.data.ItemIdMap().Size();
    Check(WriteWorldStateFiles(world, lists, Home(), options));
    Check(LoadWorldState(world, lists, Home(), options));
    Check(world.data.PlayerIdMap().Size() == players);
    Check(world.data.ItemIdMap().Size() == items);
  } else {
    Check(world.data.ItemCount() == 1 && world.data.PlayerCount() == 1 && world.data.NpcCount() == 1);
    Check(world.data.ObjectTypeMap().Size() == 0);
  }
  // The next load empties the world itself; emptying it here too would
  // double the time of a run, which is mostly the grids' million cells.
  TheLog().Clear();
  std::error_code ignored;
  std::filesystem::remove_all(Home(), ignored);
  return 0;
}
