#include "rules/movement.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "item_moves.h"
#include "mapmaker.h"
#include "protocol/packets.h"
#include "protocol/view.h"
#include "rules/lookup.h"
#include "rules/terrain.h"
#include "script/bindings/bindings.h"
#include "script/bindings/script_probe.h"
#include "script/declarations.h"
#include "viewer_connection.h"

namespace veyrune {

// Places read as (x, y, z) in a failure.
static void PrintTo(const GridPosition& at, std::ostream* out) {
  *out << "(" << at.x << ", " << at.y << ", " << int{at.z} << ")";
}

}  // namespace veyrune

namespace veyrune::rules {

namespace {

using protocol::KnownList;
using protocol::Packet;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
namespace tiles = mapmaker::tiles;

// Directions run clockwise from 0 to 7, with the diagonals on the odd numbers: 3 leads to higher x
// and y, 7 to lower x and y. The same numbers serve as an item's walkable value.
constexpr uint8_t kNorth = 0;
constexpr uint8_t kEast = 2;
constexpr uint8_t kWest = 6;

// The ground the NPCs walk on (flat grass at 0 elsewhere):
// - x 200..207, y 200..207, a block without statics: land at 5 on (201, 200),
//   at 6 on (201, 202), water on (201, 204);
// - x 208..215, y 200..207, a block with statics: water on (209, 200), land at
//   20 on (209, 202), a stone wall at 0 on (209, 204), a low fence (height 3)
//   at 0 on (209, 206), a crate (height 5) at 0 on (211, 200);
// - x 216..223, y 200..207 has no statics: the characters and items that stand
//   in a walker's way go there.
const std::shared_ptr<const MapData>& StepMap() {
  // Built on the first call and then shared by every test that asks for it, so a test puts its
  // obstacles down as objects and leaves the map itself alone.
  static const std::shared_ptr<const MapData> map = [] {
    mapmaker::MapBuilder builder = mapmaker::MakeDemoTiles();
    builder.SetLandZ(201, 200, 5);
    builder.SetLandZ(201, 202, 6);
    builder.SetLand(201, 204, tiles::kWater, 0);
    builder.SetLand(209, 200, tiles::kWater, 0);
    builder.SetLandZ(209, 202, 20);
    builder.AddStatic(209, 204, 0, tiles::kStoneWall);
    builder.AddStatic(209, 206, 0, tiles::kLowFence);
    builder.AddStatic(211, 200, 0, tiles::kCrate);
    return veyrune::testing::MapFrom(builder.Build());
  }();
  return map;
}

// Reads the place through the same primitives that scripts use, so it works for characters and
// items alike.
Location At(uint8_t type, uint32_t index) {
  return {PrimitiveGetObjectX(type, index), PrimitiveGetObjectY(type, index), PrimitiveGetObjectZ(type, index)};
}

// Offers builders for the packets a test expects. They read the object when they are called: a
// drawing built before the walk would carry the old place and facing, so build it after the
// action.
class MovementTest : public testing::ItemMovesTest {
 protected:
  MovementTest() { SetCurrentMap(StepMap()); }

