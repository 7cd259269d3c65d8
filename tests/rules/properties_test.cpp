/*
 * Checks that the Primitive getters and setters reach the right field of a character or item,
 * refuse mismatched types, indexes and flags, and tell a watching client what changed. The fixture
 * builds a player, an NPC and an item side by side. Tests write through the setters and read back
 * through getters or straight from the records. Where packets matter, a ViewerConnection is
 * attached to the player before the write, because what it reads is what arrived since it was
 * attached. Two parameter tables drive the bulk of it: one row per changed field, and one row per
 * flag byte.
 */
#include "rules/properties.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "protocol/packets.h"
#include "protocol/view.h"
#include "rules_world.h"
#include "viewer_connection.h"

namespace veyrune::rules {
namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// A watcher next to an NPC and a ground item he has been shown.
class PropertiesTest : public testing::RulesWorldTest {
 protected:
  // Runs after the members declared below have created the three objects, so their indexes are
  // valid here. Both known lists are filled by hand because placing an object in the grid does not
  // by itself record that the watcher has been shown it.
  PropertiesTest() {
    protocol::KnownListAdd(protocol::KnownList::kNpcs, watcher, npc);
    protocol::KnownListAdd(protocol::KnownList::kItems, watcher, item);
    // The weapon and armour fields are readable and writable only while their flag is exactly 1,
    // so the WeaponSpeed, WeaponDamage and ArmorStrength rows would read 0 without these two
    // lines.
    data().ItemAt(item)->SetWeapon(1);
    data().ItemAt(item)->SetArmor(1);
  }

  // Reduces each packet to its second byte, the type: {0xFE, 0x45, 0x00, 0x04} gives 0x45.
  // Indexing is in range because the client's reader returns at least the four header bytes.
  static std::vector<uint8_t> TypesOf(const std::vector<std::vector<uint8_t>>& packets) {
    std::vector<uint8_t> types;
    for (const auto& packet : packets) types.push_back(packet[1]);
    return types;
  }

