// Feeds arbitrary byte streams, as a client would send them, through the
// framing and the dispatch into a running world: a demo map, a few players,
// NPCs and items. The first byte decides whether the connection starts
// bound to a player (so that the handlers behind a login are reached
// without one). Nothing may crash or read past a packet's end.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <span>

#include <boost/asio/io_context.hpp>

#include "map/map_files.h"
#include "mapmaker.h"
#include "protocol/connection.h"
#include "protocol/dispatch.h"
#include "protocol/framing.h"
#include "protocol/game_port.h"
#include "server/log.h"
#include "server/state.h"
#include "world/world.h"

namespace {

using namespace veyrune;

void BuildWorld() {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("veyrune-fuzz-map-" + std::to_string(::getpid()));
  mapmaker::WriteMapFiles(mapmaker::MakeDemoWorld().Build(), dir);
  MapPaths paths;
  for (MapFile file : kMapFiles) paths[file] = (dir / MapFileName(file)).string();
  LoadMapFiles(paths);
  std::filesystem::remove_all(dir);

  World& world = TheWorld();
  world.Create();
  TheServerStates().active.Set(true);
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
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  BuildWorld();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static boost::asio::io_context io;
  auto client = std::make_shared<tclient>(boost::asio::ip::tcp::socket(io), 64 * 1024);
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
  while (reader.Next(packet) == protocol::PacketReader::Status::kPacket) protocol::Dispatch(*client, packet);
  client->Finish();
  SessionClosed(*client);
  TheLog().Clear();
  return 0;
}