  static uint32_t NpcId(uint32_t npc) { return data().NpcAt(npc)->ID(); }
  static uint32_t PlayerId(uint32_t player) { return data().PlayerAt(player)->ID(); }
  static Packet DrawNpc(uint32_t npc) { return protocol::DrawObjectPacket(*data().NpcAt(npc)); }
  static Packet DrawPlayer(uint32_t player) { return protocol::DrawObjectPacket(*data().PlayerAt(player)); }
  static Packet RemoveOf(uint8_t type, uint32_t index) {
    // Looks up the ID by index at the time of the call, so the object must still exist when the
    // expectation is written.
    return protocol::RemoveObjectPacket(protocol::WireId(type, PrimitiveGetObjectID(type, index)));
  }
  // A sword on the character, so that its first drawing for a viewer
  // carries equipment.
  static uint32_t SwordOn(uint8_t type, uint32_t character) {
    const uint32_t sword = AddItemWornBy(type, character);
    data().ItemAt(sword)->SetGraphic(tiles::kSword);
    return sword;
  }
  // What a viewer is sent when he first learns of a character wearing one
  // item: the item on it and the appearance refresh.
  static std::vector<Packet> Dressed(uint32_t item, uint32_t wearer_id) {
    // The order matters, because the tests compare packet sequences exactly: first the item, then
    // the two refresh packets.
    std::vector<Packet> packets{Equip(item, wearer_id)};
    for (Packet& packet : RefreshPair(wearer_id)) packets.push_back(std::move(packet));
    return packets;
  }
  // Flattens groups of packets into one sequence, since ElementsAreArray compares against a flat
  // list and Dressed yields several packets at once.
  static std::vector<Packet> Join(std::initializer_list<std::vector<Packet>> parts) {
    std::vector<Packet> joined;
    for (const std::vector<Packet>& part : parts) joined.insert(joined.end(), part.begin(), part.end());
    return joined;
  }
};

// --- Walking -----------------------------------------------------------------------

TEST_F(MovementTest, AnNpcStepIsTakenOrRefusedByTheGroundAndWhatStandsThere) {
  // The obstacles stand on x 217, one per row, and the walkers come from x 216. The one exception
  // is the item on (219, 201), which is approached from the south.
  const uint32_t blocking_npc = AddNpc(217, 200, 0);
  // Five above the walker's arrival height of 0, so it shares the tile without blocking it.
  AddNpc(217, 201, 5);
  AddPlayer(217, 202, 0, true);
  AddPlayer(217, 203, 0, false);
  auto with_walkable = [](uint32_t item, uint8_t walkable) { data().ItemAt(item)->SetWalkable(walkable); };
  // An item carries a single direction here, and a walker gets past it when he walks in that same
  // direction: kEast lets an eastward step through and stops a northward one.
  with_walkable(AddGroundItem(217, 204, 0), kEast);
  with_walkable(AddGroundItem(219, 201, 0), kEast);
  with_walkable(AddGroundItem(217, 205, 0), codes::DFALL);
  with_walkable(AddGroundItem(217, 206, 0), codes::DFNONE);
  with_walkable(AddGroundItem(217, 207, 7), codes::DFNONE);

  // For a refused step arrival_z is a mere filler: the target's x and y are still used to check
  // that its cell lacks the walker, but its height is compared with nothing.
  struct Case {
    const char* what;
    uint16_t x, y;
    uint8_t direction;
    bool taken;
    int8_t arrival_z;
  };
  // The first two cases fix the limit on land without statics: a climb of 5 passes, 6 does not. In
  // a block with statics the same walker enters water and climbs 20. Standing on a static adds its
  // height to its base, so the fence gives 0 + 3 = 3 and the crate 0 + 5 = 5.
  for (const Case c : {
           Case{"a climb of 5 where the block has no statics", 200, 200, kEast, true, 5},
           Case{"a climb of 6 where the block has no statics", 200, 202, kEast, false, 0},
           Case{"impassable land where the block has no statics", 200, 204, kEast, false, 0},
           Case{"impassable land where the block has statics", 208, 200, kEast, true, 0},
           Case{"a climb of 20 where the block has statics", 208, 202, kEast, true, 20},
           Case{"an impassable static at the arrival height", 208, 204, kEast, false, 0},
           Case{"a low impassable static, stepped onto", 208, 206, kEast, true, 3},
           Case{"a crate to stand on", 210, 200, kEast, true, 5},
           Case{"an NPC at the arrival height", 216, 200, kEast, false, 0},
           Case{"an NPC at another height", 216, 201, kEast, true, 0},
           Case{"an online player", 216, 202, kEast, false, 0},
           Case{"an offline player", 216, 203, kEast, true, 0},
           Case{"an item walkable from the east, walked east", 216, 204, kEast, true, 0},
           Case{"an item walkable from the east, walked north", 219, 202, kNorth, false, 0},
           Case{"an item walkable from everywhere", 216, 205, kEast, true, 0},
           Case{"an item walkable from nowhere", 216, 206, kEast, false, 0},
           Case{"an item walkable from nowhere, at another height", 216, 207, kEast, true, 0},
       }) {
    SCOPED_TRACE(c.what);
    // Walkers of earlier cases stay on the map. No two cases share a start or a target tile, so
    // they never meet; a new case needs tiles of its own.
    const uint32_t npc = AddNpc(c.x, c.y, 0);
    PrimitiveWalk(npc, c.direction);
    const StepOffset step = StepOf(c.direction);
    const Location from{c.x, c.y, 0};
    // The sums are computed as int, so without the casts the braces would reject them as narrowing
    // conversions.
    const Location to{static_cast<uint16_t>(c.x + step.dx), static_cast<uint16_t>(c.y + step.dy), c.arrival_z};
    const Location stands = c.taken ? to : from;
    EXPECT_EQ(At(OTNPC, npc), stands);
    // The facing follows the asked direction whether the step was taken or not.
    EXPECT_EQ(PrimitiveGetFacing(OTNPC, npc), c.direction);
    // Contains instead of an exact match, because a cell can hold a second NPC, such as the one at
    // height 5 on (217, 201).
    EXPECT_THAT(grids().npcs.GridCell(stands.x, stands.y), ::testing::Contains(npc));
    const Location left = c.taken ? from : to;
    EXPECT_THAT(grids().npcs.GridCell(left.x, left.y), ::testing::Not(::testing::Contains(npc)));
  }
  // The NPC in the way was not pushed aside by the refused step.
  EXPECT_EQ(At(OTNPC, blocking_npc), (Location{217, 200, 0}));
}

TEST_F(MovementTest, AStepOffTheMapIsRefusedAndOnlyTheTurnStays) {
  struct Case {
    uint16_t x, y;
    uint8_t direction;
  };
  // Tiles run from 0 to 1023 both ways, so each case stands on an edge or corner and faces
  // outwards. Subtracting 1 from an unsigned 0 would wrap to 65535, which makes the low edges
  // worth a case of their own.
  for (const Case c :
       {Case{0, 100, kWest}, Case{100, 0, kNorth}, Case{1023, 100, kEast}, Case{0, 0, 7}, Case{1023, 1023, 3}}) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y) + " towards " + std::to_string(c.direction));
    const uint32_t npc = AddNpc(c.x, c.y, 0);
    // 4 is none of the directions tried, so each case has a real turn to show.
    data().NpcAt(npc)->SetFacing(4);
    // Three tiles to the north, or to the south when the NPC stands on row 0, which keeps the
    // watcher on the map: (1023, 1023) gives (1023, 1020), (100, 0) gives (100, 3).
    const uint32_t watcher = AddPlayer(c.x, c.y == 0 ? 3 : c.y - 3);
    testing::ViewerConnection client(watcher);

