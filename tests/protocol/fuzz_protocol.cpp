// Feeds arbitrary byte streams, as a client would send them, through the
// framing and the dispatch into a running world: a demo map, a few players,
// NPCs and items. The first byte decides whether the connection starts
// bound to a player (so that the handlers behind a login are reached
// without one) and whether the session's close handling runs. Nothing may
// crash or read past a packet's end.
#include <unistd.h>

#include <chrono>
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
#include "server/console.h"
#include "server/limits.h"
#include "server/log.h"
#include "server/state.h"
#include "world/global_lists.h"
#include "world/world.h"

namespace {

using namespace veyrune;

// The log is drained as the server's background thread does, into nothing:
// a logout waits for the log to be written.
class DiscardingConsole final : public Console {
 public:
  size_t LineCount() const override { return 0; }
  void AddLine(std::string_view) override {}
  std::string Text() const override { return {}; }
  void SetText(std::string_view) override {}
  void AppendToLastLine(std::string_view) override {}
  void RunOnFrontEnd(const std::function<void()>& step) override { step(); }
  void ShowScriptEditor(const std::string&, int) override {}
};

void BuildWorld() {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("veyrune-fuzz-map-" + std::to_string(::getpid()));
  mapmaker::WriteMapFiles(mapmaker::MakeDemoWorld().Build(), dir);
  MapPaths paths;
  for (MapFile file : kMapFiles) paths[file] = (dir / MapFileName(file)).string();
  LoadMapFiles(paths);

  // The scripts every step, login and logout starts, doing nothing: a
  // missing one would cost a console line and its pause each time.
  for (const char* name : {"onwalk", "oncreate", "onlogin", "onlogout"}) {
    std::filesystem::create_directories(dir / "scripts" / "misc");
    std::ofstream(dir / "scripts" / "misc" / (std::string(name) + ".pas")) << "begin end.\n";
  }
  script::TheScriptHost().CompileScripts(dir);
  std::filesystem::remove_all(dir);

  World& world = TheWorld();
  world.Create();
  TheServerStates().active.Set(true);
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

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static DiscardingConsole console;
  static BackgroundThread background(TheLog(), console);
  BuildWorld();
  script::TheScriptHost().SetServices({.logout = [](uint32_t player) { protocol::Logout(player); }});
  // libFuzzer ends the process with exit(): the runs still going (a
  // logout's "onlogout", say) end before the world they use is destroyed.
  std::atexit([] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (script::TheScriptHost().LiveRuns() != 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  // New characters' passwords cost next to nothing here, and one hashing
  // thread does them all.
  GameLimits limits = CurrentGameLimits();
  limits.password_iterations = 1;
  limits.hashing_threads = 1;
  SetGameLimits(limits);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // Never destroyed: players bound by a login keep their connection, and
  // with it its socket on this loop, until the world goes at exit.
  static boost::asio::io_context& io = *new boost::asio::io_context;
  // Open but connected to nothing: the handlers run to their end, and the
  // first packet sent fails and closes the connection.
  boost::asio::ip::tcp::socket socket(io);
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
    // A login ends on the loop once the hashing pool has done its part.
    protocol::ThePasswordChecks().WaitUntilIdle();
    io.restart();
    io.poll();
  }
  client->Finish();
  // The close handling of a bound connection, with the logout that follows
  // "onlogout": for one input in four.
  if ((data[0] & 6) == 6) SessionClosed(*client);
  return 0;
}
