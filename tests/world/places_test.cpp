// An object's place: its coordinates and its grid cell, changed together.
#include "world/places.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "world_fixture.h"

namespace veyrune::testing {
namespace {

using PlacesTest = WorldTest;

using Cell = std::vector<uint32_t>;

constexpr GridPosition kStands{10, 20, 3};
constexpr GridPosition kTarget{30, 40, -2};

struct MoveCase {
  const char* what;
  std::optional<GridPosition> expected;
  bool removed_first;
  bool moves;
};

TEST_F(PlacesTest, AMoveTakesTheObjectFromItsCellToTheNewOneUnlessItHasLeftOrIsGone) {
  const MoveCase cases[] = {
      {"a move from wherever it stands", std::nullopt, false, true},
      {"a move from where it stands", kStands, false, true},
      {"a move from a tile it has left", GridPosition{11, 20, 3}, false, false},
      {"a move from its tile at another height", GridPosition{10, 20, 4}, false, false},
      {"a move of a removed object", std::nullopt, true, false},
  };
  for (const MoveCase& c : cases) {
    SCOPED_TRACE(c.what);
    world_->Create();
    // A neighbour at the new NPC's first coordinates (0, 0): entering the
    // grid from there must leave it alone.
    Added<tnpc> neighbour = data().AddNpc();
    ASSERT_TRUE(MoveInGrid(grids().npcs, neighbour.index, *neighbour.record, {0, 0, 0}));
    Added<tnpc> npc = data().AddNpc();
    ASSERT_TRUE(MoveInGrid(grids().npcs, npc.index, *npc.record, kStands));
    EXPECT_EQ(grids().npcs.GridCell(0, 0), (Cell{neighbour.index}));
    if (c.removed_first) data().RemoveNpc(npc.index);

    EXPECT_EQ(MoveInGrid(grids().npcs, npc.index, *npc.record, kTarget, c.expected), c.moves);

    const GridPosition now = c.moves ? kTarget : kStands;
    const bool listed = !c.removed_first;
    EXPECT_EQ(grids().npcs.GridCell(now.x, now.y), listed ? Cell{npc.index} : Cell{});
    EXPECT_EQ(grids().npcs.EntryCount(), listed ? 2u : 1u);
    if (listed) {
      EXPECT_EQ(StandsAt(*npc.record), now);
    }
  }
}

// An item lifted off the ground leaves its cell and keeps its coordinates.
// Once removed, its index may belong to another item lying at the removed
// record's (zero) coordinates: lifting the stale record must not take that
// item out of the grid.
TEST_F(PlacesTest, LeavingTheGridEmptiesTheObjectsCellOnlyWhileItExists) {
  Added<titem> item = data().AddItem();
  ASSERT_TRUE(MoveInGrid(grids().items, item.index, *item.record, {5, 6, 0}));
  LeaveGrid(grids().items, item.index, *item.record);
  EXPECT_EQ(grids().items.EntryCount(), 0u);
  EXPECT_EQ(item.record->X(), 5);
  EXPECT_EQ(item.record->Y(), 6);

  data().RemoveItem(item.index);
  Added<titem> successor = data().AddItem();
  ASSERT_EQ(successor.index, item.index);
  ASSERT_TRUE(MoveInGrid(grids().items, successor.index, *successor.record, {0, 0, 0}));
  LeaveGrid(grids().items, item.index, *item.record);
  EXPECT_EQ(grids().items.GridCell(0, 0), (Cell{successor.index}));
}

}  // namespace
}  // namespace veyrune::testing
