/*
 * Checks the lookup rules against a small world that a test builds by hand: listings, ID and index
 * conversion, positions, distances, directions, visibility and the busy mark on items. The Add
 * helpers return an index into the table of one kind, and most queries take a kind plus that
 * index; IDs are separate numbers, used for conversion and for the links that put an item in a
 * container or on a wearer. Following those links gives the main position, and the distance and
 * visibility tests build on the same chains. The queries also depend on the server being active, a
 * state that the gate test switches off.
 */
#include "rules/lookup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "rules_world.h"

namespace veyrune::rules {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class LookupTest : public testing::RulesWorldTest {};

// --- Listings ------------------------------------------------------------------

TEST_F(LookupTest, NearLocationIsTheSquareColumnByColumnClippedAtTheMapEdge) {
  // The expected order tells a walk by columns from one by rows: going row by row, right_top at
  // (2, 0) would come before middle at (1, 1) and below at (0, 2). Two items in one cell keep the
  // order in which they were added.
  const uint32_t origin = AddGroundItem(0, 0);
  const uint32_t below = AddGroundItem(0, 2);
  const uint32_t middle = AddGroundItem(1, 1);
  const uint32_t right_top = AddGroundItem(2, 0);
  const uint32_t corner = AddGroundItem(2, 2);
  const uint32_t corner_second = AddGroundItem(2, 2);
  AddGroundItem(3, 0);  // one column too far
  AddGroundItem(0, 3);  // one row too far
  // Not in the world: inside a container (whose gump place is near 0, 0)
  // and worn.
  AddItemIn(origin, 1, 1);
  AddItemWornBy(OTPLAYER, AddPlayer(1, 1));

  EXPECT_THAT(PrimitiveListObjectsNearLocation(OTITEM, 0, 0, 2),
              ElementsAre(origin, below, middle, right_top, corner, corner_second));
  // Distance 0 still covers one cell, the centre itself.
  EXPECT_THAT(PrimitiveListObjectsNearLocation(OTITEM, 1, 1, 0), ElementsAre(middle));

  const uint32_t far_corner = AddGroundItem(1023, 1023);
  EXPECT_THAT(PrimitiveListObjectsNearLocation(OTITEM, 1023, 1023, 1), ElementsAre(far_corner));
  // Positions beyond the map have no cells; a scan from there finds what
  // its square reaches on the map.
  EXPECT_THAT(PrimitiveListObjectsNearLocation(OTITEM, 1024, 1024, 1), ElementsAre(far_corner));
  // The square spans 65534 to 65536 on both axes and ends far from the last map cell at 1023, so
  // clipping has to leave an empty range here and must not pull the square back onto the edge.
  EXPECT_THAT(PrimitiveListObjectsNearLocation(OTITEM, 65535, 65535, 1), IsEmpty());
}

TEST_F(LookupTest, EachKindIsListedFromItsOwnTable) {
  // The player is offline and is listed all the same: these listings go by what the table and the
  // grid hold, unlike PrimitiveListOnlinePlayers.
  const uint32_t player = AddPlayer(5, 5, 0, false);
  const uint32_t npc = AddNpc(5, 5);
  const uint32_t item = AddGroundItem(5, 5);
  EXPECT_THAT(PrimitiveListObjectsNearLocation(OTPLAYER, 5, 5, 0), ElementsAre(player));
  EXPECT_THAT(PrimitiveListObjectsNearLocation(OTNPC, 5, 5, 0), ElementsAre(npc));
  EXPECT_THAT(PrimitiveListObjectsNearLocation(OTITEM, 5, 5, 0), ElementsAre(item));
  EXPECT_THAT(PrimitiveListObjects(OTPLAYER), ElementsAre(player));
  EXPECT_THAT(PrimitiveListObjects(OTNPC), ElementsAre(npc));
  EXPECT_THAT(PrimitiveListObjects(OTITEM), ElementsAre(item));
  // OTALL does not mean a union of the tables here. Like OTNONE and numbers outside the known
  // kinds, it selects no table and gives an empty list.
  for (uint32_t type : {uint32_t{OTNONE}, uint32_t{OTALL}, uint32_t{5}, uint32_t{0xFFFFFFFF}}) {
    SCOPED_TRACE(type);
    EXPECT_THAT(PrimitiveListObjects(type), IsEmpty());
    EXPECT_THAT(PrimitiveListObjectsNearLocation(type, 5, 5, 3), IsEmpty());
    EXPECT_THAT(PrimitiveListObjectsNearLocationAccurate(type, 5, 5, 0, 3), IsEmpty());
  }
}

TEST_F(LookupTest, AHugeDistanceScansTheWholeMapOnce) {
  const uint32_t first = AddGroundItem(0, 0);
  const uint32_t centre = AddGroundItem(500, 600);
  const uint32_t last = AddGroundItem(1023, 1023);
  // With the unclamped square this would walk (2^33 - 1)^2 coordinates.
  EXPECT_THAT(PrimitiveListObjectsNearLocation(OTITEM, 500, 600, 0xFFFFFFFF), ElementsAre(first, centre, last));
  // This distance is 2^31, which turns negative if it passes through a signed 32-bit value.
  EXPECT_THAT(PrimitiveListObjectsNearLocation(OTITEM, 0, 0, 0x80000000), ElementsAre(first, centre, last));
  // The centre lies beyond the map in X, yet the square reaches back over the whole of it, so the
  // centre itself must not be required to have a cell.
  EXPECT_THAT(PrimitiveListObjectsNearLocation(OTITEM, 65535, 0, 0xFFFFFFFF), ElementsAre(first, centre, last));
}

TEST_F(LookupTest, AccurateListingMeasuresRealDistanceOnOwnPositions) {
  // At (10, 13) this player is exactly 3 away, so the limit is inclusive. He is also expected
  // first although (10, 10) comes earlier in a cell walk, which shows that the accurate listing
  // follows the table and not the grid.
  const uint32_t offline_near = AddPlayer(10, 13, 0, false);
  AddPlayer(10, 10, 20);  // right above: 20 away
  const uint32_t online_here = AddPlayer(10, 10, 0);
  // The square listing with distance 3 would include this player; the rounded distance of 4 keeps
  // him out.
  AddPlayer(13, 13, 0);  // diagonal: 4.24 rounds to 4
  EXPECT_THAT(PrimitiveListObjectsNearLocationAccurate(OTPLAYER, 10, 10, 0, 3), ElementsAre(offline_near, online_here));

  const uint32_t bag = AddGroundItem(10, 11);
  AddItemIn(bag, 10, 10);  // its gump place matches, but it is not in the world
  AddItemWornBy(OTNPC, AddNpc(10, 10));
  EXPECT_THAT(PrimitiveListObjectsNearLocationAccurate(OTITEM, 10, 10, 0, 3), ElementsAre(bag));
}

TEST_F(LookupTest, OnlinePlayersAscendingAndInViewWithinTheSixteenTileSquare) {
  const uint32_t first = AddPlayer(100, 100);
  AddPlayer(100, 101, 0, false);
  // This is 16 columns and 16 rows away, about 22.6 tiles in a straight line, so it is in view
  // because the view is a square and not a circle.
  const uint32_t edge = AddPlayer(116, 84);
  const uint32_t outside = AddPlayer(117, 100);
  const uint32_t also_here = AddPlayer(100, 100);
  EXPECT_THAT(PrimitiveListOnlinePlayers(), ElementsAre(first, edge, outside, also_here));
  // The order differs from the online list: cells are walked by column, so both players at column
  // 100 precede the one at column 116, though edge has a lower index than also_here.
  EXPECT_THAT(OnlinePlayersInView(100, 100), ElementsAre(first, also_here, edge));
  data().RemovePlayer(first);
  EXPECT_THAT(PrimitiveListOnlinePlayers(), ElementsAre(edge, outside, also_here));
}

// --- Existence and conversion ---------------------------------------------------

TEST_F(LookupTest, AnItemsIdAnswersOnlyAsAnItem) {
  AddNpc(1, 1);
  const uint32_t item = AddGroundItem(1, 1);
  const uint32_t id = data().ItemAt(item)->ID();
  // PrimitiveGetObject turns an ID into an index, and 0 means that nothing was found. It needs the
  // exact kind, so OTALL finds nothing here even though ObjectExistsByID accepts OTALL below.
  EXPECT_EQ(PrimitiveGetObject(OTNPC, id), 0u);
  EXPECT_EQ(PrimitiveGetObject(OTALL, id), 0u);
  EXPECT_EQ(PrimitiveGetObject(OTITEM, id), item);
  EXPECT_EQ(CheckObjectType(id), OTITEM);
  EXPECT_EQ(CheckObjectType(id + 100), OTNONE);
  EXPECT_TRUE(ObjectExistsByID(OTALL, id));
  EXPECT_FALSE(ObjectExistsByID(OTPLAYER, id));
  EXPECT_EQ(PrimitiveGetObjectID(OTITEM, item), id);
  EXPECT_EQ(PrimitiveGetObjectID(OTALL, item), 0u);
}

TEST_F(LookupTest, OnlyLiveEntriesExist) {
  const uint32_t first = AddGroundItem(1, 1);
  const uint32_t second = AddGroundItem(1, 1);
  AddGroundItem(1, 1);
  // The removed item sits between two live ones. If the table closed the gap, the third item would
  // move to this index and second would seem to exist again.
  data().RemoveItem(second);
  EXPECT_TRUE(PrimitiveObjectExists(OTITEM, first));
  EXPECT_FALSE(PrimitiveObjectExists(OTITEM, second));
  // Index 0 stands for no object, and an index past the table is answered like a removed entry
  // instead of being read.
  EXPECT_FALSE(PrimitiveObjectExists(OTITEM, 0));
  EXPECT_FALSE(PrimitiveObjectExists(OTITEM, 1000));
  EXPECT_FALSE(PrimitiveObjectExists(OTNPC, first));
  EXPECT_EQ(PrimitiveGetObjectID(OTITEM, second), 0u);
  EXPECT_EQ(PrimitiveGetObjectX(OTITEM, 1000), 0u);
}

// --- Positions --------------------------------------------------------------------

TEST_F(LookupTest, MainPositionOfAnItemInABagInAWornBackpackIsTheWearers) {
  const uint32_t player = AddPlayer(300, 400, -5);
  const uint32_t backpack = AddItemWornBy(OTPLAYER, player);
  const uint32_t bag = AddItemIn(backpack, 60, 70);
  // The chain is gem, bag, backpack, player. Each link has a position of its own, so an answer
  // that stopped one step early would show 60, 70 or 80, 90 instead of 300, 400.
  const uint32_t gem = AddItemIn(bag, 80, 90);

  EXPECT_EQ(PrimitiveGetObjectX(OTITEM, gem), 80u);
  EXPECT_EQ(PrimitiveGetObjectXMain(OTITEM, gem), 300u);
  EXPECT_EQ(PrimitiveGetObjectYMain(OTITEM, gem), 400u);
  EXPECT_EQ(PrimitiveGetObjectZMain(OTITEM, gem), -5);
  EXPECT_EQ(MainLocation(OTITEM, backpack), (Location{300, 400, -5}));
  EXPECT_EQ(PrimitiveGetMainContainer(gem), backpack);
  EXPECT_EQ(PrimitiveGetMainContainer(bag), backpack);
  // An outermost item has no main container, and the answer is 0 rather than the item itself.
  EXPECT_EQ(PrimitiveGetMainContainer(backpack), 0u);
  const Holder holder = ItemHolder(gem);
  EXPECT_EQ(holder.type, OTPLAYER);
  EXPECT_EQ(holder.index, player);
  EXPECT_EQ(holder.id, data().PlayerAt(player)->ID());

  const uint32_t chest = AddGroundItem(20, 30, 4);
  const uint32_t coin = AddItemIn(chest);
  EXPECT_EQ(MainLocation(OTITEM, coin), (Location{20, 30, 4}));
  EXPECT_EQ(MainLocation(OTITEM, chest), (Location{20, 30, 4}));
  // A chain that ends on the ground gives a main position but no holder; a holder has to be a
  // character wearing the outermost item.
  EXPECT_EQ(ItemHolder(coin).type, OTNONE);
  EXPECT_EQ(MainLocation(OTNPC, AddNpc(8, 9, 10)), (Location{8, 9, 10}));
}

TEST_F(LookupTest, AContainmentLoopOrABrokenChainNamesNoMainContainer) {
  // A in B and B in A; C in itself; D in E, E in F, F in E: none of these
  // ever reaches an outermost container.
  const uint32_t a = AddGroundItem(5, 5);
  const uint32_t b = AddItemIn(a);
  // Links are stored as IDs, not indexes, so the loop is closed with the ID of the other item.
  data().ItemAt(a)->SetContained(data().ItemAt(b)->ID());
  const uint32_t c = AddGroundItem(6, 6);
  data().ItemAt(c)->SetContained(data().ItemAt(c)->ID());
  const uint32_t f = AddGroundItem(7, 7);
  const uint32_t e = AddItemIn(f);
  const uint32_t d = AddItemIn(e);
  // D itself is not part of the loop between E and F. A walk that stopped only on meeting its
  // starting item again would go round forever from D.
  data().ItemAt(f)->SetContained(data().ItemAt(e)->ID());
  // G in a container that no longer exists.
  const uint32_t gone = AddGroundItem(8, 8);
  const uint32_t g = AddItemIn(gone);
  data().RemoveItem(gone);

  for (uint32_t item : {a, b, c, d, e, f, g}) {
    SCOPED_TRACE(item);
    EXPECT_EQ(PrimitiveGetMainContainer(item), 0u);
    // The item's own coordinates are no fallback: A was placed at (5, 5), but with no outermost
    // container to be found its main position is the empty Location.
    EXPECT_EQ(MainLocation(OTITEM, item), Location{});
    EXPECT_EQ(ItemHolder(item).type, OTNONE);
  }
}

// --- Distance and direction -------------------------------------------------------

TEST_F(LookupTest, DistanceIsRoundedEuclidean) {
  struct Case {
    uint16_t x1, x2, y1, y2;
    int8_t z1, z2;
    uint32_t expected;
  };
  // The second row shows what the argument order does: read as two X, Y pairs it would be a
  // distance of 5. In the last row the squares add up to 8589737475, more than 32 bits hold, and
  // the root is about 92680.84; without the Z part it would round down to 92680.
  const Case cases[] = {
      {0, 3, 0, 4, 0, 0, 5},
      {0, 0, 3, 4, 0, 0, 1},            // the order is both X, both Y, both Z
      {0, 1, 0, 1, 0, 0, 1},            // sqrt 2 = 1.41
      {0, 1, 0, 1, 0, 1, 2},            // sqrt 3 = 1.73
      {0, 2, 0, 1, 0, 1, 2},            // sqrt 6 = 2.45
      {0, 2, 0, 2, 0, 2, 3},            // sqrt 12 = 3.46: just below the half
      {0, 3, 0, 2, 0, 0, 4},            // sqrt 13 = 3.61: just above it
      {0, 3, 0, 2, 0, -1, 4},           // sqrt 14 = 3.74
      {0, 6, 0, 2, 0, 0, 6},            // sqrt 40 = 6.32
      {0, 6, 0, 3, 0, 0, 7},            // sqrt 45 = 6.71
      {5, 5, 5, 5, 7, 7, 0},
      {10, 7, 10, 6, 0, 0, 5},          // differences below zero
      {0, 0, 0, 0, -128, 127, 255},     // Z is signed
      {0, 65535, 0, 65535, -128, 127, 92681},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckDistance(c.x1, c.x2, c.y1, c.y2, c.z1, c.z2), c.expected)
        << c.x1 << " " << c.x2 << " " << c.y1 << " " << c.y2 << " " << int{c.z1} << " " << int{c.z2};
  }
}