  // Initialised in declaration order, after the base class has created the empty world and before
  // the constructor body runs. Each holds an index into its own list, not an object ID.
  const uint32_t watcher = AddPlayer(50, 50);
  const uint32_t npc = AddNpc(51, 50);
  const uint32_t item = AddGroundItem(52, 50);
};

// One row of the table: a write, the read that must show it, and what the watcher hears. Both
// functions receive both indexes and ignore the one they do not need, so NPC and item rows share
// one shape.
struct Change {
  // Becomes the suffix of the test's name, so it must be unique in the table and hold nothing but
  // letters, digits and underscores.
  const char* what;
  std::function<void(uint32_t npc, uint32_t item)> set;
  std::function<uint32_t(uint32_t npc, uint32_t item)> read;
  // Results are widened to 32 bits so that one comparison serves every row; a text is compared by
  // its length, so "Rowan" is expected as 5.
  uint32_t expected;
  std::vector<uint8_t> packets;  // the types the watcher receives, in order
};

// For changes to what a character's status shows, such as name, strength or level: one status
// packet and no redraw.
const std::vector<uint8_t> kStatus = {protocol::kStatusType};
// A ground item whose graphic changes is drawn again in place, with no removal first.
const std::vector<uint8_t> kRefresh = {protocol::kDrawObjectType};
// A known character is drawn, its equipment sent only to those new to it, and
// drawn again.
const std::vector<uint8_t> kCharacterRefresh = {protocol::kDrawObjectType, protocol::kDrawObjectType};
// Colour and lighting differ from the graphic: the item is taken away first and then drawn, and
// the order matters to the comparison.
const std::vector<uint8_t> kRemoveRefresh = {protocol::kRemoveObjectType, protocol::kDrawObjectType};
// For fields whose change sends the watcher nothing, such as weight, skills and weapon values.
const std::vector<uint8_t> kNone = {};

// Joins the fixture to the table, so each row runs in a freshly built world and no row sees
// another's writes.
class PropertyChangesTest : public PropertiesTest, public ::testing::WithParamInterface<Change> {};

// The client is connected before the write so that its packets are caught. The comparison covers
// order and count, so one packet too many fails a row just as a missing one does, and an empty
// list is proved by the marker arriving first.
TEST_P(PropertyChangesTest, EachSetterStoresItsFieldAndTellsTheWatchersWhatTheyMustRedraw) {
  const Change& change = GetParam();
  testing::ViewerConnection client(watcher);
  change.set(npc, item);
  EXPECT_EQ(change.read(npc, item), change.expected);
  EXPECT_THAT(TypesOf(client.PacketsSoFar()), ElementsAreArray(change.packets));
}

// Turns a text into its length so that a text getter fits the numeric result of a row.
uint32_t Text(const std::string& text) { return static_cast<uint32_t>(text.size()); }

// The braces in uint32_t{...} reject a narrowing conversion, so a getter whose result type might
// not fit would stop the build. The experience value, 4000000000, is above 2147483647 and would
// come back wrong if it passed through a signed 32-bit field.
INSTANTIATE_TEST_SUITE_P(
    Fields, PropertyChangesTest,
    ::testing::Values(
        Change{"Sex", [](auto n, auto) { PrimitiveSetSex(OTNPC, n, 1); },
               [](auto n, auto) { return static_cast<uint32_t>(PrimitiveGetSex(OTNPC, n)); }, 1, kStatus},
        Change{"Name", [](auto n, auto) { PrimitiveSetName(OTNPC, n, "Rowan"); },
               [](auto n, auto) { return Text(PrimitiveGetName(OTNPC, n)); }, 5, kStatus},
        Change{"Strength", [](auto n, auto) { PrimitiveSetStrength(OTNPC, n, 77); },
               [](auto n, auto) { return uint32_t{PrimitiveGetStrength(OTNPC, n)}; }, 77, kStatus},
        Change{"Dexterity", [](auto n, auto) { PrimitiveSetDexterity(OTNPC, n, 78); },
               [](auto n, auto) { return uint32_t{PrimitiveGetDexterity(OTNPC, n)}; }, 78, kStatus},
        Change{"Intelligence", [](auto n, auto) { PrimitiveSetIntelligence(OTNPC, n, 79); },
               [](auto n, auto) { return uint32_t{PrimitiveGetIntelligence(OTNPC, n)}; }, 79, kStatus},
        Change{"Experience", [](auto n, auto) { PrimitiveSetExperience(OTNPC, n, 4000000000u); },
               [](auto n, auto) { return PrimitiveGetExperience(OTNPC, n); }, 4000000000u, kStatus},
        Change{"Level", [](auto n, auto) { PrimitiveSetLevel(OTNPC, n, 200); },
               [](auto n, auto) { return PrimitiveGetLevel(OTNPC, n); }, 200, kStatus},
        Change{"Skill", [](auto n, auto) { PrimitiveSetSkill(OTNPC, n, 3, 42); },
               [](auto n, auto) { return uint32_t{PrimitiveGetSkill(OTNPC, n, 3)}; }, 42, kNone},
        Change{"NpcGraphic", [](auto n, auto) { PrimitiveSetGraphic(OTNPC, n, 0x190); },
               [](auto n, auto) { return uint32_t{PrimitiveGetGraphic(OTNPC, n)}; }, 0x190, kCharacterRefresh},
        Change{"ItemGraphic", [](auto, auto i) { PrimitiveSetGraphic(OTITEM, i, 0x0EED); },
               [](auto, auto i) { return uint32_t{PrimitiveGetGraphic(OTITEM, i)}; }, 0x0EED, kRefresh},
        Change{"Color", [](auto, auto i) { PrimitiveSetColor(i, 0x0481); },
               [](auto, auto i) { return uint32_t{PrimitiveGetColor(i)}; }, 0x0481, kRemoveRefresh},
        Change{"Lighting", [](auto, auto i) { PrimitiveSetItemLighting(i, 9); },
               [](auto, auto i) { return uint32_t{PrimitiveGetItemLighting(i)}; }, 9, kRemoveRefresh},
        Change{"Weight", [](auto, auto i) { PrimitiveSetWeight(i, 500); },
               [](auto, auto i) { return uint32_t{PrimitiveGetWeight(i)}; }, 500, kNone},
        Change{"Unmoveable", [](auto, auto i) { PrimitiveSetUnmoveable(i); },
               [](auto, auto i) { return uint32_t{PrimitiveIsMoveable(i)}; }, 0, kNone},
        Change{"Moveable", [](auto, auto i) { PrimitiveSetMoveable(i); },
               [](auto, auto i) { return uint32_t{PrimitiveIsMoveable(i)}; }, 1, kNone},
        Change{"WeaponSpeed", [](auto, auto i) { PrimitiveSetWeaponSpeed(i, 12); },
               [](auto, auto i) { return uint32_t{PrimitiveGetWeaponSpeed(i)}; }, 12, kNone},
        Change{"WeaponDamage", [](auto, auto i) { PrimitiveSetWeaponDamage(i, 13); },
               [](auto, auto i) { return uint32_t{PrimitiveGetWeaponDamage(i)}; }, 13, kNone},
        Change{"ArmorStrength", [](auto, auto i) { PrimitiveSetArmorStrength(i, 14); },
               [](auto, auto i) { return uint32_t{PrimitiveGetArmorStrength(i)}; }, 14, kNone}),
    [](const ::testing::TestParamInfo<Change>& info) { return info.param.what; });

// Here the changed character is the connected player himself. The expected packet is built from
// his record after the write, so it carries the new strength of 90.
TEST_F(PropertiesTest, AChangeOfAPlayersStatusReachesHisOwnClientAsHisFullStatus) {
  testing::ViewerConnection client(watcher);
  PrimitiveSetStrength(OTPLAYER, watcher, 90);
  const std::vector<std::vector<uint8_t>> packets = client.PacketsSoFar();
  // Stops the test here on a wrong count, since the lines below index the first packet.
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0], protocol::OwnStatusPacket(*data().PlayerAt(watcher)));
  EXPECT_EQ(packets[0].size(), protocol::kOwnStatusLength);
}

