/*
 * Tests the player, NPC and item records: their fields, lists, removal, copying and busy flags.
 * The field lists that come with the records are expanded into RecordFields, whose functions fill
 * a record with sample values and check it, and the typed tests run these on all three kinds. A
 * removed record reads as zero and drops writes. The last tests use threads to show that a busy
 * flag shuts others out and that removal ends a wait for it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "world/records.h"

namespace veyrune {
namespace {

// A distinct, non-default value of a field's type, so that a field read
// back from the wrong place, or not reset, shows.
template <class T>
T Sample(int n) {
  // Adding 1 keeps the sample from being zero at n = 0. The cast keeps the low bits, so for a
  // signed 8-bit type n = 199 gives 200, stored as -56.
  if constexpr (std::is_integral_v<T>) {
    return static_cast<T>(n + 1);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return "text " + std::to_string(n);
  } else if constexpr (std::is_same_v<T, std::vector<uint32_t>>) {
    // Two different elements, so a list that comes back shortened or in another order shows.
    return {static_cast<uint32_t>(n + 1), static_cast<uint32_t>(n + 2)};
  } else if constexpr (std::is_same_v<T, std::vector<tcprop>>) {
    return {tcprop{"name " + std::to_string(n), "value", -n, static_cast<uint32_t>(n)}};
  } else {
    // A field type without a branch above stops the build here instead of getting an unsuitable
    // sample.
    static_assert(std::is_same_v<T, std::vector<TEvent>>);
    return {TEvent{n, -n, "event", static_cast<uint32_t>(n)}};
  }
}

// Visits every generated field of a record: sets each to its sample, or
// checks each against its sample or against the type's zero.
#define FILL_NUMBER(T, Name) record.Set##Name(Sample<T>(n++));
// These macros use the record and n of the function they expand in. Each field takes one step of
// n, so filling and checking agree only if both start at the same n and walk the same list.
#define FILL_STRING(Name) record.Set##Name(Sample<std::string>(n++));
#define FILL_LIST(E, Name) record.Set##Name(Sample<std::vector<E>>(n++));
// The name is printed because all checks of a record expand onto one source line, which alone
// would not tell which field failed.
#define EXPECT_NUMBER(T, Name) EXPECT_EQ(record.Name(), Sample<T>(n++)) << #Name;
#define EXPECT_STRING(Name) EXPECT_EQ(record.Name(), Sample<std::string>(n++)) << #Name;
#define EXPECT_LIST(E, Name) EXPECT_EQ(record.Name(), Sample<std::vector<E>>(n++)) << #Name;
#define EXPECT_ZERO_NUMBER(T, Name) EXPECT_EQ(record.Name(), T{}) << #Name;
#define EXPECT_ZERO_STRING(Name) EXPECT_EQ(record.Name(), "") << #Name;
// Besides being empty, the list must give a default element for an index past its end.
#define EXPECT_ZERO_LIST(E, Name)                  \
  EXPECT_TRUE(record.Name().empty()) << #Name;     \
  EXPECT_EQ(record.Name##Count(), 0u) << #Name;    \
  EXPECT_EQ(record.Name##At(0), E{}) << #Name;
#define EXPECT_BUSY_ZERO(Name) EXPECT_EQ(record.Name(), 0) << #Name;
#define SET_BUSY(Name) record.Set##Name(1);

// Left undefined, so using a record kind that has no RECORD_FIELDS line fails to compile.
template <class Record>
struct RecordFields;

// FIELDS is itself a macro that takes three macro names and applies the fitting one to each
// number, string or list field. A field added to a list is therefore tested without changes here,
// as long as Sample knows its type. Busy flags have a list of their own and are not touched by
// Fill.
#define RECORD_FIELDS(Record, FIELDS, BUSY)                                                              \
  template <>                                                                                            \
  struct RecordFields<Record> {                                                                          \
    static void Fill(Record& record, int n) { FIELDS(FILL_NUMBER, FILL_STRING, FILL_LIST) }              \
    static void ExpectFilled(const Record& record, int n) { FIELDS(EXPECT_NUMBER, EXPECT_STRING, EXPECT_LIST) } \
    static void ExpectZero(const Record& record) {                                                       \
      FIELDS(EXPECT_ZERO_NUMBER, EXPECT_ZERO_STRING, EXPECT_ZERO_LIST)                                   \
      BUSY(EXPECT_BUSY_ZERO)                                                                             \
    }                                                                                                    \
    static void SetBusy(Record& record) { BUSY(SET_BUSY) }                                               \
  };

RECORD_FIELDS(tplayer, VEYRUNE_PLAYER_FIELDS, VEYRUNE_PLAYER_BUSY)
RECORD_FIELDS(tnpc, VEYRUNE_NPC_FIELDS, VEYRUNE_NPC_BUSY)
RECORD_FIELDS(titem, VEYRUNE_ITEM_FIELDS, VEYRUNE_ITEM_BUSY)

template <class Record>
class RecordTest : public ::testing::Test {};
using RecordKinds = ::testing::Types<tplayer, tnpc, titem>;
TYPED_TEST_SUITE(RecordTest, RecordKinds);

TYPED_TEST(RecordTest, NewRecordReadsZeroEverywhere) {
  TypeParam record;
  EXPECT_FALSE(record.Deleted());
  RecordFields<TypeParam>::ExpectZero(record);
}

// All fields are written before the first is read, so two fields sharing a place show up: the
// earlier one would read back the later one's sample.
TYPED_TEST(RecordTest, EveryFieldKeepsItsOwnValue) {
  TypeParam record;
  RecordFields<TypeParam>::Fill(record, 100);
  RecordFields<TypeParam>::ExpectFilled(record, 100);
}

TYPED_TEST(RecordTest, DeletedRecordReadsZeroAndIgnoresWrites) {
  TypeParam record;
  // Filled and held busy first, so that the zeros read below must come from the removal and not
  // from a fresh record.
  RecordFields<TypeParam>::Fill(record, 7);
  RecordFields<TypeParam>::SetBusy(record);
  // MarkDeleted gives a value to the call that removes the record and none to a later one.
  ASSERT_TRUE(record.MarkDeleted().has_value());
  EXPECT_TRUE(record.Deleted());
  RecordFields<TypeParam>::ExpectZero(record);

  // These writes start from other samples and must all be dropped, the busy flags included.
  RecordFields<TypeParam>::Fill(record, 50);
  RecordFields<TypeParam>::SetBusy(record);
  RecordFields<TypeParam>::ExpectZero(record);
  EXPECT_FALSE(record.MarkDeleted().has_value()) << "a second removal finds nothing";
}

TYPED_TEST(RecordTest, EntryZeroRecordIsDeletedFromTheStart) {
  auto record = MakeDeletedRecord<TypeParam>();
  EXPECT_TRUE(record->Deleted());
  record->SetID(9);
  record->SetX(5);
  record->AppendCProps(tcprop{"a", "b", 1, 2});
  // Resizing must not grow the list either: ExpectZero also checks that its count is 0.
  record->ResizeCProps(3);
  RecordFields<TypeParam>::ExpectZero(*record);
}

TEST(RecordNumbers, NarrowFieldsKeepTheLowBits) {
  struct Case {
    int64_t stored;
    int expected_z;
    unsigned expected_amount;
  };
  // Z keeps 8 bits and Amount 16. 70000 is 65536 + 4464, so Amount reads 4464; the low 8 bits of
  // that are 112, which is Z.
  const Case cases[] = {
      {200, -56, 200},       // "Z" is signed
      {255, -1, 255},        //
      {-1, -1, 65535},       // a negative number from a file
      {70000, 112, 4464},    // beyond 16 bits
      {127, 127, 127},       //
      {-128, -128, 65408},   //
  };
  for (const Case& c : cases) {
    titem item;
    item.SetZ(c.stored);
    item.SetAmount(c.stored);
    EXPECT_EQ(item.Z(), c.expected_z) << c.stored;
    EXPECT_EQ(item.Amount(), c.expected_amount) << c.stored;
  }
  tplayer player;
  player.SetExperience(-1);
  EXPECT_EQ(player.Experience(), 4294967295u);
}

TEST(RecordLists, ElementOperations) {
  titem item;
  item.ResizeContainedItems(3);
  EXPECT_EQ(item.ContainedItems(), (std::vector<uint32_t>{0, 0, 0}));
  EXPECT_TRUE(item.SetContainedItemsAt(1, 42));
  // Index 3 is one past the last of three elements. The write reports false and does not lengthen
  // the list, and reading there gives 0.
  EXPECT_FALSE(item.SetContainedItemsAt(3, 99)) << "a write beyond the length stores nothing";
  EXPECT_EQ(item.ContainedItemsAt(1), 42u);
  EXPECT_EQ(item.ContainedItemsAt(3), 0u);
  EXPECT_EQ(item.ContainedItemsCount(), 3u);

  item.AppendContainedItems(42);
  item.AppendContainedItems(7);
  EXPECT_EQ(item.ContainedItems(), (std::vector<uint32_t>{0, 42, 0, 42, 7}));
  EXPECT_TRUE(item.ContainedItemsContains(7));
  EXPECT_FALSE(item.ContainedItemsContains(8));

  // Both 42s go, at positions 1 and 3; the result is the number removed, and the rest keep their
  // order.
  EXPECT_EQ(item.RemoveContainedItemsIf([](uint32_t id) { return id == 42; }), 2u);
  EXPECT_EQ(item.ContainedItems(), (std::vector<uint32_t>{0, 0, 7}));

  // The returned list is a copy: changing it leaves the record alone.
  std::vector<uint32_t> copy = item.ContainedItems();
  copy.push_back(1);
  EXPECT_EQ(item.ContainedItemsCount(), 3u);

  item.ResizeCProps(2);
  EXPECT_EQ(item.CPropsAt(1), tcprop{});
}

TEST(RecordLists, EventQueueIsServedLastInFirstOut) {
  tnpc npc;
  npc.AppendEvents(TEvent{1, 10, "first", 100});
  npc.AppendEvents(TEvent{2, 20, "second", 200});
  EXPECT_EQ(npc.TakeLastEvents(), (TEvent{2, 20, "second", 200}));
  EXPECT_EQ(npc.TakeLastEvents(), (TEvent{1, 10, "first", 100}));
  // The result alone does not tell an empty queue from a stored event with default values.
  EXPECT_EQ(npc.TakeLastEvents(), TEvent{}) << "an empty queue gives the empty event";
}

TEST(CopyItem, CopiesEveryFieldButStartsFree) {
  titem source;
  RecordFields<titem>::Fill(source, 1);
  // Held on the source so that the zeros expected below show the flags being reset, not merely
  // copied.
  RecordFields<titem>::SetBusy(source);  // BeingDragged, ContentsBusy, CPropsBusy all held

  std::shared_ptr<titem> copy = CopyItem(source);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->BeingDragged(), 0);
  EXPECT_EQ(copy->ContentsBusy(), 0);
  EXPECT_EQ(copy->CPropsBusy(), 0);
  EXPECT_EQ(copy->DraggedBy(), 0u);

  // Every other field is the source's, the ID included.
  copy->SetDraggedBy(source.DraggedBy());
  // DraggedBy was put back by hand just before, because the copy starts it at 0 and this check
  // walks the whole field list.
  RecordFields<titem>::ExpectFilled(*copy, 1);

  // A copy taken while the source is busy can be acquired at once.
  EXPECT_TRUE(copy->TryAcquireBusy(ItemBusy::ContentsBusy));
  EXPECT_TRUE(copy->TryAcquireBusy(ItemBusy::BeingDragged));

  // The copy's lists are its own.
  copy->AppendContainedItems(999);
  EXPECT_FALSE(source.ContainedItemsContains(999));
}

TEST(CopyItem, DeletedSourceGivesNone) {
  titem source;
  source.SetAmount(5);
  source.MarkDeleted();
  // A removed source gives a null pointer, so the result has to be tested before use.
  EXPECT_EQ(CopyItem(source), nullptr);
}

TEST(BusyFlags, SecondAcquireFailsUntilReleased) {
  tplayer player;
  EXPECT_TRUE(player.TryAcquireBusy(PlayerBusy::KnownItemsBusy));
  EXPECT_EQ(player.KnownItemsBusy(), 1);
  // The same thread asks again and is still refused: a flag is not re-entrant.
  EXPECT_FALSE(player.TryAcquireBusy(PlayerBusy::KnownItemsBusy));
  EXPECT_TRUE(player.TryAcquireBusy(PlayerBusy::KnownNpcsBusy)) << "flags are independent";
  player.ReleaseBusy(PlayerBusy::KnownItemsBusy);
  EXPECT_TRUE(player.TryAcquireBusy(PlayerBusy::KnownItemsBusy));
}

TEST(BusyFlags, GuardReleasesAtScopeEnd) {
  auto npc = std::make_shared<tnpc>();
  {
    BusyGuard guard(npc, NpcBusy::EventsBusy);
    EXPECT_EQ(npc->EventsBusy(), 1);
  }
  EXPECT_EQ(npc->EventsBusy(), 0);
  // Release gives the flag back ahead of the scope's end, while the guard object itself lives on.
  BusyGuard early(npc, NpcBusy::EventsBusy);
  early.Release();
  EXPECT_EQ(npc->EventsBusy(), 0);
}

TEST(BusyFlags, WaiterOnARemovedRecordIsNotStuck) {
  auto item = std::make_shared<titem>();
  ASSERT_TRUE(item->TryAcquireBusy(ItemBusy::ContentsBusy));
  std::atomic<bool> acquired{false};
  std::thread waiter([&] {
    // Whether the guard is made before or after the removal, its constructor must return. If it
    // did not, the join below would hang instead of reporting a failure.
    BusyGuard guard(item, ItemBusy::ContentsBusy);
    acquired = true;
  });
  // The holder never releases: the record is removed instead.
  item->MarkDeleted();
  waiter.join();
  EXPECT_TRUE(acquired);
}

TEST(BusyFlags, TwoThreadsContendingForOneFlag) {
  auto item = std::make_shared<titem>();
  ASSERT_TRUE(item->TryAcquireBusy(ItemBusy::ContentsBusy));

  std::atomic<bool> holder_released{false};
  std::atomic<bool> waiter_acquired_early{false};
  std::thread waiter([&] {
    BusyGuard guard(item, ItemBusy::ContentsBusy);
    // Seeing false here means the guard got the flag while the test still held it.
    if (!holder_released) waiter_acquired_early = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let the waiter start waiting
  // Set before the flag is released. The other way round, the waiter could get in between the two
  // steps and be counted as early. The sleep above just makes a real wait likely; the result does
  // not depend on it.
  holder_released = true;
  item->ReleaseBusy(ItemBusy::ContentsBusy);
  waiter.join();
  EXPECT_FALSE(waiter_acquired_early);
  EXPECT_EQ(item->ContentsBusy(), 0);
}

TEST(BusyFlags, ListChangesUnderTheFlagAreNeverLost) {
  // Each thread does a read-change-write of the whole list, the pattern the
  // flag exists for; with the flag working no append is ever lost.
  auto item = std::make_shared<titem>();
  constexpr int kRounds = 300;
  std::atomic<int> inside{0};
  std::atomic<bool> overlap{false};
  auto work = [&](uint32_t base) {
    for (int i = 0; i < kRounds; ++i) {
      BusyGuard guard(item, ItemBusy::ContentsBusy);
      // fetch_add returns the count before the addition, so anything but 0 means the other thread
      // is between its add and its subtract.
      if (inside.fetch_add(1) != 0) overlap = true;
      // Reading, appending and storing are separate steps. Without the flag both threads could
      // read the same list, and the later store would drop the other's append.
      std::vector<uint32_t> list = item->ContainedItems();
      list.push_back(base + static_cast<uint32_t>(i));
      item->SetContainedItems(std::move(list));
      // Counted down while the guard still holds the flag; after its release the next holder could
      // see a stale 1 and report an overlap that never was.
      inside.fetch_sub(1);
    }
  };
  // With 300 rounds the threads append 1000 to 1299 and 2000 to 2299, so no value occurs twice and
  // 600 entries must remain.
  std::thread first(work, 1000);
  std::thread second(work, 2000);
  first.join();
  second.join();
  EXPECT_FALSE(overlap);
  EXPECT_EQ(item->ContainedItemsCount(), 2u * kRounds);
}

}  // namespace
}  // namespace veyrune