TEST_F(LookupTest, DistancesRoundToTheNearestAtEveryHalfwayPoint) {
  // Whole coordinates never give an exact half (n + 1/2 squared is not
  // whole), so the rounding is decided by n^2 + n (below) and n^2 + n + 1
  // (above) for every n the map's X differences and Y and Z can form.
  for (uint32_t n = 0; n < 1000; ++n) {
    // The root of n^2 + n lies just under n + 1/2 and the root of n^2 + n + 1 just over it. For n
    // = 3 these are 12 and 13, with roots 3.46 and 3.61, so the expected distances are 3 and 4.
    const uint32_t below = n * n + n;  // as dx^2 + dy^2 with dy^2 = below - dx^2
    for (uint32_t target : {below, below + 1}) {
      // Find a representation as a sum of two squares plus one of a Z.
      bool found = false;
      // Z differences stop at 127, the largest int8_t above the zero used as the other end. The
      // first split into three squares is enough; a target that has none, such as 7 for n = 2, is
      // passed over.
      for (uint32_t dz = 0; dz <= 127 && dz * dz <= target && !found; ++dz) {
        for (uint32_t dx = 0; dx * dx + dz * dz <= target && dx < 65536 && !found; ++dx) {
          const uint32_t rest = target - dx * dx - dz * dz;
          // The cast drops the fraction, so squaring the result again tells whether rest was a
          // whole square. For target 2, dx = 0 leaves 2 and is rejected, and dx = 1 leaves 1 and
          // gives dy = 1.
          const auto dy = static_cast<uint32_t>(std::sqrt(static_cast<double>(rest)));
          if (dy * dy != rest) continue;
          found = true;
          EXPECT_EQ(CheckDistance(0, static_cast<uint16_t>(dx), 0, static_cast<uint16_t>(dy), 0,
                                  static_cast<int8_t>(dz)),
                    target == below ? n : n + 1)
              << dx << " " << dy << " " << dz;
        }
      }
    }
  }
}

