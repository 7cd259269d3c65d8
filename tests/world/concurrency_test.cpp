#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "world_fixture.h"

namespace veyrune::testing {
namespace {

using ConcurrencyTest = WorldTest;

// The table invariants: every present object's ID is in its kind's map with
// its index and in ObjectTypeMap with its kind; no two objects share an ID;
// the maps hold nothing else; the counter covers every ID in use.
void ExpectInvariants(const tdatah& data) {
  std::set<uint32_t> ids;
  size_t present = 0;
  for (uint32_t index : data.ListItems()) {
    uint32_t id = data.ItemAt(index)->ID();
    if (id == 0) continue;  // removed since the listing
    ++present;
    EXPECT_TRUE(ids.insert(id).second) << "ID " << id << " is shared";
    EXPECT_EQ(data.PrimitiveGetObject(OTITEM, id), index) << "ID " << id;
    EXPECT_EQ(data.CheckObjectType(id), OTITEM) << "ID " << id;
    EXPECT_LE(id, data.IdCounter());
  }
  EXPECT_EQ(data.ItemIdMap().Size(), present);
  EXPECT_EQ(data.ObjectTypeMap().Size(), present);
}

// Two threads add and remove items at the top of the ID range at the same
// time, so that a removal gives back the very ID the other thread's next
// Add takes. Giving the ID back before the map entries were gone would let
// the removal erase the new object's entries.
TEST_F(ConcurrencyTest, AddAndRemoveKeepTheInvariants) {
  constexpr int kRounds = 2000;
  std::atomic<int> lost{0};
  auto work = [&] {
    std::vector<uint32_t> mine;
    for (int round = 0; round < kRounds; ++round) {
      Added<titem> added = data().AddItem();
      if (!added) continue;
      mine.push_back(added.index);
      // Right after Add, its own entries must be there: only this thread
      // removes this object.
      if (data().PrimitiveGetObject(OTITEM, added.record->ID()) != added.index) ++lost;
      if (round % 3 != 2) {
        data().RemoveItem(mine.back());
        mine.pop_back();
      }
      if (round % 7 == 6 && !mine.empty()) {
        data().RemoveItem(mine.front());
        mine.erase(mine.begin());
      }
    }
    for (uint32_t index : mine) {
      auto item = data().ItemAt(index);
      if (data().PrimitiveGetObject(OTITEM, item->ID()) != index) ++lost;
    }
  };
  std::thread first(work);
  std::thread second(work);
  first.join();
  second.join();
  EXPECT_EQ(lost, 0);
  ExpectInvariants(data());
}

// The same race, made to happen every time: the removal is stopped at its
// first map entry (the test holds that map's lock). Its ID must not be given
// back yet, so an Add that runs meanwhile takes a fresh ID, and both objects
// end with the right entries.
TEST_F(ConcurrencyTest, RemovalGivesItsIdBackOnlyAfterItsEntriesAreGone) {
  AddItems(2);
  std::shared_ptr<titem> top = data().ItemAt(2);
  ASSERT_EQ(top->ID(), 2u);

  std::unique_lock hold_map(data().ItemIdMap().Lock());
  std::thread remover([&] { data().RemoveItem(2); });
  while (!top->Deleted()) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let it run up to the map
  EXPECT_EQ(data().IdCounter(), 2u) << "the ID was given back before its map entries went";

  std::atomic<uint32_t> new_id{0};
  std::thread adder([&] { new_id = data().AddItem().record->ID(); });
  while (data().IdCounter() == 2) std::this_thread::yield();
  hold_map.unlock();
  remover.join();
  adder.join();

  EXPECT_EQ(new_id, 3u);
  EXPECT_EQ(data().IdCounter(), 3u) << "2 is not the top any more: it is never reused";
  EXPECT_EQ(data().CheckObjectType(2), OTNONE);
  EXPECT_EQ(data().CheckObjectType(3), OTITEM);
  ExpectInvariants(data());
}

TEST_F(ConcurrencyTest, RemovalWhileOthersReadAndWrite) {
  // Readers and writers holding references keep working while the object is
  // removed under them; afterwards every reference reads as removed.
  constexpr int kObjects = 200;
  std::vector<uint32_t> indices;
  for (int i = 0; i < kObjects; ++i) {
    Added<tnpc> npc = data().AddNpc();
    npc.record->SetName("npc");
    indices.push_back(npc.index);
  }
  std::atomic<bool> stop{false};
  std::atomic<long> reads{0};
  auto reader = [&] {
    while (!stop) {
      for (uint32_t index : indices) {
        std::shared_ptr<tnpc> npc = data().NpcAt(index);
        npc->SetHits(npc->Hits() + 1);
        npc->AppendEvents(TEvent{1, 2, npc->Name(), 3});
        npc->TakeLastEvents();
        ++reads;
      }
    }
  };
  std::vector<std::shared_ptr<tnpc>> held;
  for (uint32_t index : indices) held.push_back(data().NpcAt(index));
  std::thread first(reader);
  std::thread second(reader);
  while (reads < kObjects) std::this_thread::yield();
  // From the end, so each removal also shrinks the table under the readers.
  for (auto index = indices.rbegin(); index != indices.rend(); ++index) data().RemoveNpc(*index);
  stop = true;
  first.join();
  second.join();

  EXPECT_GT(reads, 0);
  EXPECT_EQ(data().NpcCount(), 1u);
  for (const auto& npc : held) {
    EXPECT_TRUE(npc->Deleted());
    EXPECT_EQ(npc->Name(), "");
    EXPECT_EQ(npc->Hits(), 0);
    EXPECT_EQ(npc->EventsCount(), 0u);
  }
}

TEST_F(ConcurrencyTest, LookupsDuringAddAndRemove) {
  std::atomic<bool> stop{false};
  std::thread looker([&] {
    while (!stop) {
      uint32_t counter = data().IdCounter();
      for (uint32_t id = 1; id <= counter; ++id) {
        data().ObjectExistsByID(OTALL, id);
        uint32_t index = data().PrimitiveGetObject(OTITEM, id);
        data().PrimitiveObjectExists(OTITEM, index);
      }
      data().ListItems();
    }
  });
  for (int round = 0; round < 500; ++round) {
    Added<titem> item = data().AddItem();
    item.record->SetX(round % 1024);
    grids().items.GridAdd(item.index, item.record->X(), 0);
    if (round % 2 == 0) data().RemoveItem(item.index);
  }
  stop = true;
  looker.join();
  ExpectInvariants(data());
  EXPECT_EQ(grids().items.EntryCount(), data().ListItems().size());
}

TEST(RecordLock, ExcludesAndWakesEveryWaiter) {
  // Many short holds by more threads than cores: waiters go to sleep and
  // must all be woken; a plain counter shows any overlap.
  RecordLock lock;
  long counter = 0;
  constexpr int kThreads = 4;
  constexpr int kRounds = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        std::lock_guard guard(lock);
        ++counter;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counter, long{kThreads} * kRounds);
  EXPECT_TRUE(lock.try_lock()) << "left free";
  EXPECT_FALSE(lock.try_lock());
  lock.unlock();
}

TEST_F(ConcurrencyTest, ContendedRecordLockLosesNoWrite) {
  // Increments are two accesses (read, write) and may interleave; appends
  // are one locked step each and must all land.
  auto item = std::make_shared<titem>();
  constexpr int kAppends = 5000;
  auto work = [&] {
    for (int i = 0; i < kAppends; ++i) item->AppendContainedItems(static_cast<uint32_t>(i));
  };
  std::thread first(work);
  std::thread second(work);
  first.join();
  second.join();
  EXPECT_EQ(item->ContainedItemsCount(), 2u * kAppends);
}

}  // namespace
}  // namespace veyrune::testing
