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

// Whether the cell of the object's own coordinates lists it once.
template <class Record>
size_t EntriesAtItsPlace(const SpatialGrid& grid, uint32_t index, const Record& record) {
  const std::vector<uint32_t> cell = grid.GridCell(record.X(), record.Y());
  return static_cast<size_t>(std::count(cell.begin(), cell.end(), index));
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

TEST_F(PlaceRaceTest, AClientWalkAndAScriptTeleportLeaveThePlayerInOneCell) {
  const uint32_t player = AddPlayer(300, 300, 0, false);
  data().PlayerAt(player)->SetFacing(kEast);
  GoneClient client(player);

  Race([&](int round) { client.Walk(kEast, static_cast<uint8_t>(round)); },
       [&](int round) { PrimitiveMoveObject(OTPLAYER, player, ScriptX(round), 320, 0); });

  EXPECT_EQ(Entries(grids().players, player), 1u) << "grid entries of the player";
  EXPECT_EQ(EntriesAtItsPlace(grids().players, player, *data().PlayerAt(player)), 1u) << "entries at his X, Y";
}

TEST_F(PlaceRaceTest, AnNpcWalkAndAScriptMoveLeaveTheNpcInOneCell) {
  const uint32_t npc = AddNpc(300, 300);
  data().NpcAt(npc)->SetFacing(kEast);

  Race([&](int) { PrimitiveWalk(npc, kEast); },
       [&](int round) { PrimitiveMoveObject(OTNPC, npc, ScriptX(round), 320, 0); });

  EXPECT_EQ(Entries(grids().npcs, npc), 1u) << "grid entries of the NPC";
  EXPECT_EQ(EntriesAtItsPlace(grids().npcs, npc, *data().NpcAt(npc)), 1u) << "entries at its X, Y";
}

TEST_F(PlaceRaceTest, AnItemPutIntoABagWhileAScriptMovesItEndsInOnePlace) {
  const uint32_t bag = AddGroundItem(200, 200);
  data().ItemAt(bag)->SetContainer(1);
  const uint32_t coin = AddGroundItem(201, 200);

  Race([&](int) { PrimitiveInsertItem(coin, bag, 40, 50, 0); },
       [&](int round) { PrimitiveMoveObject(OTITEM, coin, ScriptX(round), 320, 0); });

  std::shared_ptr<titem> record = data().ItemAt(coin);
  const bool in_bag = record->Contained() != 0;
  EXPECT_EQ(in_bag, data().ItemAt(bag)->ContainedItemsContains(record->ID()));
  EXPECT_EQ(Entries(grids().items, coin), in_bag ? 0u : 1u);
  if (!in_bag) {
    EXPECT_EQ(EntriesAtItsPlace(grids().items, coin, *record), 1u);
  }
}

TEST_F(PlaceRaceTest, ADoorSwingingWhileAScriptMovesItEndsInOneCell) {
  const uint32_t door = AddGroundItem(200, 200);

  Race([&](int round) { PrimitiveOpenOrCloseDoor(door, 0x675, round % 2 == 0 ? 1 : -1, 0); },
       [&](int round) { PrimitiveMoveObject(OTITEM, door, ScriptX(round), 320, 0); });

  EXPECT_EQ(Entries(grids().items, door), 1u);
  EXPECT_EQ(EntriesAtItsPlace(grids().items, door, *data().ItemAt(door)), 1u);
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