TEST_F(LookupTest, ObjectDistancesUseMainPositions) {
  const uint32_t player = AddPlayer(100, 100, 0);
  const uint32_t other = AddPlayer(103, 104, 0);
  const uint32_t pack = AddItemWornBy(OTPLAYER, other);
  // The place inside the pack equals the player's own coordinates, so measuring with own positions
  // would give 0. The wearer at (103, 104) makes it 3 and 4 apart, hence 5.
  const uint32_t inner = AddItemIn(pack, 100, 100);
  EXPECT_EQ(PrimitiveCheckObjectDistance(OTPLAYER, player, OTITEM, inner), 5u);
  EXPECT_EQ(PrimitiveCheckObjectDistance(OTITEM, inner, OTPLAYER, player), 5u);
  EXPECT_EQ(PrimitiveCheckObjectToCoordinatesDistance(OTITEM, inner, 103, 104, 0), 0u);
  // X and Y agree here, so the whole distance comes from Z.
  EXPECT_EQ(PrimitiveCheckObjectToCoordinatesDistance(OTPLAYER, player, 100, 100, 12), 12u);
}

// Directions count clockwise from 0 for north to 7 for north-west, and Y grows to the south. A
// diagonal is chosen while the longer side is at most twice the shorter: (2, 4) is still diagonal,
// (1, 3) is not. The same place answers 3, and targets beyond the map are accepted.
TEST_F(LookupTest, DirectionTable) {
  struct Case {
    uint16_t to_x, to_y;  // from (10, 10)
    uint8_t expected;
  };
  const Case cases[] = {
      {10, 5, 0},  {10, 15, 4}, {10, 10, 3}, {20, 11, 2},  {12, 14, 3},  // the ratio 0.5 is diagonal
      {14, 12, 3},                                                       // so is the ratio 2
      {5, 10, 6},  {15, 10, 2},                                          // same row: a little south
      {11, 13, 4}, {13, 11, 2},                                          // ratios 1/3 and 3
      {15, 15, 3}, {5, 5, 7},   {15, 5, 1},  {5, 15, 5},                 // the diagonals
      {8, 6, 7},   {6, 8, 7},   {9, 7, 0},   {7, 9, 6},                  // north-west quadrant
      {8, 14, 5},  {6, 12, 5},  {9, 13, 4},  {7, 11, 6},                 // south-west
      {12, 6, 1},  {14, 8, 1},  {11, 7, 0},  {13, 9, 2},                 // north-east
      {0, 0, 7},   {65535, 65535, 3}, {65535, 0, 2}, {0, 65535, 4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetDirectionTo(10, 10, c.to_x, c.to_y), c.expected) << c.to_x << ", " << c.to_y;
  }
}