    PrimitiveWalk(npc, c.direction);

    EXPECT_EQ(At(OTNPC, npc), (Location{c.x, c.y, 0}));
    EXPECT_THAT(grids().npcs.GridCell(c.x, c.y), ElementsAre(npc));
    EXPECT_EQ(PrimitiveGetFacing(OTNPC, npc), c.direction);
    // The watcher sees the turn, and nothing of the refused step.
    EXPECT_THAT(client.PacketsSoFar(), ElementsAre(DrawNpc(npc)));
    // Clears both characters away so that the next case starts without them.
    data().RemoveNpc(npc);
    data().RemovePlayer(watcher);
  }
}

TEST_F(MovementTest, ADirectionBeyondTheCompassNeitherTurnsNorMoves) {
  const uint32_t npc = AddNpc(230, 230, 0);
  data().NpcAt(npc)->SetFacing(kEast);
  const uint32_t watcher = AddPlayer(232, 230);
  testing::ViewerConnection client(watcher);
  // 8 is the first value past the compass; 9 and 200 lie further out.
  for (const uint8_t direction : {8, 9, 200}) PrimitiveWalk(npc, direction);
  EXPECT_EQ(At(OTNPC, npc), (Location{230, 230, 0}));
  EXPECT_EQ(PrimitiveGetFacing(OTNPC, npc), kEast);
  EXPECT_THAT(client.PacketsSoFar(), IsEmpty());
}

TEST_F(MovementTest, AWatcherSeesTheNpcComeIntoViewStepAndLeave) {
  const uint32_t watcher = AddPlayer(300, 300);
  // 16 tiles away and not yet in the watcher's known list, so the first step west is what
  // introduces the NPC to him.
  const uint32_t npc = AddNpc(316, 300, 0);
  data().NpcAt(npc)->SetFacing(kWest);
  const uint32_t sword = SwordOn(OTNPC, npc);
  // A hidden NPC walking beside him is not shown to him.
  const uint32_t hidden = AddNpc(305, 305, 0);
  data().NpcAt(hidden)->SetHidden(1);
  data().NpcAt(hidden)->SetFacing(kWest);
  testing::ViewerConnection client(watcher);

  PrimitiveWalk(npc, kWest);  // 15 away: the first sight, with equipment
  // PacketsSoFar hands over what came since the last call, so each expectation below covers
  // exactly one walk.
  EXPECT_THAT(client.PacketsSoFar(), ElementsAreArray(Join({{DrawNpc(npc)}, Dressed(sword, NpcId(npc))})));
  PrimitiveWalk(npc, kWest);  // known: the draw alone
  EXPECT_THAT(client.PacketsSoFar(), ElementsAre(DrawNpc(npc)));
  PrimitiveWalk(hidden, kWest);
  EXPECT_THAT(client.PacketsSoFar(), IsEmpty());

  // Turned directly in the data, so the next walk finds the NPC already facing its way. From x 314
  // the three steps east reach 315, 316 and 317, that is 15, 16 and 17 tiles from the watcher.
  data().NpcAt(npc)->SetFacing(kEast);
  PrimitiveWalk(npc, kEast);
  EXPECT_THAT(client.PacketsSoFar(), ElementsAre(DrawNpc(npc)));
  PrimitiveWalk(npc, kEast);  // 16 away: still in view
  EXPECT_THAT(client.PacketsSoFar(), ElementsAre(DrawNpc(npc)));
  PrimitiveWalk(npc, kEast);  // 17 away: gone from view
  EXPECT_THAT(client.PacketsSoFar(), ElementsAre(RemoveOf(OTNPC, npc)));
  // The removal also takes the NPC off the list; if it stayed there, a later return would be drawn
  // without the equipment.
  EXPECT_FALSE(protocol::KnownListContains(KnownList::kNpcs, watcher, npc));
}

