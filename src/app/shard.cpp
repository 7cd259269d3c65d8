#include "app/shard.h"

#include "map/map_files.h"
#include "world/global_lists.h"
#include "world/type_definitions.h"
#include "world/world_state.h"
#include "world/world.h"

namespace veyrune {

SequenceSteps Shard::Steps() {
  SequenceSteps steps;
  World& world = TheWorld();
  std::filesystem::path home = server_.home();

  steps.create_world = [&world] { world.Create(); };
  steps.load_steps.push_back({"map files", [](const MapPaths& paths) { return LoadMapFiles(paths); }});
  steps.load_steps.push_back(WorldStateLoadStep(home));
  steps.load_steps.push_back({"type definitions", [home](const MapPaths&) { return TheTypeDefinitions().Load(home); }});

  steps.write_world_state = WorldStateWriteStep(home);

  steps.erase_world = [&world] {
    world.Erase();
    TheGlobalLists().Clear();
    TheTypeDefinitions().Clear();
    ClearCurrentMap();
  };

  steps.online_players = [&world] {
    std::vector<OnlinePlayer> online;
    for (uint32_t index : world.data.ListPlayers()) {
      auto player = world.data.PlayerAt(index);
      if (player->Online() != 0) online.push_back({index, player->ID(), player->Name()});
    }
    return online;
  };
  steps.player_online = [&world](uint32_t index) { return world.data.PlayerAt(index)->Online() != 0; };
  return steps;
}

}  // namespace veyrune
