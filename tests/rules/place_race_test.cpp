// Two threads changing one object's place at once, each the way the server
// does it: a client's walk, an NPC's walk, a script's move or teleport, an
// item put into a bag or a door swinging. However the two interleave, the
// object ends listed in exactly one cell of its grid, the cell of its own
// coordinates (or in none, for an item that ended inside a bag).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "item_moves.h"
#include "protocol/connection.h"
#include "protocol/handlers.h"
#include "rules/containers.h"
#include "rules/creation.h"
#include "rules/lookup.h"
#include "rules/movement.h"
#include "script/declarations.h"

namespace veyrune::rules::testing {
namespace {

constexpr uint8_t kEast = 2;
constexpr int kRounds = 20000;

// Every cell of a grid that lists the index, once per entry.
size_t Entries(const SpatialGrid& grid, uint32_t index) {
  std::vector<uint32_t> all;
  grid.AppendGridSquare(0, SpatialGrid::kSide - 1, 0, SpatialGrid::kSide - 1, all);
  return static_cast<size_t>(std::count(all.begin(), all.end(), index));
}

// The grid of the object's kind, and whether the object stands in the
// world (a character always does, an item unless it is in a container or
// worn).
SpatialGrid& GridOf(uint8_t type) {
  WorldGrids& grids = TheWorld().grids;
  return type == OTPLAYER ? grids.players : type == OTNPC ? grids.npcs : grids.items;
}
bool InTheWorld(uint8_t type, uint32_t index) {
  if (type != OTITEM) return true;
  std::shared_ptr<titem> item = TheWorld().data.ItemAt(index);
  return item->Contained() == 0 && item->Equipped() == 0;
}

// Runs both moves `kRounds` times, on two threads let go together.
void Race(const std::function<void(int)>& first, const std::function<void(int)>& second) {
  std::atomic<int> ready{0};
  auto run = [&ready](const std::function<void(int)>& move) {
    ready.fetch_add(1);
    while (ready.load() < 2) std::this_thread::yield();
    for (int round = 0; round < kRounds; ++round) move(round);
  };
  std::thread a(run, std::cref(first));
  std::thread b(run, std::cref(second));
  a.join();
  b.join();
}

// The server's side of a client whose socket is already gone: the walk
// handler moves the player as for any client and has nobody to tell.
class GoneClient {
 public:
  explicit GoneClient(uint32_t player) : client_(std::make_shared<tclient>(boost::asio::ip::tcp::socket(io_))) {
    client_->SetPlayerIndex(player);
  }
  void BindTo(uint32_t player) { client_->SetPlayerIndex(player); }
  void Walk(uint8_t direction, uint8_t sequence) {
    const std::array<uint8_t, 6> packet{0x04, 0x00, 0x00, 0x06, direction, sequence};
    protocol::HandleWalk(*client_, packet);
  }

 private:
  boost::asio::io_context io_;
  std::shared_ptr<tclient> client_;
};

// A place a script sends objects to, one of two far apart by round, so that
// consecutive moves always change the cell.
uint16_t ScriptX(int round) { return round % 2 == 0 ? 300 : 600; }

class PlaceRaceTest : public ItemMovesTest {};

// Two ways of changing the place of one object, raced against each other.
struct RaceCase {
  const char* what;
  uint8_t type;
  std::function<uint32_t()> make;  // the object's index
  std::function<void(uint32_t object, int round)> first;
  std::function<void(uint32_t object, int round)> second;
};

TEST_F(PlaceRaceTest, TwoMovesOfOneObjectAtOnceLeaveItInTheCellOfItsCoordinatesOnly) {
  GoneClient client(0);
  uint32_t bag = 0;
  auto script_move = [](uint8_t type) {
    return [type](uint32_t object, int round) { PrimitiveMoveObject(type, object, ScriptX(round), 320, 0); };
  };
  const RaceCase cases[] = {
      {"a client's walk and a script's teleport", OTPLAYER,
       [&] {
         const uint32_t player = AddPlayer(300, 300, 0, false);
         data().PlayerAt(player)->SetFacing(kEast);
         client.BindTo(player);
         return player;
       },
       [&](uint32_t, int round) { client.Walk(kEast, static_cast<uint8_t>(round)); }, script_move(OTPLAYER)},
      {"an NPC's walk and a script's move", OTNPC,
       [] {
         const uint32_t npc = AddNpc(300, 300);
         data().NpcAt(npc)->SetFacing(kEast);
         return npc;
       },
       [](uint32_t npc, int) { PrimitiveWalk(npc, kEast); }, script_move(OTNPC)},
      {"a door swinging and a script's move", OTITEM, [] { return AddGroundItem(200, 200); },
       [](uint32_t door, int round) { PrimitiveOpenOrCloseDoor(door, 0x675, round % 2 == 0 ? 1 : -1, 0); },
       script_move(OTITEM)},
      {"an item put into a bag and a script's move", OTITEM,
       [&] {
         bag = AddGroundItem(200, 200);
         data().ItemAt(bag)->SetContainer(1);
         return AddGroundItem(201, 200);
       },
       [&](uint32_t coin, int) { PrimitiveInsertItem(coin, bag, 40, 50, 0); }, script_move(OTITEM)},
  };
  for (const RaceCase& c : cases) {
    SCOPED_TRACE(c.what);
    TheWorld().Create();
    const uint32_t object = c.make();

    Race([&](int round) { c.first(object, round); }, [&](int round) { c.second(object, round); });

    const SpatialGrid& grid = GridOf(c.type);
    const bool in_world = InTheWorld(c.type, object);
    EXPECT_EQ(Entries(grid, object), in_world ? 1u : 0u) << "grid entries of the object";
    if (in_world) {
      const std::vector<uint32_t> cell =
          grid.GridCell(PrimitiveGetObjectX(c.type, object), PrimitiveGetObjectY(c.type, object));
      EXPECT_EQ(std::count(cell.begin(), cell.end(), object), 1) << "entries at its X, Y";
    }
  }
}

// A player deleted while his client walks: the walk that lost the race
// must not put a record that is gone back into the grid, where its index
// would stand for whoever takes the entry next.
TEST_F(PlaceRaceTest, APlayerDeletedWhileHeWalksLeavesNoCell) {
  constexpr int kPlayers = 1000;
  std::atomic<uint32_t> walking{0};
  std::atomic<uint64_t> walks{0};  // walks begun, each after reading `walking`
  std::atomic<bool> done{false};
  std::thread walker([&] {
    GoneClient client(0);
    for (uint8_t sequence = 0; !done.load(); ++sequence) {
      client.BindTo(walking.load());
      walks.fetch_add(1);
      client.Walk(kEast, sequence);
    }
  });
  for (int round = 0; round < kPlayers; ++round) {
    const uint32_t player = AddPlayer(static_cast<uint16_t>(300 + round % 100), 300, 0, false);
    data().PlayerAt(player)->SetFacing(kEast);
    walking.store(player);
    // Long enough for steps to come between the start and the deletion.
    for (int steps = 0; steps < 50; ++steps) std::this_thread::yield();
    PrimitiveDeleteObject(OTPLAYER, player);
    // The next player may take the same index; the walker lets go of this
    // one before the next is made (the test builds its players field by
    // field, which a walk must not see half done).
    walking.store(0);
    const uint64_t begun = walks.load();
    while (walks.load() < begun + 2) std::this_thread::yield();
  }
  done.store(true);
  walker.join();

  EXPECT_EQ(grids().players.EntryCount(), 0u) << "grid entries of deleted players";
}

}  // namespace
}  // namespace veyrune::rules::testing