// All three setters run before the first getter, so a text written into another's field would show
// up as a wrong value in one of the reads.
TEST_F(PropertiesTest, TheProfileTextsOfAPlayerAreKeptApartAndTellNobody) {
  testing::ViewerConnection client(watcher);
  // The real name is written on the record and read through the getter, then written through the
  // setter and read from the record, so each direction is checked on its own.
  data().PlayerAt(watcher)->SetRealName("Jo Doe");
  PrimitiveSetPlayerHomepage(watcher, "http://example.org/jo");
  PrimitiveSetPlayerEMailAddress(watcher, "jo@example.org");
  PrimitiveSetPlayerPCInfo(watcher, "two cores");
  EXPECT_EQ(PrimitiveGetPlayerHomepage(watcher), "http://example.org/jo");
  EXPECT_EQ(PrimitiveGetPlayerRealName(watcher), "Jo Doe");
  EXPECT_EQ(PrimitiveGetPlayerEMailAddress(watcher), "jo@example.org");
  EXPECT_EQ(PrimitiveGetPlayerPCInfo(watcher), "two cores");
  PrimitiveSetPlayerRealName(watcher, "Jo Roe");
  EXPECT_EQ(data().PlayerAt(watcher)->RealName(), "Jo Roe");
  EXPECT_THAT(client.PacketsSoFar(), IsEmpty());
}

