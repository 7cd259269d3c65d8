/*
 * Checks named properties on players, NPCs and items, and the server-wide GProps, from setting and
 * reading to erasing and a round trip through the world files. An entry is found by its exact
 * name, case included, and setting it again replaces the values without moving it. The set calls
 * take the cardinal before the integer, while a tcprop lists the integer first, so the last two
 * numbers look swapped between a call and its expectation.
 */
#include "rules/cprops.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "rules_world.h"
#include "support/temp_dir.h"
#include "world/global_lists.h"
#include "world/world_state.h"

namespace veyrune::rules {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class CPropsTest : public testing::RulesWorldTest {
 protected:
  // The global lists outlive a single fixture, so they are emptied on both sides to keep GProps
  // from leaking between tests.
  CPropsTest() { TheGlobalLists().Clear(); }
  ~CPropsTest() override { TheGlobalLists().Clear(); }

  // Reads the stored list directly, past the primitives, and so shows order and repeated names. A
  // type other than player or NPC is looked up as an item.
  static std::vector<tcprop> ListOf(uint32_t type, uint32_t index) {
    switch (type) {
      case OTPLAYER: return data().PlayerAt(index)->CProps();
      case OTNPC: return data().NpcAt(index)->CProps();
      default: return data().ItemAt(index)->CProps();
    }
  }
};

// One parameter of the suite. The text in what becomes part of the test's name, so it must be
// unique and made of letters, digits or underscores.
struct Holder {
  const char* what;
  uint32_t type;
};

class CPropsOfEachTypeTest : public CPropsTest, public ::testing::WithParamInterface<Holder> {
 protected:
  uint32_t Add() {
    switch (GetParam().type) {
      case OTPLAYER: return AddPlayer(10, 10);
      case OTNPC: return AddNpc(10, 10);
      default: return AddGroundItem(10, 10);
    }
  }
};

// Three sets leave two entries: the third call changes "gold" in its first place, and "Gold" is a
// name of its own. 4000000000 does not fit a signed 32-bit number, so it shows that the cardinal
// is kept unsigned.
TEST_P(CPropsOfEachTypeTest, SettingANameAgainOverwritesItsEntryInPlace) {
  const uint32_t type = GetParam().type;
  const uint32_t object = Add();
  PrimitiveSetCProp(type, object, "gold", "some", 7, -5);
  PrimitiveSetCProp(type, object, "Gold", "other case", 1, 1);
  PrimitiveSetCProp(type, object, "gold", "more", 4000000000u, -6);

  EXPECT_THAT(ListOf(type, object),
              ElementsAre(tcprop{"gold", "more", -6, 4000000000u}, tcprop{"Gold", "other case", 1, 1}));
  EXPECT_EQ(PrimitiveGetCPropStringValue(type, object, "gold"), "more");
  EXPECT_EQ(PrimitiveGetCPropIntegerValue(type, object, "gold"), -6);
  EXPECT_EQ(PrimitiveGetCPropCardinalValue(type, object, "gold"), 4000000000u);
  EXPECT_EQ(PrimitiveGetCPropStringValue(type, object, "Gold"), "other case");
  EXPECT_TRUE(PrimitiveCPropExists(type, object, "Gold"));
  EXPECT_FALSE(PrimitiveCPropExists(type, object, "GOLD"));
  // A missing name reads as an empty string or 0, the same as a stored empty value;
  // PrimitiveCPropExists tells the two apart.
  EXPECT_EQ(PrimitiveGetCPropStringValue(type, object, "GOLD"), "");
  EXPECT_EQ(PrimitiveGetCPropIntegerValue(type, object, "GOLD"), 0);
}

TEST_P(CPropsOfEachTypeTest, EraseTakesEveryEntryOfTheNameAndKeepsTheOrderOfTheRest) {
  const uint32_t type = GetParam().type;
  const uint32_t object = Add();
  // A world file may hold a name twice.
  const std::vector<tcprop> loaded = {{"a", "1", 1, 1}, {"x", "2", 2, 2}, {"b", "3", 3, 3}, {"x", "4", 4, 4}};
  // The list is stored directly because PrimitiveSetCProp would overwrite the first "x" instead of
  // adding a second.
  switch (type) {
    case OTPLAYER: data().PlayerAt(object)->SetCProps(loaded); break;
    case OTNPC: data().NpcAt(object)->SetCProps(loaded); break;
    default: data().ItemAt(object)->SetCProps(loaded); break;
  }
  PrimitiveEraseCProp(type, object, "nowhere");
  EXPECT_EQ(ListOf(type, object), loaded);

  // Removes the second and the fourth entry in one call, which leaves "a" before "b".
  PrimitiveEraseCProp(type, object, "x");
  EXPECT_THAT(ListOf(type, object), ElementsAre(tcprop{"a", "1", 1, 1}, tcprop{"b", "3", 3, 3}));
  EXPECT_FALSE(PrimitiveCPropExists(type, object, "x"));
}

INSTANTIATE_TEST_SUITE_P(Holders, CPropsOfEachTypeTest,
                         ::testing::Values(Holder{"Player", OTPLAYER}, Holder{"Npc", OTNPC}, Holder{"Item", OTITEM}),
                         [](const ::testing::TestParamInfo<Holder>& info) { return info.param.what; });

TEST_F(CPropsTest, NothingIsKeptForAnEmptyNameAnotherTypeADeletedObjectOrAnInactiveServer) {
  const uint32_t npc = AddNpc(10, 10);
  PrimitiveSetCProp(OTNPC, npc, "", "empty name", 1, 1);
  PrimitiveSetCProp(OTNONE, npc, "n", "no type", 1, 1);
  PrimitiveSetCProp(5, npc, "n", "type 5", 1, 1);
  // The index after the last NPC names nobody, so the call must not fall back on a neighbour.
  PrimitiveSetCProp(OTNPC, npc + 1, "n", "no such NPC", 1, 1);
  EXPECT_THAT(ListOf(OTNPC, npc), IsEmpty());

  // A real entry is needed for the rest: with nothing stored, the empty answers below would prove
  // little.
  PrimitiveSetCProp(OTNPC, npc, "n", "kept", 1, 1);
  EXPECT_EQ(PrimitiveGetCPropStringValue(OTNONE, npc, "n"), "");
  EXPECT_FALSE(PrimitiveCPropExists(OTNPC, npc + 1, "n"));

  SetActive(false);
  PrimitiveSetCProp(OTNPC, npc, "m", "while inactive", 1, 1);
  EXPECT_EQ(PrimitiveGetCPropStringValue(OTNPC, npc, "n"), "");
  EXPECT_FALSE(PrimitiveCPropExists(OTNPC, npc, "n"));
  PrimitiveEraseCProp(OTNPC, npc, "n");
  SetActive(true);
  // Neither the set nor the erase made while inactive took effect.
  EXPECT_THAT(ListOf(OTNPC, npc), ElementsAre(tcprop{"n", "kept", 1, 1}));
}

TEST_F(CPropsTest, GPropsFollowTheSameRules) {
  SetGProp("season", "winter", 3, -5);
  SetGProp("Season", "other case", 0, 0);
  SetGProp("season", "spring", 4, -4);
  SetGProp("", "empty name", 1, 1);
  // The second set of "season" replaced 3 and -5 with 4 and -4 in place, and the empty name was
  // dropped.
  EXPECT_THAT(TheGlobalLists().gprops.Snapshot(),
              ElementsAre(tcprop{"season", "spring", -4, 4}, tcprop{"Season", "other case", 0, 0}));
  EXPECT_EQ(GetGPropStringValue("season"), "spring");
  EXPECT_EQ(GetGPropIntegerValue("season"), -4);
  EXPECT_EQ(GetGPropCardinalValue("season"), 4u);
  EXPECT_EQ(GetGPropStringValue("missing"), "");
  EXPECT_FALSE(GPropExists("missing"));
  EXPECT_FALSE(GPropExists("SEASON"));

  EraseGProp("season");
  EXPECT_THAT(TheGlobalLists().gprops.Snapshot(), ElementsAre(tcprop{"Season", "other case", 0, 0}));

  // The reads, the set and the erase are all ignored now, so "Season" must still be there once the
  // server is active again.
  SetActive(false);
  SetGProp("n", "while inactive", 1, 1);
  EXPECT_FALSE(GPropExists("Season"));
  EraseGProp("Season");
  SetActive(true);
  EXPECT_TRUE(GPropExists("Season"));
  EXPECT_FALSE(GPropExists("n"));
}

// Texts a player typed are commonly stored as properties: nothing in them
// may change what the world files say.
TEST_F(CPropsTest, NamesAndValuesOfEveryKindReadBackByteForByteAfterASaveAndALoad) {
  const std::vector<std::string> texts = {
      "plain",
      "  blanks around  ",
      "key=value; comment",
      "line\r\n[Player 1]\r\nName=intruder",
      "lone\nfeed\rand return",
      "\\:looks encoded\\n",
      "=",
      ";",
      "[GProp count]",
      "trailing backslash\\",
  };
  const uint32_t player = AddPlayer(10, 10, 0, false);
  const uint32_t npc = AddNpc(11, 10);
  const uint32_t item = AddGroundItem(12, 10);
  for (size_t i = 0; i < texts.size(); ++i) {
    // The counter keeps the names apart, and the text in the name puts names through the same test
    // as values.
    const std::string name = "n" + std::to_string(i) + texts[i];
    // Runs from -3 to 6 over the ten texts. Cast to the cardinal, -3 wraps to 4294967293, so both
    // signs and the top of the unsigned range are saved.
    const auto number = static_cast<int32_t>(i) - 3;
    PrimitiveSetCProp(OTPLAYER, player, name, texts[i], static_cast<uint32_t>(number), number);
    PrimitiveSetCProp(OTNPC, npc, name, texts[i], 1, 2);
    PrimitiveSetCProp(OTITEM, item, name, texts[i], 3, 4);
    SetGProp(name, texts[i], 5, number);
  }

  veyrune::testing::TempDir home;
  std::filesystem::create_directories(home.path() / "data");
  WorldStateOptions quiet{.log_pause = 0, .password_iterations = 1};
  ASSERT_TRUE(WriteWorldStateFiles(TheWorld(), TheGlobalLists(), home.path(), quiet));
  // The files are loaded into a fresh world and fresh lists, so equal values must have come from
  // disk and not from memory.
  World loaded;
  loaded.Create();
  GlobalLists lists;
  ASSERT_TRUE(LoadWorldState(loaded, lists, home.path(), quiet));

  EXPECT_EQ(loaded.data.PlayerAt(player)->CProps(), ListOf(OTPLAYER, player));
  EXPECT_EQ(loaded.data.NpcAt(npc)->CProps(), ListOf(OTNPC, npc));
  EXPECT_EQ(loaded.data.ItemAt(item)->CProps(), ListOf(OTITEM, item));
  EXPECT_EQ(lists.gprops.Snapshot(), TheGlobalLists().gprops.Snapshot());
  // A text that broke out of its line could pass for a heading such as [Player 1]; the counts here
  // show that no player or property was added or lost.
  EXPECT_EQ(loaded.data.ListPlayers().size(), 1u);
  EXPECT_EQ(lists.gprops.Snapshot().size(), texts.size());
}

}  // namespace
}  // namespace veyrune::rules