// --- The gate ---------------------------------------------------------------------

TEST_F(LookupTest, EveryQueryAnswersEmptyWhileTheServerIsInactive) {
  const uint32_t player = AddPlayer(10, 10, 3);
  const uint32_t pack = AddItemWornBy(OTPLAYER, player);
  const uint32_t inner = AddItemIn(pack);
  // Hidden so that CharacterHidden would be true on an active server; the false expected below can
  // then come only from the gate.
  data().PlayerAt(player)->SetHidden(1);
  const uint32_t id = data().PlayerAt(player)->ID();
  // The objects are added first and stay in the tables, so the empty answers below come from the
  // inactive state and not from an empty world.
  SetActive(false);

  EXPECT_FALSE(IsServerActive());
  EXPECT_FALSE(ObjectExistsByID(OTALL, id));
  EXPECT_EQ(PrimitiveGetObject(OTPLAYER, id), 0u);
  EXPECT_EQ(CheckObjectType(id), OTNONE);
  EXPECT_EQ(PrimitiveGetObjectID(OTPLAYER, player), 0u);
  EXPECT_FALSE(PrimitiveObjectExists(OTPLAYER, player));
  EXPECT_THAT(PrimitiveListObjects(OTPLAYER), IsEmpty());
  EXPECT_THAT(PrimitiveListObjectsNearLocation(OTPLAYER, 10, 10, 5), IsEmpty());
  EXPECT_THAT(PrimitiveListObjectsNearLocationAccurate(OTPLAYER, 10, 10, 3, 5), IsEmpty());
  EXPECT_THAT(PrimitiveListOnlinePlayers(), IsEmpty());
  EXPECT_THAT(OnlinePlayersInView(10, 10), IsEmpty());
  EXPECT_EQ(PrimitiveGetObjectX(OTPLAYER, player), 0u);
  EXPECT_EQ(PrimitiveGetObjectY(OTPLAYER, player), 0u);
  EXPECT_EQ(PrimitiveGetObjectZ(OTPLAYER, player), 0);
  EXPECT_EQ(MainLocation(OTITEM, inner), Location{});
  EXPECT_EQ(PrimitiveGetObjectXMain(OTITEM, inner), 0u);
  EXPECT_EQ(PrimitiveGetObjectYMain(OTITEM, inner), 0u);
  EXPECT_EQ(PrimitiveGetObjectZMain(OTITEM, inner), 0);
  EXPECT_EQ(PrimitiveGetMainContainer(inner), 0u);
  // Even pure arithmetic on coordinates is gated: the same call on an active server gives 5.
  EXPECT_EQ(CheckDistance(0, 3, 0, 4, 0, 0), 0u);
  // Without the gate this would be 14, from differences of 10, 10 and 3.
  EXPECT_EQ(PrimitiveCheckObjectDistance(OTPLAYER, player, OTITEM, AddGroundItem(0, 0)), 0u);
  EXPECT_EQ(PrimitiveCheckObjectToCoordinatesDistance(OTPLAYER, player, 0, 0, 0), 0u);
  // The gate answers with DFNONE here because 0 is a real direction, and the one this very call
  // gives while the server is active.
  EXPECT_EQ(GetDirectionTo(10, 10, 10, 5), DFNONE);
  EXPECT_FALSE(CharacterHidden(OTPLAYER, player));
  EXPECT_EQ(ItemHolder(inner).type, OTNONE);
  // A player normally sees himself even when hidden, so this shows that the gate comes before the
  // viewer rule.
  EXPECT_FALSE(CanSee(player, OTPLAYER, player));
}

