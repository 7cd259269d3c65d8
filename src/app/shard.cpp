#include "app/shard.h"

#include "http/service.h"
#include "map/map_files.h"
#include "protocol/connection.h"
#include "protocol/game_port.h"
#include "protocol/handlers.h"
#include "script/bindings/bindings.h"
#include "script/script_host.h"
#include "server/limits.h"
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

  script::ScriptHost& scripts = script::TheScriptHost();
  script::bindings::BindWorldFunctions(scripts);
  http::HttpService& http_service = http::TheHttpService();
  http::BindPageFunctions(scripts, http_service);
  steps.load_steps.push_back({"scripts", [&scripts, home](const MapPaths&) { return scripts.CompileScripts(home); }});
  steps.reload_scripts = [&scripts, home] { return scripts.CompileScripts(home); };
  steps.load_steps.push_back({"NPC scripts", [&scripts](const MapPaths&) { return scripts.StartNpcScripts(); }});
  GamePort& game_port = TheGamePort();
  uint16_t port = options_.game_port;
  // The limits are read at each start, so an operator changes them with a
  // restart; the login reads them from CurrentGameLimits.
  steps.open_game_port = [&game_port, port, home] {
    GameLimits limits = ReadGameLimits(home / "config.ini");
    SetGameLimits(limits);
    game_port.SetLimits(limits);
    game_port.Open(port);
    return game_port.port();
  };
  // Every session has ended; the logouts they began end too before the
  // shutdown saves the world, their lines included.
  steps.close_game_port = [&game_port] {
    game_port.Close();
    protocol::WaitForLogouts();
  };
  steps.set_accepting = [&game_port](bool accept) { game_port.SetAccepting(accept); };

  steps.start_http = [&http_service, &scripts](const HttpSettings& settings) {
    http_service.Start(settings, scripts);
    return http_service.port();
  };
  steps.stop_http = [&http_service] { http_service.Stop(); };

  steps.seed_random = [&scripts] { scripts.SeedRandom(); };
  steps.start_misc_script = [&scripts](std::string_view name) { scripts.StartMiscScript(name); };
  Server& server = server_;
  script::HostServices services = scripts.services();
  services.save_world_state = [&server] { server.ScriptSaveWorldState(); };
  services.shut_down = [&server] { server.ScriptShutDown(); };
  services.logout = [](uint32_t player) { protocol::Logout(player); };
  scripts.SetServices(std::move(services));

  steps.write_world_state = WorldStateWriteStep(home);
  steps.list_backups = [home] { return WorldStateBackups(home); };

  // Runs still going are stopped first, and nothing is erased while a run
  // is inside a host function that may be reading the world.
  steps.erase_world = [&world, &scripts] {
    scripts.StopRunsAndErase([&world] {
      world.Erase();
      TheGlobalLists().Clear();
      TheTypeDefinitions().Clear();
      ClearCurrentMap();
    });
  };

  steps.online_players = [&world] {
    std::vector<OnlinePlayer> online;
    for (uint32_t index : world.data.ListPlayers()) {
      auto player = world.data.PlayerAt(index);
      if (player->Online() != 0) online.push_back({index, player->ID(), player->Name()});
    }
    return online;
  };
  steps.kick_player = [&world](uint32_t index) {
    if (auto connection = world.data.PlayerAt(index)->Connection()) connection->Close();
  };
  steps.player_online = [&world](uint32_t index) { return world.data.PlayerAt(index)->Online() != 0; };
  return steps;
}

}  // namespace veyrune
