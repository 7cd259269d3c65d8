// The command-text packet: special actions on items, spell words cast from
// the last opened spellbook, the open-spellbook request, and the packet's
// own edges. Through real TCP against a started shard whose scripts print
// how they were started.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "acting_shard.h"

namespace veyrune {
namespace {

using namespace testclient;
using mapmaker::tiles::kBackpack;
using mapmaker::tiles::kScroll;
using mapmaker::tiles::kSpellbook;
using testing::ActingShardTest;
using testing::kFirstItemId;
using testing::kFirstNpcId;
using testing::Thing;
using testing::WireItemId;
using Lines = std::vector<std::string>;

constexpr uint32_t kSpellbookType = 13;

// What one request leads to: the script lines it starts and the messages
// its player gets.
struct Outcome {
  Lines scripts;
  Lines messages;
  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& outcome) {
  return out << ::testing::PrintToString(outcome.scripts) << " " << ::testing::PrintToString(outcome.messages);
}

class CommandTextTest : public ActingShardTest {
 protected:
  Outcome Request(uint32_t player, const std::vector<uint8_t>& packet) {
    Send(player, packet);
    Lines messages = Messages(player);
    return {ScriptLines(), messages};
  }
};

// --- Special actions ----------------------------------------------------------

TEST_F(CommandTextTest, SpecialActionStartsOnspecactInItsThreeFormsForAnItemWithinReach) {
  // Ann ordinary and Pia privileged at 500, 500; Hal hidden beside them,
  // wearing a bag and a sword. An NPC.
  const std::vector<Thing> items = {
      {502, 500},                                                // 200 (1): within reach
      {504, 500},                                                // 201 (2): 4 tiles away
      {501, 500, 0, 0, 0, false, true},                          // 202 (3): invisible
      {0, 0, 1, 0, 3, true, false, kBackpack},                   // 203 (4): Hal's backpack
      {0, 0, 0, 203},                                            // 204 (5): inside it
      {0, 0, 0, 0, 3, false, false, mapmaker::tiles::kSword},    // 205 (6): Hal's sword
  };
  ASSERT_NO_FATAL_FAILURE(Start({{500, 500}, {500, 500, true}, {501, 501, false, true}}, {{505, 500}}, items));
  const std::string item = std::to_string(WireItemId(kFirstItemId));
  const std::string far = "You can't use that item anymore from here!";
  struct Case {
    uint32_t player;
    std::string text;
    Outcome outcome;
  };
  const Case cases[] = {
      {1, item, {{"onspecact [1] [1] [] [] []"}, {}}},
      {1, std::to_string(kFirstItemId), {{"onspecact [1] [1] [] [] []"}, {}}},
      // One more word: the type of the object it names, and the word.
      {1, item + " " + std::to_string(kFirstNpcId), {{"onspecact [1] [1] [3] [100] []"}, {}}},
      {1, item + " 2", {{"onspecact [1] [1] [2] [2] []"}, {}}},
      {1, item + " " + std::to_string(kFirstItemId), {{"onspecact [1] [1] [4] [200] []"}, {}}},
      {1, item + " 999", {{"onspecact [1] [1] [0] [999] []"}, {}}},
      // More words: the next three.
      {1, item + " a b", {{"onspecact [1] [1] [a] [b] []"}, {}}},
      {1, item + " a b c", {{"onspecact [1] [1] [a] [b] [c]"}, {}}},
      {1, item + " a b c d", {{"onspecact [1] [1] [a] [b] [c]"}, {}}},
      // Two blanks make an empty second word.
      {1, item + "  b", {{"onspecact [1] [1] [] [] []"}, {}}},
      // A lone second word must name an object by its number.
      {1, item + " hello", {}},
      {1, std::to_string(WireItemId(kFirstItemId + 1)), {{}, {far}}},
      {1, std::to_string(WireItemId(kFirstItemId + 2)), {}},
      {2, std::to_string(WireItemId(kFirstItemId + 2)), {{"onspecact [2] [3] [] [] []"}, {}}},
      {1, std::to_string(WireItemId(kFirstItemId + 4)), {}},
      {2, std::to_string(WireItemId(kFirstItemId + 4)), {{"onspecact [2] [5] [] [] []"}, {}}},
      {1, std::to_string(WireItemId(kFirstItemId + 5)), {}},
      {2, std::to_string(WireItemId(kFirstItemId + 5)), {{"onspecact [2] [6] [] [] []"}, {}}},
      // No item by that number.
      {1, "1", {}},
      {1, std::to_string(kFirstNpcId), {}},
      {1, "999", {}},
      {1, "abc", {}},
      {1, "-1", {}},
      {1, "", {}},
      {1, "99999999999999999999999", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Request(c.player, BuildSpecialAction(c.text)), c.outcome) << "player " << c.player << ": /" << c.text;
  }
}

// --- Spell words ----------------------------------------------------------------

class SpellWordsTest : public CommandTextTest {
 protected:
  // Book A beside Ann holds a light-source scroll, a fireball scroll and,
  // in a pouch, a light scroll; book B lies 4 tiles away; book D beside her
  // holds a great-light and a light scroll.
  static constexpr uint32_t kBookA = 1, kBookB = 2, kPouch = 4, kBookD = 8;
  void SetUp() override {
    const std::vector<Thing> items = {
        {501, 500, kSpellbookType, 0, 0, true, false, kSpellbook},  // 200 (1): book A
        {504, 500, kSpellbookType, 0, 0, true, false, kSpellbook},  // 201 (2): book B, far
        {0, 0, 14, 200, 0, false, false, kScroll},                  // 202 (3): in A
        {0, 0, 0, 200, 0, true},                                    // 203 (4): pouch in A
        {0, 0, 17, 203, 0, false, false, kScroll},                  // 204 (5): in the pouch
        {0, 0, 19, 200, 0, false, false, kScroll},                  // 205 (6): in A
        {0, 0, 14, 201, 0, false, false, kScroll},                  // 206 (7): in B
        {500, 501, kSpellbookType, 0, 0, true, false, kSpellbook},  // 207 (8): book D
        {0, 0, 16, 207, 0, false, false, kScroll},                  // 208 (9): in D
        {0, 0, 17, 207, 0, false, false, kScroll},                  // 209 (10): in D
    };
    ASSERT_NO_FATAL_FAILURE(Start({{500, 500}}, {}, items));
  }
};

TEST_F(SpellWordsTest, WordsCastTheFirstMatchingSpellWhoseScrollTheBookOpenedLastHolds) {
  const std::string lacking = "That spellbook doesn't contain that spell!";
  const std::string no_book = "No spellbook handy!";
  struct Case {
    std::vector<uint32_t> open;
    std::string words;
    Outcome outcome;
  };
  const Case cases[] = {
      {{kBookA}, "Quas In Lor 1 2 3", {{"magic [0] [1] [1] [2] [3]"}, {}}},
      {{kBookA}, "Quas In Lor", {{"magic [0] [1] [] [] []"}, {}}},
      // A scroll deep inside the book counts.
      {{kBookA}, "In Lor", {{"magic [3] [1] [] [] []"}, {}}},
      {{kBookA}, "In Lor Vas x", {{"magic [3] [1] [] [] []"}, {}}},
      {{kBookA}, "Por Flam 7 foe y", {{"magic [5] [1] [foe] [] []"}, {}}},
      {{kBookA}, "In Vas Lor", {{}, {lacking}}},
      {{kBookA}, "Mani x", {{}, {lacking}}},
      {{kBookA}, "quas in lor", {{}, {lacking}}},
      {{kBookA}, "Quas  In Lor", {{}, {lacking}}},
      {{kBookD}, "In Vas Lor", {{"magic [2] [1] [] [] []"}, {}}},
      {{kBookD}, "In Lor", {{"magic [3] [1] [] [] []"}, {}}},
      // The book opened last decides, even when another open one would do.
      {{kBookD, kBookA}, "Quas In Lor 4", {{"magic [0] [1] [4] [] []"}, {}}},
      {{kBookA, kBookD}, "Quas In Lor 4", {{}, {lacking}}},
      {{kBookA, kPouch}, "Quas In Lor", {{"magic [0] [1] [] [] []"}, {}}},
      {{}, "Quas In Lor", {{}, {no_book}}},
      {{kPouch}, "Quas In Lor", {{}, {no_book}}},
      {{kBookB}, "Quas In Lor", {{}, {no_book}}},
      {{kBookA, kBookB}, "Quas In Lor", {{}, {no_book}}},
      // An empty text is no request.
      {{kBookA}, "", {}},
  };
  std::shared_ptr<tplayer> ann = PlayerRecord(1);
  for (const Case& c : cases) {
    ann->SetOpenContainers(c.open);
    EXPECT_EQ(Request(1, BuildSpellWords(c.words)), c.outcome)
        << "'" << c.words << "' with open " << ::testing::PrintToString(c.open);
  }
}

// --- Opening the spellbook --------------------------------------------------------

TEST_F(CommandTextTest, OpenSpellbookUsesTheBookInsideTheBackpack) {
  // Ann's book lies in a pouch in her backpack; Bob's backpack holds none
  // (his book lies on the ground beside him); Cid has no backpack.
  const std::vector<Thing> items = {
      {0, 0, 1, 0, 1, true, false, kBackpack},                    // 200 (1): Ann's backpack
      {0, 0, 0, 200, 0, true},                                    // 201 (2): a pouch in it
      {0, 0, kSpellbookType, 201, 0, true, false, kSpellbook},    // 202 (3): the book in the pouch
      {0, 0, 1, 0, 2, true, false, kBackpack},                    // 203 (4): Bob's backpack
      {501, 501, kSpellbookType, 0, 0, true, false, kSpellbook},  // 204 (5): on the ground
  };
  ASSERT_NO_FATAL_FAILURE(Start({{500, 500}, {501, 500}, {502, 500}}, {}, items));
  const struct {
    uint32_t player;
    Outcome outcome;
  } cases[] = {
      {1, {{"echo [3] [1] [0] [] [1]"}, {}}},
      {2, {{}, {"No spellbook available!"}}},
      {3, {{}, {"No spellbook available!"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(Request(c.player, BuildOpenSpellbook()), c.outcome) << c.player;
}

// --- The packet's edges -------------------------------------------------------------

TEST_F(CommandTextTest, ShortPacketsUnknownKindsAndTextsEndingEarlyAreHandledSafely) {
  ASSERT_NO_FATAL_FAILURE(Start({{500, 500}}, {}, {{501, 500}}));
  const std::string item = std::to_string(WireItemId(kFirstItemId));
  // Shorter than the kind byte and the closing NUL: ignored.
  EXPECT_EQ(Request(1, BuildRaw(kCommandTextType, 5)), Outcome{});
  EXPECT_EQ(Request(1, BuildCommandText('X', item)), Outcome{});
  // The text ends at its first NUL.
  EXPECT_EQ(Request(1, BuildSpecialAction(item + std::string("\0 a b", 4))),
            (Outcome{{"onspecact [1] [1] [] [] []"}, {}}));
  // The closing byte is not read as text, whatever it holds.
  std::vector<uint8_t> packet = BuildSpecialAction(item);
  packet.back() = '7';
  EXPECT_EQ(Request(1, packet), (Outcome{{"onspecact [1] [1] [] [] []"}, {}}));
  EXPECT_TRUE(client(1).stream_error().empty());
}

}  // namespace
}  // namespace veyrune