// --- The viewer rule ----------------------------------------------------------------

TEST_F(LookupTest, ViewerRule) {
  const uint32_t viewer = AddPlayer(10, 10);
  const uint32_t staff = AddPlayer(10, 10);
  data().PlayerAt(staff)->SetPrivileged(1);
  const uint32_t hidden_player = AddPlayer(11, 11);
  data().PlayerAt(hidden_player)->SetHidden(1);
  const uint32_t hidden_npc = AddNpc(12, 12);
  data().NpcAt(hidden_npc)->SetHidden(1);
  const uint32_t npc = AddNpc(12, 12);
  const uint32_t invisible = AddGroundItem(10, 11);
  data().ItemAt(invisible)->SetInvisible(1);
  const uint32_t ground = AddGroundItem(10, 11);
  const uint32_t worn_by_hidden = AddItemWornBy(OTPLAYER, hidden_player);
  const uint32_t pack_of_hidden_npc = AddItemWornBy(OTNPC, hidden_npc);
  // Two containers lie between this item and the worn pack, so the viewer rule has to follow the
  // chain up to the wearer rather than look at the direct container alone.
  const uint32_t deep_in_hidden_npc = AddItemIn(AddItemIn(pack_of_hidden_npc));
  const uint32_t worn_by_npc = AddItemWornBy(OTNPC, npc);
  // The viewer hides himself, and wears something.
  const uint32_t self = AddPlayer(13, 13);
  data().PlayerAt(self)->SetHidden(1);
  const uint32_t own_pack = AddItemWornBy(OTPLAYER, self);
  const uint32_t in_own_pack = AddItemIn(own_pack);
  const uint32_t invisible_in_own_pack = AddItemIn(own_pack);
  data().ItemAt(invisible_in_own_pack)->SetInvisible(1);
  // Worn by an ID that names no character: an item, and one nobody has.
  const uint32_t worn_by_item = AddGroundItem(10, 12);
  // SetEquipped takes the wearer's ID. This one exists but belongs to an item, so looking up the
  // ID succeeds while looking for a character fails.
  data().ItemAt(worn_by_item)->SetEquipped(data().ItemAt(ground)->ID());
  const uint32_t worn_by_nobody = AddGroundItem(10, 12);
  data().ItemAt(worn_by_nobody)->SetEquipped(0x0FFFFFF0);

  struct Case {
    uint32_t viewer;
    uint8_t type;
    uint32_t index;
    bool seen;
  };
  // An item takes on the hiding of its wearer, except for the wearer himself and for privileged
  // viewers. Its own invisible flag is stricter: it hides the item even from the player carrying
  // it. A wearer that cannot be found counts as hidden, and a kind that names no table is not
  // seen.
  const Case cases[] = {
      {viewer, OTPLAYER, hidden_player, false},
      {staff, OTPLAYER, hidden_player, true},
      {viewer, OTNPC, hidden_npc, false},
      {staff, OTNPC, hidden_npc, true},
      {viewer, OTNPC, npc, true},
      {viewer, OTPLAYER, staff, true},
      {viewer, OTITEM, invisible, false},
      {staff, OTITEM, invisible, true},
      {viewer, OTITEM, ground, true},
      {viewer, OTITEM, worn_by_hidden, false},
      {staff, OTITEM, worn_by_hidden, true},
      {hidden_player, OTITEM, worn_by_hidden, true},
      {viewer, OTITEM, pack_of_hidden_npc, false},
      {viewer, OTITEM, deep_in_hidden_npc, false},
      {staff, OTITEM, deep_in_hidden_npc, true},
      {viewer, OTITEM, worn_by_npc, true},
      {self, OTPLAYER, self, true},
      {viewer, OTPLAYER, self, false},
      {self, OTITEM, in_own_pack, true},
      {viewer, OTITEM, in_own_pack, false},
      {self, OTITEM, invisible_in_own_pack, false},
      {viewer, OTITEM, worn_by_item, false},
      {staff, OTITEM, worn_by_item, true},
      {viewer, OTITEM, worn_by_nobody, false},
      {staff, OTITEM, worn_by_nobody, true},
      {viewer, OTALL, ground, false},
      {viewer, OTNONE, 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CanSee(c.viewer, c.type, c.index), c.seen)
        << "viewer " << c.viewer << " type " << int{c.type} << " index " << c.index;
  }
  EXPECT_TRUE(CharacterHidden(OTPLAYER, hidden_player));
  EXPECT_FALSE(CharacterHidden(OTNPC, npc));
  // Anything that is not a player or NPC counts as hidden, which agrees with the worn_by_item rows
  // above, where an ordinary viewer does not see the item.
  EXPECT_TRUE(CharacterHidden(OTITEM, ground));
}