TEST_F(MovementTest, AWalkingNpcClosesTheWindowsOfItsOwnContainers) {
  const uint32_t npc = AddNpc(330, 330, 0);
  data().NpcAt(npc)->SetFacing(kEast);
  const uint32_t backpack = AddItemWornBy(OTNPC, npc);
  data().ItemAt(backpack)->SetGraphic(tiles::kBackpack);
  data().ItemAt(backpack)->SetContainer(1);
  const uint32_t pouch = AddItemIn(backpack);
  data().ItemAt(pouch)->SetContainer(1);
  const uint32_t chest = Bag(334, 330);  // a container of nobody's
  const uint32_t watcher = AddPlayer(333, 330);
  // Already known, so the walk brings a plain draw and the equipment packets below stem from the
  // closed windows alone.
  protocol::KnownListAdd(KnownList::kNpcs, watcher, npc);
  for (const uint32_t open : {backpack, pouch, chest}) data().PlayerAt(watcher)->AppendOpenContainers(open);
  testing::ViewerConnection client(watcher);

  PrimitiveWalk(npc, kEast);

  const uint32_t npc_id = NpcId(npc);
  // For each container the NPC carries, in the order they were opened, the watcher is sent a
  // removal and then the item again on the NPC. That includes the pouch, which lies inside the
  // backpack.
  EXPECT_THAT(
      client.PacketsSoFar(),
      ElementsAreArray(Join(
          {{DrawNpc(npc), Remove(backpack)}, Dressed(backpack, npc_id), {Remove(pouch)}, Dressed(pouch, npc_id)})));
  // The list keeps the chest, which the NPC does not carry, although it stands near by.
  EXPECT_THAT(data().PlayerAt(watcher)->OpenContainers(), ElementsAre(chest));
}

// --- Walked-on events ----------------------------------------------------------------

class WalkedOnTest : public MovementTest {
 protected:
  // The world functions are bound before the script that calls them is compiled.
  WalkedOnTest() {
    script::bindings::BindWorldFunctions(host());
    // Prints its parameters, where the walker stands and how many NPCs the
    // grid lists on that tile.
    shard_.Write("scripts/item/where.pas",
                 "uses Basic, Vrel, PrimitiveVrel;\r\n"
                 "var npc: Cardinal; x, y: Word;\r\n"
                 "begin\r\n"
                 "  npc := StrToCard(PARAMETER5);\r\n"
                 "  x := PrimitiveGetObjectX(OTNPC, npc);\r\n"
                 "  y := PrimitiveGetObjectY(OTNPC, npc);\r\n"
                 "  PrintServerMessage(PARAMETER1 + '|' + PARAMETER2 + '|' + PARAMETER3 + '|' + PARAMETER4 + '|' +\r\n"
                 "    PARAMETER5 + ' at ' + CardToStr(x) + ',' + CardToStr(y) + ' listed ' +\r\n"
                 "    CardToStr(Length(PrimitiveListObjectsNearLocation(OTNPC, x, y, 0))));\r\n"
                 "end.\r\n");
    // EXPECT rather than ASSERT, because a fatal assertion returns from its function and cannot be
    // used in a constructor.
    EXPECT_TRUE(host().CompileScripts(shard_.home()));
    // Reads and drops the lines printed up to here, so that a test sees just those of its own
    // events.
    ScriptLines();
  }
};

TEST_F(WalkedOnTest, TheItemsSteppedOnFindTheNpcStandingOnThem) {
  const uint32_t npc = AddNpc(240, 240, 0);
  data().NpcAt(npc)->SetFacing(kEast);
  const uint32_t mat = AddGroundItem(241, 240, 0);
  data().ItemAt(mat)->SetWalkable(codes::DFALL);
  const uint32_t lamp = AddGroundItem(241, 240, 12);  // above the walker: not stepped on
  for (const uint32_t item : {mat, lamp}) data().ItemAt(item)->SetScriptName("where");

  PrimitiveWalk(npc, kEast);

  // The parameters hold the item's index first and the walker's index fifth, with the fourth
  // empty. The place 241,240 and the count of 1 show that the event runs after both the NPC's
  // position and the grid have been updated.
  EXPECT_THAT(ScriptLines(),
              ElementsAre(std::to_string(mat) + "|14|3||" + std::to_string(npc) + " at 241,240 listed 1"));
}

