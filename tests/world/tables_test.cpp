/*
 * Exercises a world's object tables by adding, removing, restoring and erasing players, NPCs and
 * items. The fixture builds a new world for each test, with just entry 0, the null object, in each
 * table, so the first object added lands at index 1. An index is a position in one table, while
 * the IDs of the three kinds come from one shared counter. Removal has to keep table, ID map, type
 * map and grid in step, and the tests check these against one another. Lookups answer only while
 * the server is marked active.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "world_fixture.h"

namespace veyrune::testing {
namespace {

using TablesTest = WorldTest;

// The counts include entry 0, so a table without objects reports 1. The counter holds the last ID
// given out; the first object gets 1, which leaves ID 0 to the null object.
TEST_F(TablesTest, FreshWorldHoldsEntryZeroOnly) {
  EXPECT_EQ(data().PlayerCount(), 1u);
  EXPECT_EQ(data().NpcCount(), 1u);
  EXPECT_EQ(data().ItemCount(), 1u);
  EXPECT_EQ(data().IdCounter(), 0u);
  EXPECT_TRUE(data().ListPlayers().empty());

  Added<tnpc> first = data().AddNpc();
  EXPECT_EQ(first.index, 1u);
  EXPECT_EQ(first.record->ID(), 1u);
  EXPECT_EQ(data().NpcAt(1), first.record);
}

// One series of removals from three new items. next_id is one more than counter_after in each
// case.
struct ReleaseCase {
  const char* name;
  std::vector<uint32_t> removed_ids;  // of items with IDs 1, 2, 3 at indices 1, 2, 3
  uint32_t counter_after;
  uint32_t next_id;
};

class IdCounterTest : public WorldTest, public ::testing::WithParamInterface<ReleaseCase> {};

// The counter steps back by one only when the removed ID is the one it stands at. Removing 3 and
// then 2 takes it from 3 to 2 to 1, so the next ID is 2. Removing 2 first leaves it at 3, and
// removing 3 then lowers it to 2 only, so the next ID is 3 although 2 is free as well.
TEST_P(IdCounterTest, OnlyTheHighestIdIsGivenBack) {
  const ReleaseCase& c = GetParam();
  AddItems(3);
  // RemoveItem takes an index, so each ID is looked up just before its removal.
  for (uint32_t id : c.removed_ids) ASSERT_TRUE(data().RemoveItem(data().PrimitiveGetObject(OTITEM, id)));
  EXPECT_EQ(data().IdCounter(), c.counter_after);
  EXPECT_EQ(data().AddItem().record->ID(), c.next_id);
}

// The lambda turns the name field into the test's suffix, so names must be unique and hold no
// blanks or punctuation.
INSTANTIATE_TEST_SUITE_P(Removals, IdCounterTest,
                         ::testing::Values(ReleaseCase{"Top", {3}, 2, 3},              //
                                           ReleaseCase{"Middle", {2}, 3, 4},           //
                                           ReleaseCase{"TopThenNext", {3, 2}, 1, 2},   //
                                           ReleaseCase{"NextThenTop", {2, 3}, 2, 3},   //
                                           ReleaseCase{"First", {1}, 3, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TablesTest, RemovingTheLastEntryShrinksByExactlyOne) {
  AddItems(3);
  ASSERT_TRUE(data().RemoveItem(2));
  EXPECT_EQ(data().ItemCount(), 4u) << "a middle entry stays, empty";
  EXPECT_EQ(data().ItemAt(2), data().ItemAt(0));

  ASSERT_TRUE(data().RemoveItem(3));
  EXPECT_EQ(data().ItemCount(), 3u) << "only the last entry goes; the empty one before it stays";

  // The new index equals the count before the add, 3. The ID is 3 too, because removing item 3
  // gave that ID back.
  Added<titem> next = data().AddItem();
  EXPECT_EQ(next.index, 3u) << "new objects go to the end, never into an empty entry";
  EXPECT_EQ(data().ItemAt(2)->ID(), 0u);
  // ListItems returns indices, not IDs; here the two happen to agree.
  EXPECT_EQ(data().ListItems(), (std::vector<uint32_t>{1, 3}));
}

TEST_F(TablesTest, EmptyAndOutOfRangeEntriesYieldEntryZero) {
  AddItems(2);
  data().RemoveItem(1);
  auto entry0 = data().PlayerAt(0);
  // The player table holds entry 0 alone, so index 1 is already beyond it. The last value is the
  // largest 32-bit index, where adding 1 would wrap to 0.
  for (uint32_t index : {0u, 1u, 5u, 4294967295u}) {
    auto player = data().PlayerAt(index);
    EXPECT_EQ(player, entry0) << index;
    EXPECT_EQ(player->ID(), 0u);
    EXPECT_EQ(player->Name(), "");
    // Failed lookups share this one object, so a write that stuck would show up in later misses.
    player->SetName("ghost");
    EXPECT_EQ(player->Name(), "") << "entry 0 ignores writes";
  }
  EXPECT_EQ(data().ItemAt(1), data().ItemAt(0));
  EXPECT_FALSE(data().SetItemAt(0, std::make_shared<titem>())) << "entry 0 stays the null object";
  EXPECT_FALSE(data().SetItemAt(3, std::make_shared<titem>())) << "beyond the length";
  EXPECT_TRUE(data().ItemAt(0)->Deleted());
}

TEST_F(TablesTest, LookupsById) {
  Added<tplayer> player = data().AddPlayer();
  Added<titem> item = data().AddItem();
  const uint32_t item_id = item.record->ID();

  EXPECT_TRUE(data().ObjectExistsByID(OTALL, item_id));
  EXPECT_TRUE(data().ObjectExistsByID(OTITEM, item_id));
  EXPECT_FALSE(data().ObjectExistsByID(OTPLAYER, item_id));
  EXPECT_FALSE(data().ObjectExistsByID(OTNONE, item_id));
  EXPECT_FALSE(data().ObjectExistsByID(9, item_id));
  EXPECT_FALSE(data().ObjectExistsByID(OTALL, 77));

  EXPECT_EQ(data().PrimitiveGetObject(OTALL, item_id), 0u) << "type 1 has no single map";
  EXPECT_EQ(data().PrimitiveGetObject(OTITEM, item_id), item.index);
  EXPECT_EQ(data().PrimitiveGetObject(OTPLAYER, player.record->ID()), player.index);
  // A miss gives index 0, which PlayerAt, NpcAt and ItemAt turn into the null object.
  EXPECT_EQ(data().PrimitiveGetObject(OTNPC, player.record->ID()), 0u);

  EXPECT_EQ(data().CheckObjectType(item_id), OTITEM);
  EXPECT_EQ(data().CheckObjectType(player.record->ID()), OTPLAYER);
  EXPECT_EQ(data().CheckObjectType(77), OTNONE);

  // The objects stay in their tables; only the answers change, to false, 0 or OTNONE, as if
  // nothing were there.
  TheServerStates().active.Set(false);
  EXPECT_FALSE(data().ObjectExistsByID(OTALL, item_id));
  EXPECT_EQ(data().PrimitiveGetObject(OTITEM, item_id), 0u);
  EXPECT_EQ(data().CheckObjectType(item_id), OTNONE);
  EXPECT_FALSE(data().PrimitiveObjectExists(OTITEM, item.index));
}

TEST_F(TablesTest, PrimitiveObjectExists) {
  AddItems(3);
  // Item 2 lies in the middle, so the table keeps its length of 4 and index 4 is the first one
  // beyond it.
  data().RemoveItem(2);
  data().AddNpc();
  struct Case {
    uint32_t type;
    uint32_t index;
    bool exists;
  };
  const Case cases[] = {
      {OTITEM, 1, true},   {OTITEM, 3, true},    {OTNPC, 1, true},
      {OTITEM, 0, false},  // entry 0
      {OTITEM, 2, false},  // emptied by the removal
      {OTITEM, 4, false},  // beyond the table
      {OTPLAYER, 1, false}, {OTALL, 1, false},   {OTNONE, 1, false}, {5, 1, false},
  };
  for (const Case& c : cases) EXPECT_EQ(data().PrimitiveObjectExists(c.type, c.index), c.exists) << c.type << "/" << c.index;
}

TEST_F(TablesTest, RemovalTakesMapAndGridEntriesAway) {
  Added<titem> lying = data().AddItem();
  lying.record->SetX(10);
  lying.record->SetY(20);
  grids().items.GridAdd(lying.index, 10, 20);

  // An item inside a container has no grid entry; its removal must not
  // disturb the cell of its in-container coordinates.
  Added<titem> inside = data().AddItem();
  inside.record->SetContained(lying.record->ID());
  inside.record->SetX(30);
  inside.record->SetY(40);
  // This item is entered in the cell that matches the contained item's coordinates. A removal that
  // went by coordinates without regard to the container would touch this cell.
  Added<titem> other = data().AddItem();
  grids().items.GridAdd(other.index, 30, 40);

  Added<tplayer> player = data().AddPlayer();
  player.record->SetX(1);
  player.record->SetY(2);
  grids().players.GridAdd(player.index, 1, 2);

  // The ID is read before the removal, since a removed record reads ID 0.
  const uint32_t lying_id = lying.record->ID();
  ASSERT_TRUE(data().RemoveItem(lying.index));
  ASSERT_TRUE(data().RemoveItem(inside.index));
  ASSERT_TRUE(data().RemovePlayer(player.index));
  // The index is still within the table, because the third item keeps the end in place. The
  // refusal therefore comes from the empty entry, not from the range.
  EXPECT_FALSE(data().RemoveItem(lying.index)) << "nothing left to remove";

  EXPECT_TRUE(grids().items.GridCell(10, 20).empty());
  EXPECT_EQ(grids().items.GridCell(30, 40), (std::vector<uint32_t>{other.index}));
  EXPECT_TRUE(grids().players.GridCell(1, 2).empty());
  EXPECT_FALSE(data().ObjectExistsByID(OTALL, lying_id));
  EXPECT_EQ(data().CheckObjectType(lying_id), OTNONE);
  EXPECT_EQ(data().ItemIdMap().Size(), 1u);
  EXPECT_EQ(data().ObjectTypeMap().Size(), 1u);
}

TEST_F(TablesTest, StaleReferenceAfterRemovalReadsNothing) {
  Added<tplayer> player = data().AddPlayer();
  player.record->SetName("Ada");
  player.record->SetStrength(50);
  player.record->AppendEquippedItems(12);
  std::shared_ptr<tplayer> stale = data().PlayerAt(player.index);
  // With this handle gone, the table and the stale pointer are the test's two ways to the record,
  // and removal takes the first away.
  player.record.reset();

  ASSERT_TRUE(data().RemovePlayer(player.index));
  EXPECT_EQ(data().PlayerCount(), 1u) << "the table no longer holds it";

  // The reference still works, and reads as a removed object.
  EXPECT_TRUE(stale->Deleted());
  EXPECT_EQ(stale->ID(), 0u);
  EXPECT_EQ(stale->Name(), "");
  EXPECT_EQ(stale->Strength(), 0);
  EXPECT_TRUE(stale->EquippedItems().empty());
  stale->SetName("Eve");
  EXPECT_EQ(stale->Name(), "");
  BusyGuard guard(stale, PlayerBusy::EquippedBusy);  // returns at once
}

TEST_F(TablesTest, IdCapacityRunsOut) {
  // Starting one below the limit lets a single add reach it.
  data().RaiseIdCounter(kMaxObjectId - 1);
  Added<titem> last = data().AddItem();
  ASSERT_TRUE(last);
  EXPECT_EQ(last.record->ID(), kMaxObjectId);
  TheLog().Clear();

  const size_t count = data().ItemCount();
  Added<titem> refused = data().AddItem();
  EXPECT_FALSE(refused);
  EXPECT_EQ(refused.record, nullptr);
  EXPECT_EQ(data().ItemCount(), count) << "nothing is added";
  EXPECT_EQ(data().IdCounter(), kMaxObjectId);
  EXPECT_EQ(LoggedLines(), (std::vector<std::string>{"Maximum ID capacity reached!"}));

  // Removing the holder of the top ID makes room again.
  ASSERT_TRUE(data().RemoveItem(last.index));
  EXPECT_EQ(data().AddItem().record->ID(), kMaxObjectId);
}

TEST_F(TablesTest, RebuildAndRestoreAsTheLoaderDoes) {
  data().ResetIdCounter();
  // Five empty entries follow entry 0, so 5 is the last valid index and 6 the first invalid one.
  data().RebuildItemTable(5);
  EXPECT_EQ(data().ItemCount(), 6u);
  EXPECT_TRUE(data().ItemAt(0)->Deleted());

  struct Case {
    uint32_t index;
    uint32_t id;
    RestoreStatus status;
  };
  // The cases run in order on one table: index 3 is refused because index 1 already took ID 7.
  // Index 4 is refused three times and stays empty.
  const Case cases[] = {
      {1, 7, RestoreStatus::kRestored},
      {2, 3, RestoreStatus::kRestored},
      {3, 7, RestoreStatus::kDuplicateId},           // "Item 007" beside "Item 7"
      {4, 268435456, RestoreStatus::kInvalidId},     // one beyond 28 bits
      {4, 4294967295u, RestoreStatus::kInvalidId},   // "-1"
      {4, 0, RestoreStatus::kNoObject},
      {0, 9, RestoreStatus::kNoEntry},
      {6, 9, RestoreStatus::kNoEntry},
      {5, 268435455, RestoreStatus::kRestored},
  };
  for (const Case& c : cases) {
    Restored<titem> restored = data().Restore<titem>(c.index, c.id);
    EXPECT_EQ(restored.status, c.status) << c.index << "/" << c.id;
    EXPECT_EQ(restored.record != nullptr, c.status == RestoreStatus::kRestored);
  }
  // Refused IDs leave no mark: 4294967295 would otherwise have pushed the counter higher.
  EXPECT_EQ(data().IdCounter(), 268435455u);
  EXPECT_EQ(data().ListItems(), (std::vector<uint32_t>{1, 2, 5}));
  EXPECT_EQ(data().PrimitiveGetObject(OTITEM, 7), 1u);
  EXPECT_EQ(data().PrimitiveGetObject(OTITEM, 3), 2u);
  EXPECT_EQ(data().CheckObjectType(268435455), OTITEM);
  EXPECT_EQ(data().ItemAt(3), data().ItemAt(0)) << "a refused section leaves its entry empty";
}

TEST_F(TablesTest, HoldKeepsAddAndRemoveOut) {
  Added<tplayer> player = data().AddPlayer();
  std::atomic<bool> added{false};
  // Declared outside the block so that it can be joined after the hold ends. Joining inside would
  // deadlock, as the adder waits for the hold.
  std::thread adder;
  {
    TableHold hold = data().HoldTables();
    adder = std::thread([&] {
      data().AddItem();
      added = true;
    });
    // Reads through the hold while it lasts.
    EXPECT_EQ(hold.IdCounter(), 1u);
    EXPECT_EQ(hold.PlayerCount(), 2u);
    EXPECT_EQ(hold.PlayerAt(1), player.record);
    EXPECT_EQ(hold.PlayerAt(2), hold.PlayerAt(0));
    // Gives the adder time to reach its add. A thread that starts late cannot make the check fail
    // wrongly.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(added) << "an Add must wait for the hold to end";
  }
  adder.join();
  EXPECT_TRUE(added);
  EXPECT_EQ(data().ItemCount(), 2u);
}

TEST_F(TablesTest, EraseLeavesNothingBehind) {
  Added<titem> item = data().AddItem();
  grids().items.GridAdd(item.index, 3, 4);
  Added<tnpc> npc = data().AddNpc();
  std::shared_ptr<titem> stale = item.record;

  world_->Erase();
  // The count is 0 rather than 1, since entry 0 leaves the table as well.
  EXPECT_EQ(data().PlayerCount(), 0u);
  EXPECT_EQ(data().NpcCount(), 0u);
  EXPECT_EQ(data().ItemCount(), 0u);
  EXPECT_EQ(data().IdCounter(), 0u);
  EXPECT_EQ(data().ObjectTypeMap().Size(), 0u);
  EXPECT_EQ(data().ItemIdMap().Size(), 0u);
  EXPECT_EQ(grids().items.EntryCount(), 0u);
  EXPECT_TRUE(stale->Deleted());
  EXPECT_TRUE(npc.record->Deleted());
  EXPECT_EQ(data().ItemAt(1)->ID(), 0u) << "lookups still yield a null object";
  EXPECT_TRUE(data().ItemAt(0)->Deleted());
  EXPECT_FALSE(data().AddItem()) << "an Add that comes too late finds no table";
  EXPECT_EQ(data().ItemCount(), 0u);
  EXPECT_EQ(data().IdCounter(), 0u);

  // Create puts entry 0 back, after which adds work again.
  world_->Create();
  EXPECT_EQ(data().AddItem().record->ID(), 1u) << "a following start counts from 1 again";
}

}  // namespace
}  // namespace veyrune::testing