// Covers a type that lacks the field, a type that does not match the object, an index with no
// object behind it, and a server that is not active. Reads give "" or 0 and writes leave the
// record alone.
TEST_F(PropertiesTest, FieldsOfAnotherTypeReadEmptyAndTakeNoWrite) {
  data().ItemAt(item)->SetScriptName("door");
  data().NpcAt(npc)->SetName("Guard");
  data().NpcAt(npc)->SetStrength(50);
  data().PlayerAt(watcher)->SetWar(1);

  EXPECT_EQ(PrimitiveGetName(OTITEM, item), "");
  EXPECT_EQ(PrimitiveGetScriptName(OTPLAYER, watcher), "");
  EXPECT_EQ(PrimitiveGetScriptName(OTITEM, item), "door");
  EXPECT_EQ(PrimitiveGetGraphic(OTNONE, npc), 0u);
  EXPECT_EQ(PrimitiveGetStrength(OTITEM, npc), 0u);
  // Far past the single NPC in this world, so no record exists and the answer is 0.
  EXPECT_EQ(PrimitiveGetNPCType(watcher + 100), 0u);

  // Connected after the setup, so anything it receives would come from the refused writes that
  // follow.
  testing::ViewerConnection client(watcher);
  PrimitiveSetName(OTITEM, npc, "Not an item");
  PrimitiveSetStrength(5, npc, 1);
  PrimitiveSetGraphic(OTNONE, npc, 7);
  EXPECT_EQ(data().NpcAt(npc)->Name(), "Guard");
  EXPECT_EQ(data().NpcAt(npc)->Strength(), 50u);
  EXPECT_THAT(client.PacketsSoFar(), IsEmpty());

  // The same calls with a correct type are refused too while the server is inactive. The checks
  // after SetActive(true) show that strength is still 50 and the war flag still set, so the
  // earlier answers came from the state of the server and not from lost data.
  SetActive(false);
  EXPECT_EQ(PrimitiveGetName(OTNPC, npc), "");
  EXPECT_FALSE(PrimitiveIsAtWar(watcher));
  PrimitiveSetStrength(OTNPC, npc, 1);
  SetActive(true);
  EXPECT_EQ(data().NpcAt(npc)->Strength(), 50u);
  EXPECT_TRUE(PrimitiveIsAtWar(watcher));
}

TEST_F(PropertiesTest, SkillsAreNumberedZeroToNineAndNoOtherNumberReachesAField) {
  // Gives each skill its own value, 10 plus its number, so that a swapped pair would be noticed.
  for (int32_t skill = 0; skill < kSkillCount; ++skill) {
    PrimitiveSetSkill(OTNPC, npc, skill, static_cast<uint8_t>(10 + skill));
  }
  // Reads the fields by name, in the order of the skill numbers: skill 0 is MagicDefense with 10,
  // skill 9 is RangedWeapons with 19.
  const tnpc& n = *data().NpcAt(npc);
  EXPECT_EQ(std::vector<uint32_t>({n.MagicDefense(), n.BattleDefense(), n.Stealing(), n.Hiding(), n.FirstAid(),
                                   n.DetectTrap(), n.Peek(), n.Magic(), n.Melee(), n.RangedWeapons()}),
            std::vector<uint32_t>({10, 11, 12, 13, 14, 15, 16, 17, 18, 19}));
  // The numbers just outside either end must be dropped without touching a field; strength and
  // level are checked as still 0 afterwards.
  PrimitiveSetSkill(OTNPC, npc, 10, 99);
  PrimitiveSetSkill(OTNPC, npc, -1, 99);
  EXPECT_EQ(PrimitiveGetSkill(OTNPC, npc, 10), 0u);
  EXPECT_EQ(PrimitiveGetSkill(OTNPC, npc, -1), 0u);
  EXPECT_EQ(n.Strength(), 0u);
  EXPECT_EQ(n.Level(), 0u);
  // The last valid number still reads its own 19, not the 99 that was offered for skill 10.
  EXPECT_EQ(PrimitiveGetSkill(OTNPC, npc, 9), 19u);
}

// Flags read true only when they are exactly 1, and the weapon and armour
// fields belong to items whose flag is set that way.
struct FlagCase {
  const char* what;
  // The raw byte stored in the records, which can hold more than 0 and 1.
  uint8_t flag;
  // Whether the flag counts as set, and so also whether the fields behind it can be reached.
  bool reads;
};