TEST_F(WalkedOnTest, ARefusedStepStartsNoEvent) {
  const uint32_t npc = AddNpc(250, 250, 0);
  data().NpcAt(npc)->SetFacing(kEast);
  const uint32_t mat = AddGroundItem(251, 250, 0);
  data().ItemAt(mat)->SetWalkable(codes::DFALL);
  data().ItemAt(mat)->SetScriptName("where");
  // The mat alone would let the walker through; this NPC is what refuses the step, so a printed
  // line would mean that the event ran without an arrival.
  AddNpc(251, 250, 0);

  PrimitiveWalk(npc, kEast);

  EXPECT_THAT(ScriptLines(), IsEmpty());
}

// --- Moving objects to a place ------------------------------------------------------

TEST_F(MovementTest, ATeleportedPlayerVanishesAppearsAndSeesHisNewSurroundings) {
  const uint32_t player = AddPlayer(400, 400);
  const uint32_t sword = SwordOn(OTPLAYER, player);
  const uint32_t old_watcher = AddPlayer(410, 400);
  const uint32_t old_npc = AddNpc(402, 400);
  const uint32_t old_item = AddGroundItem(401, 400);
  // The known lists are filled by hand because the removals follow them: what the player knows is
  // removed for him, and the old watcher is told only because he knows the player.
  protocol::KnownListAdd(KnownList::kPlayers, player, old_watcher);
  protocol::KnownListAdd(KnownList::kNpcs, player, old_npc);
  protocol::KnownListAdd(KnownList::kItems, player, old_item);
  protocol::KnownListAdd(KnownList::kPlayers, old_watcher, player);
  AddPlayer(603, 600, 0, false);  // offline: nobody to show
  const uint32_t new_watcher = AddPlayer(600, 600);
  // In range of the new place but hidden, so he must be missing from the player's packets and from
  // his known list.
  const uint32_t hidden = AddPlayer(607, 600);
  data().PlayerAt(hidden)->SetHidden(1);
  const uint32_t new_npc = AddNpc(606, 601);
  const uint32_t new_item = AddGroundItem(604, 600);
  testing::ViewerConnection own(player);
  testing::ViewerConnection old_client(old_watcher);
  testing::ViewerConnection new_client(new_watcher);

  PrimitiveMoveObject(OTPLAYER, player, 605, 600, 2);

  EXPECT_EQ(At(OTPLAYER, player), (Location{605, 600, 2}));
  EXPECT_THAT(grids().players.GridCell(400, 400), IsEmpty());
  EXPECT_THAT(grids().players.GridCell(605, 600), ElementsAre(player));
  EXPECT_THAT(old_client.PacketsSoFar(), ElementsAre(RemoveOf(OTPLAYER, player)));
  // The new watcher gets the drawing twice, once as the first sight with the equipment and once
  // more after it.
  EXPECT_THAT(new_client.PacketsSoFar(),
              ElementsAreArray(Join({{DrawPlayer(player)}, Dressed(sword, PlayerId(player)), {DrawPlayer(player)}})));
  // The order is fixed: first the old surroundings go, as players, NPCs, items; then the player is
  // drawn at his new place with his sword; then the new surroundings come in the same order.
  EXPECT_THAT(own.PacketsSoFar(),
              ElementsAreArray(Join({{RemoveOf(OTPLAYER, old_watcher), RemoveOf(OTNPC, old_npc), Remove(old_item),
                                      protocol::DrawSelfPacket(*data().PlayerAt(player))},
                                     Dressed(sword, PlayerId(player)),
                                     {DrawPlayer(new_watcher), DrawNpc(new_npc), Draw(new_item)}})));
  // The player stands in his own known list, ahead of the others. The old watcher is gone from it.
  EXPECT_THAT(data().PlayerAt(player)->KnownPlayers(), ElementsAre(player, new_watcher));
  EXPECT_THAT(data().PlayerAt(player)->KnownNpcs(), ElementsAre(new_npc));
  EXPECT_THAT(data().PlayerAt(player)->KnownItems(), ElementsAre(new_item));
}

