#pragma once
// The world that the save measurements work on: the one already in
// HOME/data, or a generated one written there first.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "server/log.h"
#include "server/state.h"
#include "world/world_state.h"
#include "worldgen.h"

namespace veyrune::bench {

// About 1.1 million objects, none of the tables a round number.
inline WorldSize LargeWorldSize() {
  WorldSize size;
  size.players = 10050;
  size.npcs = 100003;
  size.items = 1000007;
  return size;
}

// True when HOME/data holds a world to reuse.
inline bool HasWorld(const std::filesystem::path& home) {
  for (std::string_view file : kWorldStateFiles) {
    if (!std::filesystem::exists(home / file)) return false;
  }
  return true;
}

// Fills `world` and `lists` with HOME's world, after generating one of
// `size` and writing it there (with `options`) when HOME has none. False,
// with the reason on stderr, when the world can be neither loaded nor
// written. The console lines of the load or save are dropped.
inline bool LoadOrGenerateWorld(World& world, GlobalLists& lists, const std::filesystem::path& home,
                                const WorldSize& size, const WorldStateOptions& options) {
  // The world's lookups answer only for an active server.
  TheServerStates().active.Set(true);
  if (HasWorld(home)) {
    std::printf("loading the world in %s\n", (home / kWorldStateFolder).c_str());
    bool loaded = LoadWorldState(world, lists, home, options);
    TheLog().Clear();
    if (!loaded) std::fprintf(stderr, "the world in %s does not load\n", (home / kWorldStateFolder).c_str());
    return loaded;
  }
  std::printf("generating %u players, %u NPCs, %u items into %s\n", size.players, size.npcs, size.items,
              (home / kWorldStateFolder).c_str());
  std::filesystem::create_directories(home / kWorldStateFolder);
  GenerateWorld(world, lists, size);
  SaveResult saved = WriteWorldStateFiles(world, lists, home, options);
  TheLog().Clear();
  if (!saved) std::fprintf(stderr, "cannot write %s: %s\n", (home / kWorldStateFolder).c_str(), saved.reason.c_str());
  return static_cast<bool>(saved);
}

// The system's load averages over 1, 5 and 15 minutes, as /proc/loadavg
// has them: how busy the machine was beside the measurement.
inline std::string LoadAverage() {
  std::string text = "unknown";
  if (FILE* file = std::fopen("/proc/loadavg", "r")) {
    char line[128] = {};
    if (std::fgets(line, sizeof line, file)) {
      text = line;
      while (!text.empty() && text.back() == '\n') text.pop_back();
    }
    std::fclose(file);
  }
  return text;
}

// The middle value (the upper one of an even count); 0 for none.
inline double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace veyrune::bench