class FlagTest : public PropertiesTest, public ::testing::WithParamInterface<FlagCase> {};

// Puts one byte into every flag, then checks the flag getters, the guarded getters and the guarded
// setters. With 2 the weapon speed reads 0 and stays 5 after an attempt to set 50; with 1 it reads
// 5 and becomes 50.
TEST_P(FlagTest, FlagsAndTheFieldsTheyGuard) {
  const FlagCase& c = GetParam();
  titem& i = *data().ItemAt(item);
  i.SetWeapon(c.flag);
  i.SetArmor(c.flag);
  i.SetMoveable(c.flag);
  // Written straight to the record, which bypasses the guard, so there is a nonzero value to hide
  // when the flag is not 1.
  i.SetWeaponSpeed(5);
  i.SetWeaponDamage(6);
  i.SetArmorStrength(7);
  data().PlayerAt(watcher)->SetWar(c.flag);
  data().PlayerAt(watcher)->SetCriminal(c.flag);
  data().NpcAt(npc)->SetCriminal(c.flag);

  EXPECT_EQ(PrimitiveIsWeapon(item), c.reads);
  EXPECT_EQ(PrimitiveIsArmor(item), c.reads);
  EXPECT_EQ(PrimitiveIsMoveable(item), c.reads);
  EXPECT_EQ(PrimitiveIsAtWar(watcher), c.reads);
  EXPECT_EQ(PrimitiveIsCriminal(OTPLAYER, watcher), c.reads);
  EXPECT_EQ(PrimitiveIsCriminal(OTNPC, npc), c.reads);
  EXPECT_EQ(PrimitiveGetWeaponSpeed(item), c.reads ? 5u : 0u);
  EXPECT_EQ(PrimitiveGetWeaponDamage(item), c.reads ? 6u : 0u);
  EXPECT_EQ(PrimitiveGetArmorStrength(item), c.reads ? 7u : 0u);

  PrimitiveSetWeaponSpeed(item, 50);
  PrimitiveSetWeaponDamage(item, 60);
  PrimitiveSetArmorStrength(item, 70);
  // Read from the record because the getter would give 0 for an unset flag and could not tell a
  // refused write from a stored one.
  EXPECT_EQ(i.WeaponSpeed(), c.reads ? 50u : 5u);
  EXPECT_EQ(i.WeaponDamage(), c.reads ? 60u : 6u);
  EXPECT_EQ(i.ArmorStrength(), c.reads ? 70u : 7u);
}

// Two and 0xFF are here to show that being nonzero is not enough.
INSTANTIATE_TEST_SUITE_P(Values, FlagTest,
                         ::testing::Values(FlagCase{"Zero", 0, false}, FlagCase{"One", 1, true},
                                           FlagCase{"Two", 2, false}, FlagCase{"All", 0xFF, false}),
                         [](const ::testing::TestParamInfo<FlagCase>& info) { return info.param.what; });

TEST_F(PropertiesTest, OnlinePlayersAndTheTypesOfNpcsAndItems) {
  const uint32_t offline = AddPlayer(60, 60, 0, false);
  // Both values are above the signed 32-bit range and differ from each other, so neither
  // truncation nor a mix-up of the two getters can pass.
  data().NpcAt(npc)->SetNpcType(4000000001u);
  data().ItemAt(item)->SetItemType(4000000002u);
  EXPECT_TRUE(PrimitiveIsOnline(watcher));
  EXPECT_FALSE(PrimitiveIsOnline(offline));
  EXPECT_EQ(PrimitiveGetNPCType(npc), 4000000001u);
  EXPECT_EQ(PrimitiveGetItemType(item), 4000000002u);
  EXPECT_EQ(PrimitiveGetItemType(npc + 50), 0u);
}

}  // namespace
}  // namespace veyrune::rules