TEST_F(MovementTest, AMovedNpcLeavesTheOldWatchersForTheNewOnes) {
  const uint32_t npc = AddNpc(700, 700);
  const uint32_t sword = SwordOn(OTNPC, npc);
  const uint32_t old_watcher = AddPlayer(705, 700);
  protocol::KnownListAdd(KnownList::kNpcs, old_watcher, npc);
  const uint32_t new_watcher = AddPlayer(900, 900);
  testing::ViewerConnection old_client(old_watcher);
  testing::ViewerConnection new_client(new_watcher);

  // The new place is 2 tiles from the new watcher and far outside the old one's view. The negative
  // height checks that the sign survives.
  PrimitiveMoveObject(OTNPC, npc, 902, 900, -4);

  EXPECT_EQ(At(OTNPC, npc), (Location{902, 900, -4}));
  EXPECT_THAT(grids().npcs.GridCell(700, 700), IsEmpty());
  EXPECT_THAT(grids().npcs.GridCell(902, 900), ElementsAre(npc));
  EXPECT_THAT(old_client.PacketsSoFar(), ElementsAre(RemoveOf(OTNPC, npc)));
  EXPECT_THAT(new_client.PacketsSoFar(),
              ElementsAreArray(Join({{DrawNpc(npc)}, Dressed(sword, NpcId(npc)), {DrawNpc(npc)}})));
}

TEST_F(MovementTest, MovingToNoPlaceOrNoObjectChangesNothing) {
  const uint32_t npc = AddNpc(720, 720);
  const uint32_t item = AddGroundItem(721, 720);
  struct Case {
    const char* what;
    uint32_t type, index;
    uint16_t x, y;
  };
  // 1024 is the first x past the edge. OTNONE and OTALL name no single kind of object, and index 0
  // names no NPC.
  for (const Case c : {Case{"an NPC off the map", OTNPC, npc, 1024, 720},
                       Case{"an item off the map", OTITEM, item, 721, 5000}, Case{"no type", OTNONE, npc, 730, 730},
                       Case{"every type", OTALL, npc, 730, 730}, Case{"no NPC", OTNPC, 0, 730, 730}}) {
    SCOPED_TRACE(c.what);
    PrimitiveMoveObject(c.type, c.index, c.x, c.y, 0);
    EXPECT_THAT(grids().npcs.GridCell(720, 720), ElementsAre(npc));
    EXPECT_THAT(grids().items.GridCell(721, 720), ElementsAre(item));
    // The total catches an entry added elsewhere, say on (730, 730), which the two cell checks
    // above would miss.
    EXPECT_EQ(grids().npcs.EntryCount() + grids().items.EntryCount(), 2u);
  }
  // An item goes where it is sent like any other.
  PrimitiveMoveObject(OTITEM, item, 730, 731, 3);
  EXPECT_EQ(At(OTITEM, item), (Location{730, 731, 3}));
  EXPECT_THAT(grids().items.GridCell(730, 731), ElementsAre(item));
}

// --- Turning --------------------------------------------------------------------------

TEST_F(MovementTest, ATurnIsDrawnForThoseWhoSeeIt) {
  const uint32_t player = AddPlayer(500, 500);
  const uint32_t npc = AddNpc(501, 500);
  const uint32_t watcher = AddPlayer(502, 500);
  const uint32_t hidden_npc = AddNpc(503, 500);
  data().NpcAt(hidden_npc)->SetHidden(1);
  testing::ViewerConnection own(player);
  testing::ViewerConnection client(watcher);

  // One turn reaches both players in range. Nobody here wears anything, so a first sight is a
  // single drawing too.
  PrimitiveSetFacing(OTNPC, npc, 5);
  EXPECT_EQ(PrimitiveGetFacing(OTNPC, npc), 5);
  EXPECT_THAT(own.PacketsSoFar(), ElementsAre(DrawNpc(npc)));
  EXPECT_THAT(client.PacketsSoFar(), ElementsAre(DrawNpc(npc)));

  PrimitiveSetFacing(OTPLAYER, player, 7);
  EXPECT_EQ(PrimitiveGetFacing(OTPLAYER, player), 7);
  // The player himself gets the packet for his own figure, others the ordinary drawing.
  EXPECT_THAT(own.PacketsSoFar(), ElementsAre(protocol::DrawSelfPacket(*data().PlayerAt(player))));
  EXPECT_THAT(client.PacketsSoFar(), ElementsAre(DrawPlayer(player)));

  // The facing of a hidden NPC is stored but drawn for no one until the watcher becomes
  // privileged.
  PrimitiveSetFacing(OTNPC, hidden_npc, 1);
  EXPECT_EQ(PrimitiveGetFacing(OTNPC, hidden_npc), 1);
  data().PlayerAt(watcher)->SetPrivileged(1);
  PrimitiveSetFacing(OTNPC, hidden_npc, 2);
  EXPECT_THAT(own.PacketsSoFar(), IsEmpty());
  // Covers both turns of the hidden NPC: a single drawing, with facing 2, means that the first
  // turn was not sent.
  EXPECT_THAT(client.PacketsSoFar(), ElementsAre(DrawNpc(hidden_npc)));
}

