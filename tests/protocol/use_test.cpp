// Attack, double click, single click, ad click and the object queries,
// through real TCP against a started shard whose scripts print how they
// were started.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "acting_shard.h"
#include "protocol/view.h"

namespace veyrune {
namespace {

using namespace testclient;
using testing::ActingShardTest;
using testing::Creature;
using testing::kFirstItemId;
using testing::kFirstNpcId;
using testing::Person;
using testing::Thing;
using testing::WireItemId;
using Lines = std::vector<std::string>;

constexpr uint32_t kNpc1 = kFirstNpcId;
constexpr uint32_t kNpc2 = kFirstNpcId + 1;

class UseTest : public ActingShardTest {
 protected:
  // The IDs whose paperdoll the player's client was asked to open.
  std::vector<uint32_t> Paperdolls(uint32_t player) {
    std::vector<uint32_t> ids;
    for (const Packet& packet : PacketsOfType(player, kOpenGumpType)) {
      auto gump = DecodeOpenGump(packet);
      EXPECT_TRUE(gump);
      EXPECT_EQ(gump->gump, kPaperdollGump);
      ids.push_back(gump->id);
    }
    return ids;
  }
};

// --- Attack and double click --------------------------------------------------

TEST_F(UseTest, AttackAndDoubleClickFollowTheWarFlag) {
  // Ann (1) and Bob (2) are human; the first NPC has a human body, the
  // second one does not.
  ASSERT_NO_FATAL_FAILURE(Start({{500, 500}, {501, 500, false, false, 1}},
                                {{502, 500, false, 0}, {503, 500, false, 400}}));
  const TEvent double_clicked{1, 0, "", 1};
  const TEvent attacked{3, 2, "", 1};
  struct Case {
    const char* what;
    bool war_before;
    bool attack;  // else a double click
    uint32_t target;
    bool war_after;
    std::vector<uint32_t> paperdolls;
    Lines scripts;
    std::vector<TEvent> npc1_events;
    std::vector<TEvent> npc2_events;
  };
  const Case cases[] = {
      {"double click on oneself at peace", false, false, 1, false, {1}, {}, {}, {}},
      {"double click on oneself at war keeps war", true, false, 1, true, {1}, {}, {}, {}},
      {"double click on another player at war ends war", true, false, 2, false, {2}, {}, {}, {}},
      {"double click on another player at peace", false, false, 2, false, {2}, {}, {}, {}},
      {"attack on another player", false, true, 2, true, {}, {"onattack [2] [1] [2] [2] []"}, {}, {}},
      {"attack on oneself opens one's paperdoll", false, true, 1, true, {1}, {}, {}, {}},
      {"attack on an NPC", false, true, kNpc1, true, {}, {"onattack [2] [1] [3] [1] []"}, {attacked}, {}},
      {"double click on a human NPC", true, false, kNpc1, false, {kNpc1}, {}, {double_clicked}, {}},
      {"double click on an NPC of another body", false, false, kNpc2, false, {}, {}, {}, {double_clicked}},
      {"attack with the item bit still names the player", false, true, 2 | kItemIdBit, true, {},
       {"onattack [2] [1] [2] [2] []"}, {}, {}},
      {"attack on an unknown ID", false, true, 999, true, {}, {}, {}, {}},
      {"double click on an unknown ID", true, false, 999, false, {}, {}, {}, {}},
  };
  for (const Case& c : cases) {
    PlayerRecord(1)->SetWar(c.war_before ? 1 : 0);
    Send(1, c.attack ? BuildAttack(c.target) : BuildDoubleClick(c.target));
    EXPECT_EQ(Paperdolls(1), c.paperdolls) << c.what;
    EXPECT_EQ(ScriptLines(), c.scripts) << c.what;
    EXPECT_EQ(PlayerRecord(1)->War(), c.war_after ? 1 : 0) << c.what;
    EXPECT_EQ(TakeEvents(1), c.npc1_events) << c.what;
    EXPECT_EQ(TakeEvents(2), c.npc2_events) << c.what;
    EXPECT_TRUE(Paperdolls(2).empty()) << c.what;
  }
}

TEST_F(UseTest, DeadAttackerIsToldAndStaysAtWar) {
  ASSERT_NO_FATAL_FAILURE(Start({{500, 500, false, false, 0, "Dead=1\r\n"}, {501, 500}}, {{502, 500}}));
  for (uint32_t target : {2u, kNpc1}) {
    Send(1, BuildAttack(target));
    EXPECT_EQ(Messages(1), Lines{"You are dead and cannot do that!"}) << target;
    EXPECT_EQ(PlayerRecord(1)->War(), 1);
    EXPECT_TRUE(ScriptLines().empty()) << target;
    EXPECT_TRUE(TakeEvents(1).empty()) << target;
  }
}

TEST_F(UseTest, HiddenTargetsAreUsedOnlyByPrivilegedPlayersAndThemselves) {
  // Ann ordinary, Pia privileged, Hal hidden; a hidden NPC.
  ASSERT_NO_FATAL_FAILURE(
      Start({{500, 500}, {501, 500, true}, {500, 501, false, true}}, {{502, 500, true}}));
  struct Case {
    uint32_t user;
    bool attack;
    uint32_t target;
    std::vector<uint32_t> paperdolls;
    Lines scripts;
    size_t npc_events;
  };
  const Case cases[] = {
      {1, false, 3, {}, {}, 0},
      {1, true, 3, {}, {}, 0},
      {1, false, kNpc1, {}, {}, 0},
      {1, true, kNpc1, {}, {}, 0},
      {2, false, 3, {3}, {}, 0},
      {2, true, 3, {}, {"onattack [2] [2] [2] [3] []"}, 0},
      {2, false, kNpc1, {kNpc1}, {}, 1},
      {2, true, kNpc1, {}, {"onattack [2] [2] [3] [1] []"}, 1},
      {3, false, 3, {3}, {}, 0},
  };
  for (const Case& c : cases) {
    const std::string what = "player " + std::to_string(c.user) + (c.attack ? " attacks " : " double-clicks ") +
                             std::to_string(c.target);
    Send(c.user, c.attack ? BuildAttack(c.target) : BuildDoubleClick(c.target));
    EXPECT_EQ(Paperdolls(c.user), c.paperdolls) << what;
    EXPECT_EQ(ScriptLines(), c.scripts) << what;
    EXPECT_EQ(TakeEvents(1).size(), c.npc_events) << what;
  }
}

// --- Using items ----------------------------------------------------------------

TEST_F(UseTest, ItemsAreUsedWithinThreeTilesWhenThePlayerMaySeeThem) {
  // Ann (1) ordinary, Pia (2) privileged, both at 500, 500; Hal (3) hidden
  // beside them with a bag on his back.
  using mapmaker::tiles::kBackpack;
  const std::vector<Thing> items = {
      {500, 500, 1, 0, 1, true, false, kBackpack},  // 200: Ann's backpack
      {0, 0, 0, 200},                               // 201: inside it
      {503, 500},                                   // 202: 3 tiles east
      {504, 500},                                   // 203: 4 tiles east
      {503, 501},                                   // 204: 3.16 tiles, rounded to 3
      {503, 502},                                   // 205: 3.6 tiles, rounded to 4
      {501, 500, 0, 0, 0, false, true},             // 206: invisible
      {501, 501, 1, 0, 3, true, false, kBackpack},  // 207: Hal's backpack
      {0, 0, 0, 207},                               // 208: inside it
      {501, 500, 0, 0, 0, true},                    // 209: a chest on the ground
      {0, 0, 0, 209},                               // 210: inside it
  };
  ASSERT_NO_FATAL_FAILURE(Start({{500, 500}, {500, 500, true}, {501, 501, false, true}}, {}, items));
  auto used = [](uint32_t item, uint32_t player) {
    return "echo [" + std::to_string(item - kFirstItemId + 1) + "] [1] [] [] [" + std::to_string(player) + "]";
  };
  struct Case {
    uint32_t player;
    uint32_t item;
    bool used;
    Lines messages;
  };
  const Case cases[] = {
      {1, 201, true, {}},  {1, 202, true, {}},  {1, 203, false, {"Too far away!"}},
      {1, 204, true, {}},  {1, 205, false, {"Too far away!"}},
      {1, 206, false, {}}, {2, 206, true, {}},  {1, 208, false, {}},
      {2, 208, true, {}},  {1, 209, true, {}},  {1, 210, true, {}},
      {1, 999, false, {}},
  };
  for (const Case& c : cases) {
    const std::string what = "player " + std::to_string(c.player) + " uses " + std::to_string(c.item);
    Send(c.player, BuildDoubleClick(WireItemId(c.item)));
    EXPECT_EQ(Messages(c.player), c.messages) << what;
    EXPECT_EQ(ScriptLines(), c.used ? Lines{used(c.item, c.player)} : Lines{}) << what;
  }
  // Using a chest opens nothing by itself: its script would.
  Send(1, BuildDoubleClick(WireItemId(209)));
  for (const Packet& packet : Packets(1)) {
    EXPECT_NE(packet.type, kContainerContentsType);
    EXPECT_NE(packet.type, kOpenGumpType);
  }
}

TEST_F(UseTest, UsingASpellbookClosesTheBookOpenedLastAndShowsItAgain) {
  using mapmaker::tiles::kBackpack;
  using mapmaker::tiles::kSpellbook;
  const std::vector<Thing> items = {
      {500, 500, 1, 0, 1, true, false, kBackpack},  // 200 (index 1): Ann's backpack
      {0, 0, 13, 200, 0, true, false, kSpellbook},  // 201 (2): a book in it
      {501, 500, 13, 0, 0, true, false, kSpellbook},  // 202 (3): a book on the ground
      {502, 500, 13, 0, 0, true, false, kSpellbook},  // 203 (4): the book used
      {502, 501, 0, 0, 0, true},                      // 204 (5): a chest
  };
  ASSERT_NO_FATAL_FAILURE(Start({{500, 500}}, {}, items));
  std::shared_ptr<tplayer> ann = PlayerRecord(1);
  struct Case {
    const char* what;
    std::vector<uint32_t> open_before;
    uint32_t used;
    std::vector<uint32_t> open_after;
    std::vector<uint8_t> packet_types;  // what Ann's client gets
    bool ground_book_known;             // in Ann's KnownItems afterwards
  };
  const Case cases[] = {
      // The book in the backpack is the later of the two books: it goes,
      // and comes back into the backpack's window.
      {"book in the backpack opened last", {3, 1, 2, 5}, 203, {3, 1, 5}, {kRemoveObjectType, kContainerItemType}, false},
      // The book on the ground comes back drawn there, and known again.
      {"book on the ground opened last", {2, 3, 5}, 203, {2, 5}, {kRemoveObjectType, kDrawObjectType}, true},
      {"no book open", {1, 5}, 203, {1, 5}, {}, false},
      {"another item used", {3}, 204, {3}, {}, false},
  };
  for (const Case& c : cases) {
    ann->SetOpenContainers(c.open_before);
    ann->SetKnownItems({});
    Send(1, BuildDoubleClick(WireItemId(c.used)));
    std::vector<uint8_t> types;
    for (const Packet& packet : Packets(1)) types.push_back(packet.type);
    EXPECT_EQ(types, c.packet_types) << c.what;
    EXPECT_EQ(ann->OpenContainers(), c.open_after) << c.what;
    EXPECT_EQ(protocol::KnownListContains(protocol::KnownList::kItems, 1, 3), c.ground_book_known) << c.what;
    const uint32_t used_index = c.used - kFirstItemId + 1;
    EXPECT_EQ(ScriptLines(), Lines{"echo [" + std::to_string(used_index) + "] [1] [] [] [1]"}) << c.what;
  }
}

// --- Clicks -----------------------------------------------------------------------

// A single click goes to "onsclick" for visible characters, for oneself and
// for anything a privileged player clicks; an ad click to "onadclick" for
// characters the player may see.
TEST_F(UseTest, ClicksGoToTheirScriptsForWhatThePlayerMaySee) {
  // Ann ordinary, Pia privileged, Hal hidden; an NPC and a hidden NPC; an item.
  ASSERT_NO_FATAL_FAILURE(Start({{500, 500}, {501, 500, true}, {502, 500, false, true}},
                                {{503, 500}, {504, 500, true}}, {{501, 501}}));
  const std::string single = "onsclick", ad = "onadclick";
  struct Case {
    const std::string& script;
    uint32_t player;
    uint32_t id;
    std::optional<std::string> started;
  };
  const Case cases[] = {
      {single, 1, 1, "[1] [2] [1]"},
      {single, 1, 2, "[1] [2] [2]"},
      {single, 1, 3, std::nullopt},
      {single, 2, 3, "[2] [2] [3]"},
      {single, 3, 3, "[3] [2] [3]"},
      {single, 1, kNpc1, "[1] [3] [1]"},
      {single, 1, kNpc2, std::nullopt},
      {single, 2, kNpc2, "[2] [3] [2]"},
      {single, 1, WireItemId(kFirstItemId), std::nullopt},
      // Items come with their bit, and the script gets the item.
      {single, 2, WireItemId(kFirstItemId), "[2] [4] [1]"},
      {single, 2, kFirstItemId, "[2] [4] [1]"},
      {single, 1, 999, std::nullopt},
      {single, 2, 999, "[2] [0] [0]"},
      {ad, 1, 2, "[1] [2] [2]"},
      {ad, 1, kNpc1, "[1] [3] [1]"},
      {ad, 1, kNpc2, std::nullopt},
      {ad, 2, kNpc2, "[2] [3] [2]"},
      {ad, 1, 3, std::nullopt},
      {ad, 2, 3, "[2] [2] [3]"},
      // A hidden player ad-clicking himself is held to the same rule.
      {ad, 3, 3, std::nullopt},
      {ad, 2, kFirstItemId, std::nullopt},
      {ad, 2, WireItemId(kFirstItemId), std::nullopt},
      {ad, 2, 999, std::nullopt},
  };
  for (const Case& c : cases) {
    Send(c.player, &c.script == &single ? BuildSingleClick(c.id) : BuildAdClick(c.id));
    EXPECT_EQ(ScriptLines(), c.started ? Lines{c.script + " " + *c.started + " [] []"} : Lines{})
        << c.script << ": player " << c.player << " clicks " << c.id;
  }
}

// --- Queries ----------------------------------------------------------------------

TEST_F(UseTest, StatusWithinSixteenTilesAndOnlyOnesOwnSkills) {
  // Ann with skills; Bob 16 tiles east, Cid 20; an NPC 15.6 tiles away
  // (rounded to 16), and a hidden NPC beside Ann.
  ASSERT_NO_FATAL_FAILURE(Start({{500, 500, false, false, 0, "Magic=55\r\nMelee=7\r\n"}, {516, 500}, {520, 500}},
                                {{511, 511}, {501, 500, true}}));
  struct Case {
    uint8_t kind;
    uint32_t id;
    std::optional<uint8_t> answer;  // the packet type
    uint32_t status_id = 0;
  };
  const Case cases[] = {
      {kQueryStatus, 1, kStatusType, 1},
      {kQueryStatus, 2, kStatusType, 2},
      {kQueryStatus, 3, std::nullopt},
      {kQueryStatus, kNpc1, kStatusType, kNpc1},
      {kQueryStatus, kNpc2, std::nullopt},
      {kQueryStatus, 999, std::nullopt},
      {kQuerySkills, 1, kSkillsType},
      {kQuerySkills, 2, std::nullopt},
      {kQuerySkills, kNpc1, std::nullopt},
      {3, 1, std::nullopt},
      {7, 1, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::string what = "kind " + std::to_string(c.kind) + " for " + std::to_string(c.id);
    Send(1, BuildObjectQuery(c.kind, c.id));
    std::vector<Packet> answers = Packets(1);
    if (!c.answer) {
      EXPECT_TRUE(answers.empty()) << what;
      continue;
    }
    ASSERT_EQ(answers.size(), 1u) << what;
    ASSERT_EQ(answers[0].type, *c.answer) << what;
    if (*c.answer == kStatusType) {
      auto status = DecodeStatus(answers[0]);
      ASSERT_TRUE(status) << what;
      EXPECT_EQ(status->id, c.status_id) << what;
      EXPECT_EQ(status->own, c.id == 1) << what;
    } else {
      auto skills = DecodeSkills(answers[0]);
      ASSERT_TRUE(skills) << what;
      EXPECT_EQ((*skills)[Skill::kMagic], 550) << what;
      EXPECT_EQ((*skills)[Skill::kMelee], 70) << what;
    }
  }
}

// A request too short for its fields is ignored, and the connection goes on.
TEST_F(UseTest, ShortRequestsAreIgnored) {
  ASSERT_NO_FATAL_FAILURE(Start({{500, 500}, {501, 500}}, {{502, 500}}));
  struct Short {
    uint8_t type;
    uint16_t length;
  };
  for (Short c : {Short{kAttackType, 7}, Short{kDoubleClickType, 7}, Short{kSingleClickType, 7},
                  Short{kObjectQueryType, 8}, Short{kAdClickType, 11}}) {
    Send(1, BuildRaw(c.type, c.length));
    EXPECT_TRUE(Packets(1).empty()) << int{c.type};
  }
  EXPECT_EQ(PlayerRecord(1)->War(), 0);
  EXPECT_TRUE(ScriptLines().empty());
  EXPECT_TRUE(client(1).stream_error().empty());
}

}  // namespace
}  // namespace veyrune