// --- The busy mark --------------------------------------------------------------------

TEST_F(LookupTest, ItemMarkWaitsForTheHolderAndClearsOnEveryWayOut) {
  const uint32_t item = AddGroundItem(1, 1);
  // Atomic because this thread reads it while the second one may be writing it.
  std::atomic<bool> second_has_it{false};
  std::thread second;
  {
    ItemMark first(item);
    EXPECT_EQ(data().ItemAt(item)->BeingDragged(), 1u);
    second = std::thread([&] {
      // The constructor blocks here until the first mark is released, so the flag on the next line
      // is set only once this thread holds the mark.
      ItemMark mark(item);
      second_has_it = true;
    });
    // The pause gives the second thread time to reach its mark and to get past it if it did not
    // wait. A slow start of that thread cannot make the check fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(second_has_it.load());
    // The release has to come before the join: the second thread waits for this mark, and joining
    // it while the mark is held would hang the test.
    first.Release();
    second.join();
    EXPECT_TRUE(second_has_it.load());
  }
  // By now the second mark has ended with its thread and the first has also been destroyed after
  // its explicit Release; the item must be left free.
  EXPECT_EQ(data().ItemAt(item)->BeingDragged(), 0u);

  try {
    ItemMark mark(item);
    // Leaving by an exception skips any explicit Release, so the destructor has to clear the mark
    // while the stack unwinds.
    throw 1;
  } catch (int) {
  }
  EXPECT_EQ(data().ItemAt(item)->BeingDragged(), 0u);

  // A removed item has no mark to wait for.
  data().ItemAt(item)->SetBeingDragged(1);
  data().RemoveItem(item);
  // The mark was set by hand just before the removal and nobody is there to clear it. If the
  // constructor still waited on it, the test would hang here; reaching the end is the check.
  ItemMark on_removed(item);
}

}  // namespace
}  // namespace veyrune::rules