TEST_F(MovementTest, ATurnThatIsNoneDoesNothing) {
  const uint32_t npc = AddNpc(510, 510);
  data().NpcAt(npc)->SetFacing(3);
  const uint32_t item = AddGroundItem(511, 510);
  const uint32_t watcher = AddPlayer(512, 510);
  testing::ViewerConnection client(watcher);
  // Each of the three calls falls out for a different reason, so the packets are checked once for
  // all of them.
  PrimitiveSetFacing(OTNPC, npc, 3);    // already so
  PrimitiveSetFacing(OTNPC, npc, 8);    // no direction
  PrimitiveSetFacing(OTITEM, item, 2);  // items do not face
  EXPECT_EQ(PrimitiveGetFacing(OTNPC, npc), 3);
  EXPECT_EQ(PrimitiveGetFacing(OTITEM, item), 0);
  EXPECT_THAT(client.PacketsSoFar(), IsEmpty());
}

// --- Doors ----------------------------------------------------------------------------

class DoorTest : public MovementTest {
 protected:
  // Gives the item the closed graphic and hands its index back, so that it can wrap any of the
  // calls that add an item.
  static uint32_t Door(uint32_t item) {
    data().ItemAt(item)->SetGraphic(tiles::kDoorClosed);
    return item;
  }
};

TEST_F(DoorTest, ADoorSwingsByItsOffsetTakesItsGraphicAndIsRedrawnThere) {
  const uint32_t door = Door(AddGroundItem(800, 800, 0));
  const uint32_t watcher = AddPlayer(803, 800);
  testing::ViewerConnection client(watcher);

  struct Case {
    int8_t x_offset, y_offset;
    uint16_t graphic;
    Location after;
  };
  // The cases build on each other: (800, 800) plus (1, 0) is (801, 800), plus (-1, 1) is (800,
  // 801), and an offset of (0, 0) changes just the graphic.
  Location before{800, 800, 0};
  for (const Case c : {Case{1, 0, tiles::kDoorOpen, {801, 800, 0}}, Case{-1, 1, tiles::kDoorClosed, {800, 801, 0}},
                       Case{0, 0, tiles::kDoorOpen, {800, 801, 0}}}) {
    SCOPED_TRACE(std::to_string(c.x_offset) + "," + std::to_string(c.y_offset));
    PrimitiveOpenOrCloseDoor(door, c.graphic, c.x_offset, c.y_offset);
    EXPECT_EQ(At(OTITEM, door), c.after);
    EXPECT_EQ(data().ItemAt(door)->Graphic(), c.graphic);
    // With no offset the door is still in its old cell, which then cannot be empty.
    if (before != c.after) {
      EXPECT_THAT(Cell(before.x, before.y), IsEmpty());
    }
    EXPECT_THAT(Cell(c.after.x, c.after.y), ElementsAre(door));
    // One redraw and no removal, even when the door has changed tiles.
    EXPECT_THAT(client.PacketsSoFar(), ElementsAre(Draw(door)));
    before = c.after;
  }
}

TEST_F(DoorTest, ADoorThatCannotSwingStaysAsItIs) {
  const uint32_t npc = AddNpc(820, 820);
  const uint32_t worn = Door(AddItemWornBy(OTNPC, npc));
  const uint32_t bag = Bag(821, 820);
  const uint32_t packed = Door(AddItemIn(bag));
  const uint32_t lying = Door(AddGroundItem(822, 820, 0));
  const uint32_t at_the_edge = Door(AddGroundItem(0, 820, 0));
  const uint32_t watcher = AddPlayer(820, 821);
  testing::ViewerConnection client(watcher);

  struct Case {
    const char* what;
    uint32_t door;
    int8_t x_offset, y_offset;
  };
  // Offsets reach from -1 to 1 on each axis, so 2 and -2 are refused. A worn door keeps its
  // graphic even with no offset, and x 0 with an offset of -1 would leave the map.
  for (const Case c : {Case{"an offset of 2", lying, 2, 0}, Case{"an offset of -2", lying, 0, -2},
                       Case{"a worn door", worn, 1, 0}, Case{"a worn door, no offset", worn, 0, 0},
                       Case{"a door in a bag", packed, 1, 0}, Case{"off the map", at_the_edge, -1, 0}}) {
    SCOPED_TRACE(c.what);
    // Taken before the call because a worn or packed door need not have a place on the ground; all
    // that counts is that it does not change.
    const Location before = At(OTITEM, c.door);
    PrimitiveOpenOrCloseDoor(c.door, tiles::kDoorOpen, c.x_offset, c.y_offset);
    EXPECT_EQ(At(OTITEM, c.door), before);
    EXPECT_EQ(data().ItemAt(c.door)->Graphic(), tiles::kDoorClosed);
  }
  // Wearer and container are stored as IDs, not as indexes, and a refused swing must leave both
  // links intact.
  EXPECT_EQ(data().ItemAt(worn)->Equipped(), NpcId(npc));
  EXPECT_EQ(data().ItemAt(packed)->Contained(), Id(bag));
  EXPECT_THAT(Cell(822, 820), ElementsAre(lying));
  EXPECT_THAT(Cell(0, 820), ElementsAre(at_the_edge));
  EXPECT_THAT(client.PacketsSoFar(), IsEmpty());
}

