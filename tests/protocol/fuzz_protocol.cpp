// Feeds arbitrary byte streams, as a client would send them, through the
// framing and the dispatch into a running world: a demo map, a few players,
// NPCs and items. The first byte decides whether the connection starts
// bound to a player (so that the handlers behind a login are reached
// without one) and whether the session's close handling runs. Nothing may
// crash or read past a packet's end.
//
// Every input meets the same world: it ends once everything it set going
// has ended (script runs, logouts, what they posted to the loop), and the
// few objects of the world are then laid anew. So an input does the same
// whenever it runs, a crash reproduces from its file alone, and nothing an
// input leaves behind (a character it created, a post it wrote) makes the
// next one slower or counts as a leak.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <thread>

#include <boost/asio/io_context.hpp>

#include "map/map_files.h"
#include "mapmaker.h"
#include "protocol/connection.h"
#include "protocol/dispatch.h"
#include "protocol/framing.h"
#include "protocol/game_port.h"
#include "protocol/handlers.h"
#include "protocol/password_checks.h"
#include "script/script_host.h"
#include "server/limits.h"
#include "server/log.h"
#include "server/state.h"
#include "world/global_lists.h"
#include "world/world.h"

namespace {

using namespace veyrune;

// What every input shares and none changes: the map and the scripts.
void LoadMapAndScripts() {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("veyrune-fuzz-map-" + std::to_string(::getpid()));
  mapmaker::WriteMapFiles(mapmaker::MakeDemoWorld().Build(), dir);
  MapPaths paths;
  for (MapFile file : kMapFiles) paths[file] = (dir / MapFileName(file)).string();
  LoadMapFiles(paths);

  // The scripts every step, login and logout starts, doing nothing: a
  // missing one would only cost a console line each time.
  for (const char* name : {"onwalk", "oncreate", "onlogin", "onlogout"}) {
    std::filesystem::create_directories(dir / "scripts" / "misc");
    std::ofstream(dir / "scripts" / "misc" / (std::string(name) + ".pas")) << "begin end.\n";
  }
  script::TheScriptHost().CompileScripts(dir);
  std::filesystem::remove_all(dir);
}

// An empty world with the objects every input starts from. Its cost is
// that of the few objects: the grids' clear passes over empty blocks.
void PopulateWorld() {
  World& world = TheWorld();
  world.Create();
  TheGlobalLists().Clear();
  // Something to pick up, drop, stack, wear, open and read: every player
  // wears a backpack holding a stack and a bag, a chest on the ground holds
  // a stack and a spellbook with a scroll, a stack and a sword lie beside
  // them, and the board has a post.
  auto add_item = [&](uint16_t graphic, uint16_t x, uint16_t y) {
    auto item = world.data.AddItem();
    item.record->SetGraphic(graphic);
    item.record->SetX(x);
    item.record->SetY(y);
    item.record->SetMoveable(1);
    return item;
  };
  auto on_ground = [&](uint16_t graphic, uint16_t x, uint16_t y) {
    auto item = add_item(graphic, x, y);
    world.grids.items.GridAdd(item.index, x, y);
    return item;
  };
  auto put_in = [&](const auto& container, uint16_t graphic) {
    auto item = add_item(graphic, 40, 50);
    item.record->SetContained(container.record->ID());
    container.record->AppendContainedItems(item.record->ID());
    return item;
  };
  auto make_container = [](const auto& item, uint16_t gump) {
    item.record->SetContainer(1);
    item.record->SetGump(gump);
    return item;
  };
  auto make_stack = [](const auto& item, uint16_t amount) {
    item.record->SetStackable(1);
    item.record->SetAmount(amount);
    return item;
  };
  auto chest = make_container(on_ground(3650, 555, 575), 73);
  chest.record->SetMoveable(0);
  make_stack(put_in(chest, 3821), 65000);
  auto book = make_container(put_in(chest, 3834), 8);
  auto scroll = make_stack(put_in(book, 7981), 1);
  scroll.record->SetItemType(14);
  make_stack(on_ground(3821, 555, 577), 60000);
  on_ground(3934, 554, 577);
  TheGlobalLists().bbposts.Replace({{"Welcome", "Read me.\r\nSecond line."}});
  for (int i = 0; i < 3; ++i) {
    auto player = world.data.AddPlayer();
    player.record->SetName("P" + std::to_string(i));
    player.record->SetPassword("secret");
    player.record->SetX(554 + i);
    player.record->SetY(576);
    world.grids.players.GridAdd(player.index, 554 + i, 576);
    auto npc = world.data.AddNpc();
    npc.record->SetX(556);
    npc.record->SetY(577 + i);
    world.grids.npcs.GridAdd(npc.index, 556, 577 + i);
    auto item = world.data.AddItem();
    item.record->SetX(553);
    item.record->SetY(575 + i);
    item.record->SetGraphic(100 + i);
    world.grids.items.GridAdd(item.index, 553, 575 + i);
    auto backpack = make_container(add_item(3701, 0, 0), 60);
    backpack.record->SetEquipped(player.record->ID());
    player.record->AppendEquippedItems(backpack.record->ID());
    make_stack(put_in(backpack, 3821), 100);
    make_container(put_in(backpack, 3701), 60);
  }
}

// The limits of a shard whose one client sends thousands of packets and
// logins a second: character creation hashes at the least cost (the stored
// form is still made and checked the same way), and no budget or lockout
// ends a connection or refuses a creation, so every input reaches as deep as its bytes lead.
void SetFuzzLimits() {
  GameLimits limits;
  limits.password_iterations = 1;
  limits.hashing_threads = 1;
  limits.failed_logins_per_minute = 1000000;
  limits.characters_per_address_per_hour = 1000000;
  limits.packets_per_second = 1000000;
  limits.packet_burst = 1000000;
  limits.connections_per_address = 1000000;
  limits.connections = 1000000;
  SetGameLimits(limits);
}

boost::asio::io_context& Loop() {
  static boost::asio::io_context io;
  return io;
}

// Waits until everything the packet set going has ended: the script runs
// it started (a logout ends with its "onlogout" run) and whatever they or
// the handlers posted to the connection's loop (flushes, the login's answer
// once the hashing pool has done its part), each of which may start more.
void Settle() {
  script::ScriptHost& host = script::TheScriptHost();
  for (;;) {
    protocol::ThePasswordChecks().WaitUntilIdle();
    Loop().restart();
    Loop().run();
    if (host.LiveRuns() == 0 && protocol::ThePasswordChecks().Waiting() == 0) break;
    std::this_thread::yield();
  }
  protocol::WaitForLogouts();
  Loop().restart();
  Loop().run();
}

// At the process's end, before any static object goes: runs still going
// (there are none after a settled input, but an input cut short leaves
// them) are stopped and the world erased under the host's gate, as the
// server's shutdown does, so that no worker is inside the world, the log
// or a logout's list while those are destroyed.
void StopScripts() {
  script::ScriptHost& host = script::TheScriptHost();
  host.StopRunsAndErase([] {
    TheServerStates().active.Set(false);
    TheWorld().Erase();
    TheGlobalLists().Clear();
  });
  while (host.LiveRuns() != 0) std::this_thread::yield();
  TheLog().Clear();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetFuzzLimits();
  LoadMapAndScripts();
  script::TheScriptHost().SetServices({.logout = [](uint32_t player) { protocol::Logout(player); }});
  PopulateWorld();
  TheServerStates().active.Set(true);
  // Registered after the loop and the server's own statics exist, so it
  // runs before any of them is destroyed.
  Loop();
  std::atexit(StopScripts);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // Open but connected to nothing: the handlers run to their end, and the
  // first packet sent fails and closes the connection.
  boost::asio::ip::tcp::socket socket(Loop());
  socket.open(boost::asio::ip::tcp::v4());
  auto client = std::make_shared<tclient>(std::move(socket), 64 * 1024);
  if (data[0] & 1) client->SetPlayerIndex(1 + data[0] % 3);

  std::span<const uint8_t> stream(data + 1, size - 1);
  size_t offset = 0;
  // Reads come in pieces of varying size, as TCP hands them out.
  protocol::PacketReader reader([&](std::span<uint8_t> buffer) {
    size_t piece = std::min({buffer.size(), stream.size() - offset, size_t{1} + (offset * 7919) % 97});
    std::memcpy(buffer.data(), stream.data() + offset, piece);
    offset += piece;
    return piece;
  });
  std::vector<uint8_t> packet;
  while (reader.Next(packet) == protocol::PacketReader::Status::kPacket) {
    protocol::Dispatch(*client, packet);
    Settle();
  }
  client->Finish();
  // The close handling of a bound connection, with the logout that follows
  // "onlogout": for one input in four.
  if ((data[0] & 6) == 6) SessionClosed(*client);
  Settle();
  client.reset();
  TheLog().Clear();
  PopulateWorld();
  return 0;
}
