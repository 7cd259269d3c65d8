/*
 * Checks the event queue that each NPC carries: PrimitiveSetEvent appends at the back and
 * PrimitiveGetEvent takes from the back, so the newest event comes out first. The queue is bounded
 * by kMaxQueuedEvents, and a full one loses events from the front. Producers and consumers share
 * it under the NPC's EventsBusy flag, and the last two tests run several threads against it. An
 * empty TEvent, whose type is 0, stands for "nothing to take".
 */
#include "rules/events.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "rules_world.h"
#include "script/declarations.h"

namespace veyrune::rules {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

class EventsTest : public testing::RulesWorldTest {
 protected:
  static std::vector<TEvent> Queue(uint32_t npc) { return data().NpcAt(npc)->Events(); }
};

TEST_F(EventsTest, TakenNewestFirstWithEveryFieldKept) {
  const uint32_t npc = AddNpc(5, 5);
  const TEvent a{codes::ETTALKED, OTPLAYER, "hail, keeper of the long hall", 7};
  const TEvent b{codes::ETDOUBLECLICKED, 0, "", 8};
  // Values at the edges: a negative type and integer must keep their sign, and the cardinal must
  // keep all 32 bits.
  const TEvent c{-42, -1, "c", 0xFFFFFFFF};
  for (const TEvent& event : {a, b, c}) PrimitiveSetEvent(npc, event.evtype, event.intval, event.strval, event.cardval);

  const TEvent taken = PrimitiveGetEvent(npc);
  EXPECT_EQ(taken, c);
  EXPECT_EQ(GetEventType(taken), -42);
  EXPECT_EQ(GetEventIntegerValue(taken), -1);
  EXPECT_EQ(GetEventStringValue(taken), "c");
  EXPECT_EQ(GetEventCardinalValue(taken), 0xFFFFFFFFu);
  EXPECT_THAT(Queue(npc), ElementsAre(a, b));
  EXPECT_EQ(PrimitiveGetEvent(npc), b);
  EXPECT_EQ(PrimitiveGetEvent(npc), a);
  EXPECT_EQ(PrimitiveGetEvent(npc), TEvent{});
  // The flag must be free again, also after the take that found the queue empty; left set, it
  // would block the next user of this NPC's queue.
  EXPECT_EQ(data().NpcAt(npc)->EventsBusy(), 0u);
}

TEST_F(EventsTest, EachNpcHasItsOwnQueueAndOnlyNpcsHaveOne) {
  const uint32_t first = AddNpc(5, 5);
  const uint32_t second = AddNpc(5, 5);
  PrimitiveSetEvent(second, codes::ETMOVED, 1, "x", 2);
  EXPECT_THAT(Queue(first), IsEmpty());
  EXPECT_EQ(PrimitiveGetEvent(first), TEvent{});
  EXPECT_EQ(PrimitiveGetEvent(second).evtype, codes::ETMOVED);

  // An index that names no NPC, or a removed one, loses the event.
  PrimitiveSetEvent(0, 1, 1, "lost", 1);
  PrimitiveSetEvent(999, 1, 1, "lost", 1);
  // This event is queued while the NPC still exists. It goes with the NPC, so the take below must
  // not find it.
  PrimitiveSetEvent(first, 1, 1, "to a removed NPC", 1);
  data().RemoveNpc(first);
  PrimitiveSetEvent(first, 1, 1, "after the removal", 1);
  EXPECT_EQ(PrimitiveGetEvent(first), TEvent{});
  EXPECT_EQ(PrimitiveGetEvent(999), TEvent{});
}

TEST_F(EventsTest, NothingIsQueuedOrTakenWhileInactive) {
  const uint32_t npc = AddNpc(5, 5);
  PrimitiveSetEvent(npc, 1, 2, "kept", 3);
  SetActive(false);
  PrimitiveSetEvent(npc, 4, 5, "dropped", 6);
  EXPECT_EQ(PrimitiveGetEvent(npc), TEvent{});
  const TEvent event{1, 2, "kept", 3};
  // The accessors are held back as well: they answer 0 or an empty text even for an event the
  // caller already has in hand.
  EXPECT_EQ(GetEventType(event), 0);
  EXPECT_EQ(GetEventIntegerValue(event), 0);
  EXPECT_EQ(GetEventStringValue(event), "");
  EXPECT_EQ(GetEventCardinalValue(event), 0u);
  SetActive(true);
  EXPECT_THAT(Queue(npc), ElementsAre(event));
}

TEST_F(EventsTest, AFullQueueDropsItsOldestEvents) {
  const uint32_t npc = AddNpc(5, 5);
  // With 44 events too many, 1 to 44 are dropped and the front is kPut - kMaxQueuedEvents + 1 =
  // 45.
  constexpr uint32_t kPut = kMaxQueuedEvents + 44;
  for (uint32_t i = 1; i <= kPut; ++i) PrimitiveSetEvent(npc, codes::ETTALKED, OTPLAYER, std::to_string(i), i);
  const std::vector<TEvent> queue = Queue(npc);
  ASSERT_EQ(queue.size(), kMaxQueuedEvents);
  EXPECT_EQ(queue.front().cardval, kPut - kMaxQueuedEvents + 1);
  EXPECT_EQ(queue.back().cardval, kPut);
  // Counts down from the newest event to 45. The text is compared too, so that a drop cannot pair
  // one event's number with another's text.
  for (uint32_t expected = kPut; expected > kPut - kMaxQueuedEvents; --expected) {
    const TEvent taken = PrimitiveGetEvent(npc);
    ASSERT_EQ(taken.cardval, expected);
    ASSERT_EQ(taken.strval, std::to_string(expected));
  }
  EXPECT_EQ(PrimitiveGetEvent(npc), TEvent{});
}

TEST_F(EventsTest, AConsumerChoosesItsEventOnlyOnceItHoldsTheQueue) {
  const uint32_t npc = AddNpc(5, 5);
  const TEvent first{codes::ETTALKED, OTPLAYER, "first", 1};
  const TEvent second{codes::ETTALKED, OTPLAYER, "second", 2};
  PrimitiveSetEvent(npc, first.evtype, first.intval, first.strval, first.cardval);
  // A writer holds the queue in the middle of its append while two
  // consumers, having seen one event, wait for it.
  std::shared_ptr<tnpc> record = data().NpcAt(npc);
  record->AcquireBusy(NpcBusy::EventsBusy);
  TEvent taken[2];
  std::thread consumers[2];
  for (int i = 0; i < 2; ++i) consumers[i] = std::thread([&, i] { taken[i] = PrimitiveGetEvent(npc); });
  // If the sleep is too short, the consumers just find both events waiting. The test still passes
  // then, but does not cover the wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // lets both reach the flag
  record->AppendEvents(second);
  record->ReleaseBusy(NpcBusy::EventsBusy);
  for (std::thread& consumer : consumers) consumer.join();
  // A consumer that picked its event before it held the flag would go by the old count, and both
  // could end up with the same one.
  EXPECT_THAT(taken, UnorderedElementsAre(first, second));
  EXPECT_THAT(Queue(npc), IsEmpty());
}

TEST_F(EventsTest, TwoConsumersTakeEveryEventExactlyOnce) {
  const uint32_t npc = AddNpc(5, 5);
  constexpr uint32_t kEvents = 5000;
  std::atomic<bool> produced{false};
  std::mutex taken_lock;
  std::vector<TEvent> taken;

  std::thread producer([&] {
    for (uint32_t i = 1; i <= kEvents; ++i) {
      // Stays below the bound, so that no event is dropped for room.
      while (data().NpcAt(npc)->EventsCount() >= kMaxQueuedEvents / 2) std::this_thread::yield();
      PrimitiveSetEvent(npc, codes::ETTALKED, OTPLAYER, "e" + std::to_string(i), i);
    }
    produced = true;
  });
  auto consume = [&] {
    std::vector<TEvent> mine;
    for (;;) {
      // Read before the take on purpose. Read after an empty take, it could turn true because the
      // producer had just added its last event and finished, and that event would be left behind.
      const bool was_done = produced.load();
      TEvent event = PrimitiveGetEvent(npc);
      if (event.evtype != 0) {
        mine.push_back(std::move(event));
      } else if (was_done) {
        break;
      } else {
        std::this_thread::yield();
      }
    }
    std::lock_guard guard(taken_lock);
    taken.insert(taken.end(), mine.begin(), mine.end());
  };
  std::thread first(consume);
  std::thread second(consume);
  producer.join();
  first.join();
  second.join();

  std::set<uint32_t> seen;
  for (const TEvent& event : taken) {
    EXPECT_TRUE(seen.insert(event.cardval).second) << "taken twice: " << event.cardval;
    EXPECT_EQ(event.strval, "e" + std::to_string(event.cardval));
    EXPECT_EQ(event.evtype, codes::ETTALKED);
  }
  // 5000 different numbers with 1 as the lowest and 5000 as the highest leave no gap, so none was
  // lost.
  EXPECT_EQ(seen.size(), kEvents);
  EXPECT_EQ(*seen.begin(), 1u);
  EXPECT_EQ(*seen.rbegin(), kEvents);
  EXPECT_THAT(Queue(npc), IsEmpty());
}

}  // namespace
}  // namespace veyrune::rules