// --- Walkable ----------------------------------------------------------------------

TEST_F(MovementTest, WalkableIsSetSilentlyAndReadsNoneWhileInactive) {
  const uint32_t item = AddGroundItem(850, 850);
  const uint32_t watcher = AddPlayer(851, 850);
  testing::ViewerConnection client(watcher);
  PrimitiveSetWalkable(item, kEast);
  EXPECT_EQ(PrimitiveIsWalkable(item), kEast);
  EXPECT_THAT(client.PacketsSoFar(), IsEmpty());

  SetActive(false);
  // This write is dropped. The read below would give DFNONE in any case, so the proof is the last
  // one, made once the server is active again: it still finds kEast.
  PrimitiveSetWalkable(item, codes::DFALL);
  EXPECT_EQ(PrimitiveIsWalkable(item), codes::DFNONE);
  SetActive(true);
  EXPECT_EQ(PrimitiveIsWalkable(item), kEast);
}

// --- The script functions ----------------------------------------------------------

class MovementScriptTest : public script::testing::ScriptProbeTest {
 protected:
  // This fixture has another base than MovementTest, so it sets the shared map itself and clears
  // it again when the test is over.
  MovementScriptTest() { SetCurrentMap(StepMap()); }
  ~MovementScriptTest() override { ClearCurrentMap(); }
};

TEST_F(MovementScriptTest, TheReferenceFunctionsReachTheirPrimitivesForTheRightType) {
  const uint32_t npc = AddNpc(260, 260);
  data().NpcAt(npc)->SetFacing(kEast);
  const uint32_t player = AddPlayer(262, 262);
  // East, so that the later turn to the north is a real change.
  data().PlayerAt(player)->SetFacing(kEast);
  const uint32_t item = AddGroundItem(264, 264);
  data().ItemAt(item)->SetWalkable(kWest);
  const std::string n = std::to_string(npc), p = std::to_string(player), i = std::to_string(item);

  // The three share index 1: a reference forwarded without its type test
  // would reach one of the others.
  EXPECT_THAT(Run("var npc, player, item: TObjectReference;",
                  "npc := GetObjectReference(OTNPC, " + n + "); player := GetObjectReference(OTPLAYER, " + p +
                      "); item := GetObjectReference(OTITEM, " + i +
                      ");\r\n"
                      "Walk(player, DFSOUTH); Walk(npc, DFEAST);\r\n"
                      "PrintServerMessage(IntToStr(IsWalkable(item)) + ' ' + IntToStr(IsWalkable(player)));\r\n"
                      "SetWalkable(player, DFNORTH); OpenOrCloseDoor(npc, 1, 1, 0);\r\n"
                      "PrintServerMessage(IntToStr(IsWalkable(item)) + ' ' + IntToStr(GetObjectX(item)));\r\n"
                      "SetFacing(player, DFNORTH); MoveObject(item, 266, 266, 1); SetWalkable(item, DFNONE);\r\n"
                      "PrintServerMessage(IntToStr(GetFacing(player)) + ' ' + IntToStr(IsWalkable(item)));"),
              ElementsAre("6 9", "6 264", "0 8"));
  EXPECT_EQ(At(OTNPC, npc), (Location{261, 260, 0}));
  EXPECT_EQ(At(OTPLAYER, player), (Location{262, 262, 0}));
  EXPECT_EQ(PrimitiveGetFacing(OTPLAYER, player), kNorth);
  EXPECT_EQ(At(OTITEM, item), (Location{266, 266, 1}));
}

TEST_F(MovementScriptTest, IsWalkableAnswersNoneWhileTheServerIsInactive) {
  const uint32_t item = AddGroundItem(270, 270);
  // A real direction, so that an answer of DFNONE can come only from the inactive state.
  data().ItemAt(item)->SetWalkable(kWest);
  // The script gives its sign only if the reference function and the primitive both answer DFNONE;
  // one wrong answer leaves the expected line out.
  EXPECT_THAT(
      RunInactive("var item: TObjectReference;",
                  "item := GetObjectReference(OTITEM, " + std::to_string(item) +
                      ");\r\n"
                      "if (IsWalkable(item) = DFNONE) and (PrimitiveIsWalkable(" +
                      std::to_string(item) + ") = DFNONE) then StartScript(STMISC, 'none', '', '', '', '', '');"),
      ElementsAre(MarkLine("none")));
}

}  // namespace
}  // namespace veyrune::rules
