/*
 * Creates, deletes, splits and moves world objects through the rules functions and checks what
 * each call leaves behind. A fixture writes small item and NPC type lists and two printing
 * scripts, loads them, and lets each test call one rule. The result is then read back from three
 * sides: the records with their ID maps, the grid cells, and the packets and script lines that
 * came out. Packet and line buffers are shared by a whole test and emptied by reading, so a test
 * drains them before the step it wants to judge. Objects are named by index in calls and script
 * lines, but by ID in packets and in the links between holder and held item.
 */
#include "rules/creation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "protocol/connection.h"
#include "protocol/packets.h"
#include "protocol/view.h"
#include "rules/lookup.h"
#include "rules/movement.h"
#include "scripted_world.h"
#include "script/script_host.h"
#include "script/script_shard.h"
#include "viewer_connection.h"
#include "world/type_definitions.h"

namespace veyrune::rules {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using protocol::Packet;

// Item types: 10 a chest holding a pouch (two gems) and a gem; 13 a crate
// whose list names an unknown type in the middle; 15 and 16 two boxes whose
// lists name each other; 14 an invisible item; 20 and 21 a sword and an
// invisible tunic. NPC types: 1 a guard wearing the sword and the tunic, 2
// a hidden shade wearing a sword, 3 a recruit whose list names an unknown
// type in the middle, 4 a rat wearing nothing.
constexpr const char* kItemTypes =
    "[Item 10]\r\nGraphic=3650\r\nGump=73\r\nContainer=1\r\nColor=33\r\nWeight=10\r\nLighting=2\r\n"
    "Default insert position X=40\r\nDefault insert position Y=50\r\nMoveable=0\r\nWalkable=8\r\n"
    "Script name=probe\r\nContained item type count=2\r\nContained item type 0=11\r\nContained item type 1=12\r\n"
    "CProp count=2\r\nCProp 0 name=lock\r\nCProp 0 string value=iron\r\nCProp 0 integer value=-5\r\n"
    "CProp 0 cardinal value=7\r\nCProp 1 name=trap\r\n"
    "[Item 11]\r\nGraphic=3702\r\nContainer=1\r\nScript name=probe\r\n"
    "Contained item type count=2\r\nContained item type 0=12\r\nContained item type 1=12\r\n"
    "[Item 12]\r\nGraphic=3859\r\nStackable=1\r\nAmount=5\r\nScript name=probe\r\n"
    "[Item 13]\r\nGraphic=3645\r\nContainer=1\r\nContained item type count=3\r\nContained item type 0=12\r\n"
    "Contained item type 1=999\r\nContained item type 2=11\r\n"
    "[Item 14]\r\nGraphic=4000\r\nInvisible=1\r\n"
    "[Item 15]\r\nGraphic=3646\r\nContainer=1\r\nContained item type count=1\r\nContained item type 0=16\r\n"
    "[Item 16]\r\nGraphic=3647\r\nContainer=1\r\nContained item type count=2\r\nContained item type 0=15\r\n"
    "Contained item type 1=12\r\n"
    "[Item 20]\r\nGraphic=3937\r\nWeapon=1\r\nWeapon speed=30\r\nWeapon damage=12\r\nScript name=probe\r\n"
    "[Item 21]\r\nGraphic=5055\r\nArmor=1\r\nArmor strength=20\r\nInvisible=1\r\n";

// The guard's six stats all differ and its ten skills run from 1 to 10, so a creation that crossed
// two of these fields would fail the comparison. The rat and the recruit name no script, so making
// them prints no line.
constexpr const char* kNpcTypes =
    "[NPC 1]\r\nName=Guard\r\nScript name=guard\r\nGraphic=400\r\nSex=1\r\nStrength=80\r\nDexterity=60\r\n"
    "Intelligence=40\r\nHits=79\r\nMana=39\r\nFatigue=59\r\nMagic Defense=1\r\nBattle Defense=2\r\nStealing=3\r\n"
    "Hiding=4\r\nFirst Aid=5\r\nDetect Trap=6\r\nPeek=7\r\nMagic=8\r\nMelee=9\r\nRanged Weapons=10\r\nLevel=3\r\n"
    "Facing=2\r\nWar=1\r\nCriminal=1\r\nExperience=1234\r\n"
    "Equipped item type count=2\r\nEquipped item type 0=20\r\nEquipped item type 1=21\r\n"
    "CProp count=1\r\nCProp 0 name=post\r\nCProp 0 string value=gate\r\n"
    "[NPC 2]\r\nName=Shade\r\nScript name=guard\r\nHidden=1\r\nEquipped item type count=1\r\n"
    "Equipped item type 0=20\r\n"
    "[NPC 3]\r\nName=Recruit\r\nEquipped item type count=3\r\nEquipped item type 0=20\r\n"
    "Equipped item type 1=999\r\nEquipped item type 2=21\r\n"
    "[NPC 4]\r\nName=Rat\r\nGraphic=238\r\n";

// Packets as a client reads them: a send of two packets at once (the
// appearance-refresh pair) arrives as two.
std::vector<Packet> Received(std::initializer_list<Packet> sends) {
  // Splits by the length each packet carries, so a test can compare packet by packet no matter how
  // they were grouped when sent.
  std::vector<Packet> packets;
  for (const Packet& send : sends) {
    // Four bytes must be left before the length in bytes 2 and 3 may be read. An empty send adds
    // nothing.
    for (size_t at = 0; at + 4 <= send.size();) {
      // High byte first: bytes 1 and 44 give 256 + 44 = 300. The length counts the whole packet
      // with its first four bytes, which is what moves the loop on to the next packet.
      const size_t length = (size_t{send[at + 2]} << 8) | send[at + 3];
      packets.emplace_back(send.begin() + static_cast<std::ptrdiff_t>(at),
                           send.begin() + static_cast<std::ptrdiff_t>(at + length));
      at += length;
    }
  }
  return packets;
}

// Fixture for the whole suite. Its helpers turn objects into short strings, which compare a whole
// tree at once, and build the packets a client is expected to get.
class CreationTest : public testing::ScriptedWorldTest {
 protected:
  // The files must be written before Load and CompileScripts, which read them from the shard's
  // home directory. Both results are checked here, since later failures would otherwise look like
  // faults in creation.
  CreationTest() {
    shard_.Write("types/items.ini", kItemTypes);
    shard_.Write("types/npcs.ini", kNpcTypes);
    shard_.Write("scripts/global.pas", "");
    shard_.Write("scripts/npc/guard.pas", PrintingScript("guard"));
    shard_.Write("scripts/item/probe.pas", PrintingScript("probe"));
    EXPECT_TRUE(TheTypeDefinitions().Load(shard_.home()));
    EXPECT_TRUE(host().CompileScripts(shard_.home()));
    ScriptLines();  // the loading and compiling lines
  }
  // Script runs started by a test are waited for before the host stops them, and the type
  // definitions are emptied only after that, so no run is still going when they disappear.
  ~CreationTest() override {
    WaitForRuns();
    host().StopRunsAndErase(nullptr);
    TheTypeDefinitions().Clear();
  }

  // Takes the index of an existing item, as the record is used unchecked. Tests that need the ID
  // after a deletion must therefore fetch it beforehand.
  static uint32_t ItemId(uint32_t item) { return data().ItemAt(item)->ID(); }
  // The way back from ID to index. An ID that no item has gives 0, the index that stands for no
  // object.
  static uint32_t ItemIndex(uint32_t id) { return data().ItemIdMap().Find(id).value_or(0); }

  // An item and what it holds as item types: "10[11[12,12],12]".
  static std::string Describe(uint32_t item) {
    // Calls itself for each content, so the string shows depth and order together. A container
    // always gets brackets, so an empty pouch reads "11[]" while a gem reads "12".
    std::shared_ptr<titem> record = data().ItemAt(item);
    std::string text = std::to_string(record->ItemType());
    if (record->Container() != 1) return text;
    text += "[";
    const std::vector<uint32_t> contents = record->ContainedItems();
    for (size_t i = 0; i < contents.size(); ++i) {
      const uint32_t content = ItemIndex(contents[i]);
      // Containment is stored on both sides: the container lists the ID of the content and the
      // content names the ID of its container. Each step down checks that the two agree.
      EXPECT_EQ(data().ItemAt(content)->Contained(), record->ID());
      if (i != 0) text += ",";
      text += Describe(content);
    }
    return text + "]";
  }
  // What an NPC wears, as item types: "[20,21]".
  static std::string DescribeWorn(uint32_t npc) {
    std::string text = "[";
    const std::vector<uint32_t> worn = data().NpcAt(npc)->EquippedItems();
    for (size_t i = 0; i < worn.size(); ++i) {
      const uint32_t item = ItemIndex(worn[i]);
      // The same two-sided rule holds for worn items: the NPC lists the item's ID and the item's
      // Equipped names the NPC's ID.
      EXPECT_EQ(data().ItemAt(item)->Equipped(), data().NpcAt(npc)->ID());
      if (i != 0) text += ",";
      text += Describe(item);
    }
    return text + "]";
  }
  // Nested items lie in no grid cell: only ground objects are listed there.
  static size_t GroundItemCount() { return grids().items.EntryCount(); }

  // Builds the packet from the object as it is at the time of the call, so it must be called while
  // the object exists and after any change the client should have seen. Types other than NPC and
  // player are read as items.
  static Packet Draw(uint8_t type, uint32_t index) {
    if (type == OTNPC) return protocol::DrawObjectPacket(*data().NpcAt(index));
    if (type == OTPLAYER) return protocol::DrawObjectPacket(*data().PlayerAt(index));
    return protocol::DrawObjectPacket(*data().ItemAt(index));
  }
  // Needs only the type and ID, not the record, so it can still be built when the object is gone.
  static Packet Remove(uint8_t type, uint32_t id) { return protocol::RemoveObjectPacket(protocol::WireId(type, id)); }
  static Packet Equip(uint32_t item, uint32_t holder_id) {
    return protocol::EquipPacket(*data().ItemAt(item), holder_id);
  }
  // This is one send holding two packets. Pass it through Received before comparing it with what a
  // client read.
  static Packet Pair(uint32_t character_id) { return protocol::AppearanceRefreshPair(character_id); }

};

// --- Creation ----------------------------------------------------------------------

TEST_F(CreationTest, AnItemComesWithItsContentsAndCPropsAndOnlyItIsDrawn) {
  const uint32_t watcher = AddPlayer(105, 98);
  // Nested items never lie at 0, 0: a client standing there sees nothing.
  const uint32_t at_origin = AddPlayer(2, 2);
  // Both clients are attached before the creation, so that its packets reach them.
  testing::ViewerConnection watcher_client(watcher);
  testing::ViewerConnection origin_client(at_origin);

  const uint32_t chest = PrimitiveCreateObject(OTITEM, 10, 100, 101, -7);
  ASSERT_NE(chest, 0u);
  // Type 10 lists 11 and 12, and type 11 lists 12 twice, which gives a tree of five items from one
  // call.
  EXPECT_EQ(Describe(chest), "10[11[12,12],12]");
  std::shared_ptr<titem> record = data().ItemAt(chest);
  EXPECT_EQ(record->ItemType(), 10u);
  EXPECT_THAT((std::vector<int>{record->X(), record->Y(), record->Z()}), ElementsAre(100, 101, -7));
  EXPECT_THAT((std::vector<int>{record->Graphic(), record->Gump(), record->Color(), record->Weight(),
                                record->Lighting(), record->DefaultInsertPositionX(),
                                record->DefaultInsertPositionY(), record->Moveable(), record->Walkable()}),
              ElementsAre(3650, 73, 33, 10, 2, 40, 50, 0, 8));
  EXPECT_EQ(record->ScriptName(), "probe");
  // The second property has only a name in the type entry; its missing string and numbers come out
  // as an empty string and zeros.
  EXPECT_THAT(record->CProps(), ElementsAre(tcprop{"lock", "iron", -5, 7}, tcprop{"trap", "", 0, 0}));
  EXPECT_EQ(record->BeingDragged(), 0u);

  // The chest is made first, then its contents depth first, each with the
  // next index and ID.
  const uint32_t pouch = ItemIndex(record->ContainedItemsAt(0));
  EXPECT_EQ(pouch, chest + 1);
  EXPECT_EQ(ItemId(pouch), ItemId(chest) + 1);
  // The pouch's two gems take chest + 2 and chest + 3 before the chest's own second content is
  // made, so that one is chest + 4.
  EXPECT_EQ(ItemIndex(record->ContainedItemsAt(1)), chest + 4);
  std::shared_ptr<titem> gem = data().ItemAt(chest + 2);
  // A nested item's coordinates are 0, 0, 0 although the chest lies at 100, 101, -7. It is listed
  // in no grid cell, so these zeros must not be taken for a place in the world.
  EXPECT_THAT((std::vector<int>{gem->Amount(), gem->Stackable(), gem->X(), gem->Y(), gem->Z()}),
              ElementsAre(5, 1, 0, 0, 0));

  EXPECT_THAT(grids().items.GridCell(100, 101), ElementsAre(chest));
  EXPECT_EQ(GroundItemCount(), 1u);
  // One packet for five new items: what lies inside is not sent. The known list gains the chest in
  // the same step, so it matches what the client was shown.
  EXPECT_THAT(watcher_client.PacketsSoFar(), ElementsAre(Draw(OTITEM, chest)));
  EXPECT_TRUE(protocol::KnownListContains(protocol::KnownList::kItems, watcher, chest));
  EXPECT_THAT(origin_client.PacketsSoFar(), IsEmpty());
  EXPECT_THAT(data().PlayerAt(at_origin)->KnownItems(), IsEmpty());
}

TEST_F(CreationTest, AnNpcComesWithItsEquipmentAndStartsItsScriptWithItsIndex) {
  AddNpc(500, 500);  // so that the new NPC's index is not 1 by chance
  const uint32_t at_origin = AddPlayer(2, 2);
  testing::ViewerConnection origin_client(at_origin);

  const uint32_t guard = PrimitiveCreateObject(OTNPC, 1, 300, 301, 4);
  ASSERT_EQ(guard, 2u);
  // The script gets the NPC's index in the first field and the other four stay empty. The sword
  // also has a script, but being made as equipment does not run it, so this is the only line.
  EXPECT_THAT(ScriptLines(), ElementsAre("guard 2||||"));

  std::shared_ptr<tnpc> npc = data().NpcAt(guard);
  EXPECT_EQ(npc->Name(), "Guard");
  EXPECT_EQ(npc->ScriptName(), "guard");
  EXPECT_EQ(npc->NpcType(), 1u);
  EXPECT_EQ(npc->Experience(), 1234u);
  // Hidden and Privileged are not in the type entry and come out as 0.
  EXPECT_THAT((std::vector<int>{npc->X(), npc->Y(), npc->Z(), npc->Graphic(), npc->Sex(), npc->Level(),
                                npc->Facing(), npc->War(), npc->Criminal(), npc->Hidden(), npc->Privileged()}),
              ElementsAre(300, 301, 4, 400, 1, 3, 2, 1, 1, 0, 0));
  EXPECT_THAT((std::vector<int>{npc->Strength(), npc->Dexterity(), npc->Intelligence(), npc->Hits(), npc->Mana(),
                                npc->Fatigue()}),
              ElementsAre(80, 60, 40, 79, 39, 59));
  EXPECT_THAT((std::vector<int>{npc->MagicDefense(), npc->BattleDefense(), npc->Stealing(), npc->Hiding(),
                                npc->FirstAid(), npc->DetectTrap(), npc->Peek(), npc->Magic(), npc->Melee(),
                                npc->RangedWeapons()}),
              ElementsAre(1, 2, 3, 4, 5, 6, 7, 8, 9, 10));
  EXPECT_THAT(npc->CProps(), ElementsAre(tcprop{"post", "gate", 0, 0}));
  EXPECT_EQ(DescribeWorn(guard), "[20,21]");
  EXPECT_THAT(grids().npcs.GridCell(300, 301), ElementsAre(guard));
  // Worn items belong to the NPC and take no grid cell.
  EXPECT_EQ(GroundItemCount(), 0u);
  EXPECT_THAT(origin_client.PacketsSoFar(), IsEmpty());
}

// What each watcher is shown of a new object: an invisible item and a
// hidden NPC only to a privileged one, an invisible worn item only to a
// privileged one.
struct ShownCase {
  // Used as the last part of the test's name, so it may hold only letters and digits.
  const char* name;
  uint8_t type;
  uint32_t type_id;
  // Whether the unprivileged watcher is shown the object at all. Invisible items on a visible NPC
  // are dealt with in the test itself, not here.
  bool ordinary_sees;
};

// WithParamInterface adds just the parameter. TestWithParam would bring a second testing::Test
// base beside the one CreationTest already has.
class CreationShownTest : public CreationTest, public ::testing::WithParamInterface<ShownCase> {};

// Creates one object in view of two players, one privileged, and compares the full packet sequence
// each of them gets.
TEST_P(CreationShownTest, EachWatcherSeesWhatTheViewerRuleLetsHimSee) {
  const ShownCase& c = GetParam();
  const uint32_t ordinary = AddPlayer(40, 40);
  const uint32_t privileged = AddPlayer(41, 39);
  data().PlayerAt(privileged)->SetPrivileged(1);
  testing::ViewerConnection ordinary_client(ordinary);
  testing::ViewerConnection privileged_client(privileged);

  const uint32_t index = PrimitiveCreateObject(c.type, c.type_id, 45, 45, 0);
  ASSERT_NE(index, 0u);

  // What the privileged client expects and what the ordinary one expects. For an NPC the order is
  // fixed: the NPC, its worn items in list order, then the refresh pair. The guard gives five
  // packets in full and four without the invisible tunic.
  std::vector<Packet> full;
  std::vector<Packet> visible;
  if (c.type == OTITEM) {
    full = visible = {Draw(OTITEM, index)};
  } else {
    const uint32_t id = data().NpcAt(index)->ID();
    full = {Draw(OTNPC, index)};
    visible = full;
    for (uint32_t worn_id : data().NpcAt(index)->EquippedItems()) {
      const uint32_t worn = ItemIndex(worn_id);
      full.push_back(Equip(worn, id));
      if (data().ItemAt(worn)->Invisible() == 0) visible.push_back(Equip(worn, id));
    }
    for (const Packet& packet : Received({Pair(id)})) {
      full.push_back(packet);
      visible.push_back(packet);
    }
  }
  const protocol::KnownList list = protocol::KnownListOf(c.type);
  EXPECT_THAT(privileged_client.PacketsSoFar(), ElementsAreArray(full));
  EXPECT_TRUE(protocol::KnownListContains(list, privileged, index));
  if (c.ordinary_sees) {
    EXPECT_THAT(ordinary_client.PacketsSoFar(), ElementsAreArray(visible));
  } else {
    EXPECT_THAT(ordinary_client.PacketsSoFar(), IsEmpty());
  }
  // The known list must agree with the packets: an object that was withheld may not be listed as
  // known.
  EXPECT_EQ(protocol::KnownListContains(list, ordinary, index), c.ordinary_sees);
}

// In the last case the sword itself is visible but its wearer is hidden, so the ordinary client
// must get neither the NPC nor the sword nor the refresh pair.
INSTANTIATE_TEST_SUITE_P(Watchers, CreationShownTest,
                         ::testing::Values(ShownCase{"VisibleItem", OTITEM, 12, true},
                                           ShownCase{"InvisibleItem", OTITEM, 14, false},
                                           ShownCase{"NpcWithAnInvisibleTunic", OTNPC, 1, true},
                                           ShownCase{"HiddenNpc", OTNPC, 2, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CreationTest, ContentsAndEquipmentEndWhereATypeCannotBeMade) {
  struct Case {
    uint8_t type;
    uint32_t type_id;
    // Expected text from Describe for an item, or from DescribeWorn for an NPC.
    const char* made;
    size_t objects;  // the object itself and what it holds
  };
  // A type that cannot be made ends the list it stands in, not just its own entry. Box 16 lists 15
  // and then a gem; the repeated 15 stops the list, so the gem is missing too and the result is
  // "16[]".
  const Case cases[] = {
      {OTITEM, 13, "13[12]", 2},      // the unknown type and the pouch after it are left out
      {OTNPC, 3, "[20]", 2},          // likewise the tunic after the unknown type
      {OTITEM, 15, "15[16[]]", 2},    // a box that would hold its own kind again stops there
      {OTITEM, 10, "10[11[12,12],12]", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.made);
    // The difference in this counter shows how many IDs a creation used. For the crate it is 2,
    // one for the crate and one for the gem: the unknown type 999 must be refused before it takes
    // an ID.
    const uint32_t ids_before = data().IdCounter();
    const uint32_t index = PrimitiveCreateObject(c.type, c.type_id, 60, 60, 0);
    ASSERT_NE(index, 0u);
    EXPECT_EQ(c.type == OTITEM ? Describe(index) : DescribeWorn(index), c.made);
    // Every ID taken went to an object that exists.
    EXPECT_EQ(data().IdCounter() - ids_before, c.objects);
  }
  // The chest, pouch and gem types name a script, yet creating items prints nothing; only a new
  // NPC starts its own.
  EXPECT_THAT(ScriptLines(), IsEmpty());
}

TEST_F(CreationTest, NothingIsMadeOfAnUnknownTypeOrAnotherObjectTypeAndNoIdIsUsed) {
  AddGroundItem(5, 5);
  const uint32_t ids_before = data().IdCounter();
  struct Case {
    uint32_t type;
    uint32_t type_id;
  };
  // Item and NPC types are numbered apart: 10 exists only as an item type and 1 only as an NPC
  // type, so each is unknown under the other object type.
  const Case cases[] = {{OTPLAYER, 1}, {OTNONE, 10}, {OTALL, 10}, {OTITEM, 999},
                        {OTNPC, 999},  {OTNPC, 10},  {OTITEM, 1}, {77, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.type_id));
    EXPECT_EQ(PrimitiveCreateObject(c.type, c.type_id, 5, 5, 0), 0u);
  }
  // While the world is inactive even known types are refused, with the same result of 0.
  SetActive(false);
  EXPECT_EQ(PrimitiveCreateObject(OTITEM, 10, 5, 5, 0), 0u);
  EXPECT_EQ(PrimitiveCreateObject(OTNPC, 1, 5, 5, 0), 0u);
  SetActive(true);
  EXPECT_EQ(data().IdCounter(), ids_before);
  EXPECT_EQ(data().ItemCount(), 2u);  // entry 0 and the item placed above
  // Nothing of these two kinds was placed, so the count of 1 is entry 0 alone, as with the items.
  EXPECT_EQ(data().NpcCount(), 1u);
  EXPECT_EQ(data().PlayerCount(), 1u);
  EXPECT_THAT(ScriptLines(), IsEmpty());
}

// Freed numbers are handed out again at once. An index or ID kept across a deletion may therefore
// name a different object afterwards.
TEST_F(CreationTest, ACreationAfterADeletionGetsTheSameIdAndIndex) {
  AddGroundItem(1, 1);
  AddNpc(1, 1);
  for (uint8_t type : {OTITEM, OTNPC}) {
    SCOPED_TRACE(int{type});
    // The gem and the rat hold nothing, so each creation takes exactly one index and one ID and
    // the two rounds can be compared directly.
    const uint32_t type_id = type == OTITEM ? 12 : 4;
    const uint32_t first = PrimitiveCreateObject(type, type_id, 70, 70, 0);
    const uint32_t id = PrimitiveGetObjectID(type, first);
    ASSERT_NE(id, 0u);
    PrimitiveDeleteObject(type, first);
    EXPECT_FALSE(PrimitiveObjectExists(type, first));
    const uint32_t second = PrimitiveCreateObject(type, type_id, 80, 80, 0);
    EXPECT_EQ(second, first);
    EXPECT_EQ(PrimitiveGetObjectID(type, second), id);
  }
}

// --- A full ID space -------------------------------------------------------------------

TEST_F(CreationTest, AFullIdSpaceRefusesCreationsAndSplits) {
  const uint32_t stack = AddGroundItem(20, 20);
  data().ItemAt(stack)->SetStackable(1);
  data().ItemAt(stack)->SetAmount(9);
  const size_t items_before = data().ItemCount();
  // With the counter at the highest ID there is none left to give. A single item, a single NPC and
  // a split must each be refused and each print one line.
  data().RaiseIdCounter(kMaxObjectId);

  EXPECT_EQ(PrimitiveCreateObject(OTITEM, 12, 20, 20, 0), 0u);
  EXPECT_EQ(PrimitiveCreateObject(OTNPC, 4, 20, 20, 0), 0u);
  EXPECT_EQ(SplitStack(stack, 4, 21, 21, 0), 0u);

  // The split asked for 4 of the 9. Having failed to get an ID it must leave the source as it was,
  // or those 4 would be lost.
  EXPECT_EQ(data().ItemAt(stack)->Amount(), 9u);
  EXPECT_EQ(data().ItemCount(), items_before);
  EXPECT_EQ(data().NpcCount(), 1u);
  EXPECT_EQ(data().IdCounter(), kMaxObjectId);
  EXPECT_THAT(ScriptLines(), ElementsAre("Maximum ID capacity reached!", "Maximum ID capacity reached!",
                                          "Maximum ID capacity reached!"));
}

TEST_F(CreationTest, ContentsAreCutWhereTheIdsRanOut) {
  // Leaves exactly two IDs to give out.
  data().RaiseIdCounter(kMaxObjectId - 2);
  const uint32_t chest = PrimitiveCreateObject(OTITEM, 10, 20, 20, 0);
  ASSERT_NE(chest, 0u);
  // The chest and the pouch got the last two IDs; no gem could be made, in
  // the pouch or after it.
  EXPECT_EQ(Describe(chest), "10[11[]]");
  EXPECT_EQ(data().ListItems().size(), 2u);
  // The pouch's first gem is refused, which ends the pouch's list without trying the second. The
  // chest then tries its own gem and is refused as well. That makes two lines, not three.
  EXPECT_THAT(ScriptLines(), ElementsAre("Maximum ID capacity reached!", "Maximum ID capacity reached!"));

  // The two creations above brought the counter to its limit, so it is reset before being set two
  // short of it again. This time the guard and the sword take the two IDs and the tunic is
  // refused.
  data().ResetIdCounter();
  data().RaiseIdCounter(kMaxObjectId - 2);
  const uint32_t guard = PrimitiveCreateObject(OTNPC, 1, 20, 20, 0);
  ASSERT_NE(guard, 0u);
  EXPECT_EQ(DescribeWorn(guard), "[20]");
  // The line from the script run and the line about the refusal may come in either order, so the
  // match ignores order.
  EXPECT_THAT(ScriptLines(),
              UnorderedElementsAre("guard " + std::to_string(guard) + "||||", "Maximum ID capacity reached!"));
}

// --- Deletion ------------------------------------------------------------------------

TEST_F(CreationTest, AContainerGoesWithEverythingInsideItInnermostFirst) {
  const uint32_t watcher = AddPlayer(90, 90);
  testing::ViewerConnection client(watcher);
  const uint32_t chest = PrimitiveCreateObject(OTITEM, 10, 91, 91, 0);
  ASSERT_EQ(Describe(chest), "10[11[12,12],12]");
  // Reading drops the packet that drew the chest, and the next call drops earlier script lines, so
  // that only the deletion is judged below.
  client.PacketsSoFar();
  ScriptLines();
  // These follow from the depth-first order of creation: the pouch, its two gems, then the chest's
  // own gem.
  const uint32_t pouch = chest + 1, gem1 = chest + 2, gem2 = chest + 3, gem3 = chest + 4;
  std::vector<uint32_t> ids;
  // The IDs must be read while the items exist. The order here is the expected order of deletion:
  // the contents of a container always come before the container.
  for (uint32_t item : {gem1, gem2, pouch, gem3, chest}) ids.push_back(ItemId(item));

  PrimitiveDeleteObject(OTITEM, chest);

  for (uint32_t item : {chest, pouch, gem1, gem2, gem3}) EXPECT_FALSE(PrimitiveObjectExists(OTITEM, item));
  EXPECT_EQ(data().ItemIdMap().Size(), 0u);
  EXPECT_EQ(data().ObjectTypeMap().Size(), 1u);  // the watcher
  EXPECT_THAT(data().ListItems(), IsEmpty());
  EXPECT_EQ(GroundItemCount(), 0u);
  // The watcher is told of each in the order they go, and shown nothing.
  std::vector<Packet> removes;
  for (uint32_t id : ids) removes.push_back(Remove(OTITEM, id));
  EXPECT_THAT(client.PacketsSoFar(), ElementsAreArray(removes));
  // Each item that leaves a container tells the scripts as taking it out
  // would.
  auto line = [](uint32_t item, int event, uint32_t other) {
    return "probe " + std::to_string(item) + "|" + std::to_string(event) + "|||" + std::to_string(other);
  };
  // Each item taken out gives two lines: event 13 to the item, naming its container, and event 9
  // to the container, naming the item. Four items leave a container, which makes eight lines. The
  // chest lay on the ground and adds none.
  EXPECT_THAT(ScriptLines(), UnorderedElementsAre(line(gem1, 13, pouch), line(pouch, 9, gem1), line(gem2, 13, pouch),
                                                   line(pouch, 9, gem2), line(pouch, 13, chest),
                                                   line(chest, 9, pouch), line(gem3, 13, chest),
                                                   line(chest, 9, gem3)));
}

// A held item that goes is removed for those who watch its holder, and for
// nobody else: no client is shown it anywhere on the ground on its way out.
TEST_F(CreationTest, AHeldItemIsRemovedForItsHoldersWatchersOnly) {
  const uint32_t near_holder = AddPlayer(301, 300);
  const uint32_t near_origin = AddPlayer(1, 1);
  testing::ViewerConnection holder_client(near_holder);
  testing::ViewerConnection origin_client(near_origin);
  const uint32_t npc = AddNpc(300, 300);
  const uint32_t npc_id = data().NpcAt(npc)->ID();
  const uint32_t wearer = AddPlayer(302, 302);
  const uint32_t wearer_id = data().PlayerAt(wearer)->ID();
  const uint32_t chest = AddGroundItem(299, 299);
  // Being a container is a flag on the record, set here by hand before anything is put inside.
  data().ItemAt(chest)->SetContainer(1);
  const uint32_t backpack = AddItemWornBy(OTNPC, npc);
  data().ItemAt(backpack)->SetContainer(1);

  struct Case {
    const char* name;
    uint32_t item;
    uint32_t holder_id;  // the character whose appearance changes, 0 for none
  };
  // The four items are made while this list is built, so all of them exist before the first one is
  // deleted.
  const Case cases[] = {
      {"WornByAnNpc", AddItemWornBy(OTNPC, npc), npc_id},
      {"WornByAPlayer", AddItemWornBy(OTPLAYER, wearer), wearer_id},
      {"InAWornBackpack", AddItemIn(backpack), 0},
      {"InAChestOnTheGround", AddItemIn(chest), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t id = ItemId(c.item);
    PrimitiveDeleteObject(OTITEM, c.item);
    EXPECT_FALSE(PrimitiveObjectExists(OTITEM, c.item));
    if (c.holder_id != 0) {
      // Taking off a worn item changes how its wearer looks, so the refresh pair for the wearer
      // follows the removal. The pair goes out under the wearer's ID, not the item's.
      EXPECT_THAT(holder_client.PacketsSoFar(), ElementsAreArray(Received({Remove(OTITEM, id), Pair(c.holder_id)})));
    } else {
      // Something inside a container changes nobody's looks, so the removal comes alone. It still
      // reaches those near the NPC when the item lies in a backpack the NPC wears.
      EXPECT_THAT(holder_client.PacketsSoFar(), ElementsAre(Remove(OTITEM, id)));
    }
    EXPECT_THAT(origin_client.PacketsSoFar(), IsEmpty());
    // Checked after each deletion: an item taken from its holder may not be left behind in a grid
    // cell.
    EXPECT_EQ(GroundItemCount(), 1u);  // the chest alone
  }
  EXPECT_THAT(data().NpcAt(npc)->EquippedItems(), ElementsAre(ItemId(backpack)));
  EXPECT_THAT(data().PlayerAt(wearer)->EquippedItems(), IsEmpty());
  EXPECT_THAT(data().ItemAt(backpack)->ContainedItems(), IsEmpty());
  EXPECT_THAT(data().ItemAt(chest)->ContainedItems(), IsEmpty());
}

TEST_F(CreationTest, AnItemWhoseHolderIsGoneIsDeletedWithoutTellingAnybody) {
  // He stands near the origin and also near where both holders were, so a packet sent for either
  // place would reach him.
  const uint32_t near_origin = AddPlayer(1, 1);
  testing::ViewerConnection origin_client(near_origin);
  const uint32_t npc = AddNpc(2, 2);
  const uint32_t worn = AddItemWornBy(OTNPC, npc);
  const uint32_t chest = AddGroundItem(3, 3);
  data().ItemAt(chest)->SetContainer(1);
  const uint32_t inside = AddItemIn(chest);
  // Removing the records directly skips the deletion rule, so the worn and the nested item stay
  // and still name holders that no longer exist.
  data().RemoveNpc(npc);
  data().RemoveItem(chest);
  origin_client.PacketsSoFar();

  for (uint32_t item : {worn, inside}) {
    PrimitiveDeleteObject(OTITEM, item);
    EXPECT_FALSE(PrimitiveObjectExists(OTITEM, item));
  }
  EXPECT_THAT(origin_client.PacketsSoFar(), IsEmpty());
}

TEST_F(CreationTest, AnItemOnACursorIsTakenFromItsHolderFirst) {
  const uint32_t holder = AddPlayer(10, 10);
  const uint32_t item = AddGroundItem(10, 11);
  const uint32_t id = ItemId(item);
  // A drag is recorded on both sides: the player has a flag, an item index and an amount, the item
  // has its holder and a mark. The test sets the five by hand, and the deletion has to undo the
  // player's three.
  data().PlayerAt(holder)->SetDragging(1);
  data().PlayerAt(holder)->SetDraggedItem(item);
  data().PlayerAt(holder)->SetDraggedAmount(1);
  data().ItemAt(item)->SetDraggedBy(holder);
  data().ItemAt(item)->SetBeingDragged(1);
  testing::ViewerConnection client(holder);

  PrimitiveDeleteObject(OTITEM, item);

  EXPECT_FALSE(PrimitiveObjectExists(OTITEM, item));
  std::shared_ptr<tplayer> player = data().PlayerAt(holder);
  // If the index stayed here, the player would go on holding a number that the next new item may
  // be given.
  EXPECT_THAT((std::vector<int>{player->Dragging(), static_cast<int>(player->DraggedItem()), player->DraggedAmount()}),
              ElementsAre(0, 0, 0));
  const Packet refused(protocol::kDragRefusedPacket.begin(), protocol::kDragRefusedPacket.end());
  // The order matters: the client is first told that the drag is over, and then that the item is
  // gone.
  EXPECT_THAT(client.PacketsSoFar(), ElementsAre(refused, Remove(OTITEM, id)));
}

TEST_F(CreationTest, APlayerGoesWithHisConnectionAndHisWornItems) {
  const uint32_t player = AddPlayer(50, 50);
  const uint32_t id = data().PlayerAt(player)->ID();
  const uint32_t sword = AddItemWornBy(OTPLAYER, player);
  const uint32_t tunic = AddItemWornBy(OTPLAYER, player);
  // Read now, because neither item has a record left when the expected packets are built.
  const uint32_t sword_id = ItemId(sword), tunic_id = ItemId(tunic);
  // He holds a ground item on his cursor; nobody is left to free it after him.
  const uint32_t held = AddGroundItem(50, 51);
  data().PlayerAt(player)->SetDragging(1);
  data().PlayerAt(player)->SetDraggedItem(held);
  data().ItemAt(held)->SetDraggedBy(player);
  data().ItemAt(held)->SetBeingDragged(1);
  const uint32_t watcher = AddPlayer(52, 49);
  testing::ViewerConnection own_client(player);
  testing::ViewerConnection watcher_client(watcher);
  // This pointer keeps the connection alive past the player's record, so that it can still be
  // asked whether it was closed.
  std::shared_ptr<tclient> connection = data().PlayerAt(player)->Connection();
  ASSERT_TRUE(connection);

  PrimitiveDeleteObject(OTPLAYER, player);

  EXPECT_TRUE(connection->Closed());
  EXPECT_FALSE(PrimitiveObjectExists(OTPLAYER, player));
  EXPECT_FALSE(PrimitiveObjectExists(OTITEM, sword));
  EXPECT_FALSE(PrimitiveObjectExists(OTITEM, tunic));
  EXPECT_EQ(PrimitiveGetObject(OTPLAYER, id), 0u);
  EXPECT_EQ(CheckObjectType(id), OTNONE);
  EXPECT_THAT(grids().players.GridCell(50, 50), IsEmpty());
  // The item on his cursor was never his property: it stays in the world, with its mark and holder
  // cleared, so that others can take it.
  EXPECT_EQ(data().ItemAt(held)->BeingDragged(), 0u);
  EXPECT_EQ(data().ItemAt(held)->DraggedBy(), 0u);
  // Seven packets in all: a removal and a refresh pair for the sword, the same for the tunic, and
  // the player himself last, when he wears nothing any more.
  EXPECT_THAT(watcher_client.PacketsSoFar(),
              ElementsAreArray(Received({Remove(OTITEM, sword_id), Pair(id), Remove(OTITEM, tunic_id), Pair(id),
                                         Remove(OTPLAYER, id)})));

  // Once more: nothing is left to delete.
  PrimitiveDeleteObject(OTPLAYER, player);
  EXPECT_THAT(watcher_client.PacketsSoFar(), IsEmpty());
}

// A hidden NPC goes from the privileged watcher's client alone; its script
// run is left alone and its worn items are told to scripts as taken off.
TEST_F(CreationTest, AnNpcGoesForThoseWhoCouldSeeIt) {
  // Each round makes its own watchers and NPC at the same places and deletes the watchers at its
  // end, so the second round starts with nobody else in view.
  for (const bool hidden : {false, true}) {
    SCOPED_TRACE(hidden ? "hidden" : "visible");
    const uint32_t ordinary = AddPlayer(150, 150);
    const uint32_t privileged = AddPlayer(151, 151);
    data().PlayerAt(privileged)->SetPrivileged(1);
    testing::ViewerConnection ordinary_client(ordinary);
    testing::ViewerConnection privileged_client(privileged);
    const uint32_t npc = AddNpc(152, 152);
    data().NpcAt(npc)->SetHidden(hidden ? 1 : 0);
    const uint32_t id = data().NpcAt(npc)->ID();
    const uint32_t sword = AddItemWornBy(OTNPC, npc);
    data().ItemAt(sword)->SetScriptName("probe");
    const uint32_t sword_id = ItemId(sword);

    PrimitiveDeleteObject(OTNPC, npc);

    EXPECT_FALSE(PrimitiveObjectExists(OTNPC, npc));
    EXPECT_FALSE(PrimitiveObjectExists(OTITEM, sword));
    EXPECT_THAT(grids().npcs.GridCell(152, 152), IsEmpty());
    // The same list serves both watchers. For the hidden NPC the ordinary client must not even get
    // the removal of the sword, since it was never shown its wearer.
    const std::vector<Packet> removes = Received({Remove(OTITEM, sword_id), Pair(id), Remove(OTNPC, id)});
    EXPECT_THAT(privileged_client.PacketsSoFar(), ElementsAreArray(removes));
    if (hidden) {
      EXPECT_THAT(ordinary_client.PacketsSoFar(), IsEmpty());
    } else {
      EXPECT_THAT(ordinary_client.PacketsSoFar(), ElementsAreArray(removes));
    }
    // The sword's script gets indexes, its own first and the NPC's last, even though both objects
    // are gone by the time the line is read.
    EXPECT_THAT(ScriptLines(), ElementsAre("probe " + std::to_string(sword) + "|7|3||" + std::to_string(npc)));
    for (uint32_t player : {ordinary, privileged}) PrimitiveDeleteObject(OTPLAYER, player);
  }
}

TEST_F(CreationTest, DeletingNothingDoesNothing) {
  const uint32_t watcher = AddPlayer(5, 5);
  const uint32_t item = AddGroundItem(5, 6);
  const uint32_t npc = AddNpc(6, 5);
  testing::ViewerConnection client(watcher);
  PrimitiveDeleteObject(OTITEM, 0);
  PrimitiveDeleteObject(OTITEM, 999);
  // This sum lies above both indexes in use, so it names no NPC.
  PrimitiveDeleteObject(OTNPC, item + npc + 10);
  // The index is valid in the next two calls but the object type is not one that can be deleted,
  // so they may not fall back to an item or an NPC.
  PrimitiveDeleteObject(OTALL, item);
  PrimitiveDeleteObject(OTNONE, npc);
  // In an inactive world even existing objects are left alone; the checks below wait until it is
  // active again.
  SetActive(false);
  PrimitiveDeleteObject(OTITEM, item);
  PrimitiveDeleteObject(OTNPC, npc);
  PrimitiveDeleteObject(OTPLAYER, watcher);
  SetActive(true);
  EXPECT_TRUE(PrimitiveObjectExists(OTITEM, item));
  EXPECT_TRUE(PrimitiveObjectExists(OTNPC, npc));
  EXPECT_TRUE(PrimitiveObjectExists(OTPLAYER, watcher));
  EXPECT_THAT(client.PacketsSoFar(), IsEmpty());
}

// --- Splitting a stack ---------------------------------------------------------------------

TEST_F(CreationTest, ASplitOffStackStartsFreeAndUntold) {
  const uint32_t watcher = AddPlayer(30, 30);
  testing::ViewerConnection client(watcher);
  const uint32_t bag = AddGroundItem(31, 31);
  data().ItemAt(bag)->SetContainer(1);
  // A stackable pouch inside a bag, held on a cursor, with a coin inside it,
  // every busy flag set (the caller holds the mark; the others as a
  // concurrent writer would leave them).
  const uint32_t source = AddItemIn(bag);
  const uint32_t coin = AddItemIn(source);
  std::shared_ptr<titem> record = data().ItemAt(source);
  record->SetStackable(1);
  record->SetContainer(1);
  record->SetAmount(10);
  record->SetGraphic(3702);
  record->SetColor(5);
  record->SetScriptName("probe");
  record->SetCProps({tcprop{"kind", "silk", 1, 2}});
  // He does not really wear it, and the item lies in the bag. The value is there only to show that
  // the split does not copy it.
  record->SetEquipped(data().PlayerAt(watcher)->ID());
  record->SetDraggedBy(watcher);
  record->SetBeingDragged(1);
  record->SetContentsBusy(1);
  record->SetCPropsBusy(1);

  const uint32_t split = SplitStack(source, 4, 32, 33, -2);

  // The coin was the last item made, so the new stack takes the index right after it.
  ASSERT_EQ(split, coin + 1);
  std::shared_ptr<titem> copy = data().ItemAt(split);
  const uint32_t id = copy->ID();
  EXPECT_EQ(id, data().IdCounter());
  EXPECT_EQ(ItemIndex(id), split);
  EXPECT_EQ(CheckObjectType(id), OTITEM);
  EXPECT_THAT((std::vector<int>{copy->Amount(), copy->X(), copy->Y(), copy->Z()}), ElementsAre(4, 32, 33, -2));
  // Links and marks belong to the source alone. A copied Contained would name a bag that does not
  // list the new stack, and a copied mark would have nobody to clear it.
  EXPECT_THAT((std::vector<uint32_t>{copy->Contained(), copy->Equipped(), copy->DraggedBy(), copy->BeingDragged(),
                                     copy->ContentsBusy(), copy->CPropsBusy()}),
              ElementsAre(0u, 0u, 0u, 0u, 0u, 0u));
  // The container flag is copied but the contents are not, or the coin would be listed in two
  // places.
  EXPECT_THAT(copy->ContainedItems(), IsEmpty());
  EXPECT_THAT((std::vector<int>{copy->Graphic(), copy->Color(), copy->Stackable(), copy->Container()}),
              ElementsAre(3702, 5, 1, 1));
  EXPECT_EQ(copy->ScriptName(), "probe");
  EXPECT_THAT(copy->CProps(), ElementsAre(tcprop{"kind", "silk", 1, 2}));

  // The source keeps the rest, its contents and its place.
  EXPECT_EQ(record->Amount(), 6u);
  EXPECT_THAT(record->ContainedItems(), ElementsAre(ItemId(coin)));
  EXPECT_EQ(data().ItemAt(coin)->Contained(), record->ID());
  EXPECT_THAT(data().ItemAt(bag)->ContainedItems(), ElementsAre(record->ID()));
  // The caller places the new stack and tells the clients.
  EXPECT_THAT(grids().items.GridCell(32, 33), IsEmpty());
  EXPECT_THAT(client.PacketsSoFar(), IsEmpty());
}

TEST_F(CreationTest, NothingIsSplitOffAGoneSourceOrBeyondItsAmount) {
  const uint32_t stack = AddGroundItem(30, 30);
  data().ItemAt(stack)->SetStackable(1);
  data().ItemAt(stack)->SetAmount(3);
  // Lies in the same cell as the good stack and is removed again, so its index names nothing.
  const uint32_t gone = AddGroundItem(30, 30);
  data().RemoveItem(gone);
  const uint32_t ids_before = data().IdCounter();

  EXPECT_EQ(SplitStack(gone, 1, 30, 30, 0), 0u);
  EXPECT_EQ(SplitStack(0, 1, 30, 30, 0), 0u);
  // One more than the 3 there are. The request is refused as a whole rather than cut down to what
  // is available.
  EXPECT_EQ(SplitStack(stack, 4, 30, 30, 0), 0u);
  SetActive(false);
  EXPECT_EQ(SplitStack(stack, 1, 30, 30, 0), 0u);
  SetActive(true);
  EXPECT_EQ(data().ItemAt(stack)->Amount(), 3u);
  // None of the four refusals above may use up an ID.
  EXPECT_EQ(data().IdCounter(), ids_before);
  // An empty stack may be split off: what is left stays whole.
  const uint32_t empty = SplitStack(stack, 0, 30, 30, 0);
  ASSERT_NE(empty, 0u);
  EXPECT_EQ(data().ItemAt(empty)->Amount(), 0u);
  EXPECT_EQ(data().ItemAt(stack)->Amount(), 3u);
}

// --- Moving an item ------------------------------------------------------------------

TEST_F(CreationTest, AGroundItemMovesFromItsOldWatchersToItsNewOnes) {
  const uint32_t old_watcher = AddPlayer(100, 100);
  const uint32_t new_watcher = AddPlayer(400, 400);
  testing::ViewerConnection old_client(old_watcher);
  testing::ViewerConnection new_client(new_watcher);
  const uint32_t item = AddGroundItem(101, 101, 1);
  const uint32_t id = ItemId(item);
  // The item was placed without telling any client, so it is entered by hand as if it had been
  // drawn for him. The move then has something to take off his list.
  protocol::KnownListAdd(protocol::KnownList::kItems, old_watcher, item);

  MoveItemTo(item, 402, 399, -3);

  std::shared_ptr<titem> record = data().ItemAt(item);
  EXPECT_THAT((std::vector<int>{record->X(), record->Y(), record->Z(), record->BeingDragged()}),
              ElementsAre(402, 399, -3, 0));
  EXPECT_THAT(grids().items.GridCell(101, 101), IsEmpty());
  EXPECT_THAT(grids().items.GridCell(402, 399), ElementsAre(item));
  EXPECT_THAT(old_client.PacketsSoFar(), ElementsAre(Remove(OTITEM, id)));
  EXPECT_FALSE(protocol::KnownListContains(protocol::KnownList::kItems, old_watcher, item));
  // The expected packet is built after the move and so carries the new position.
  EXPECT_THAT(new_client.PacketsSoFar(), ElementsAre(Draw(OTITEM, item)));
  EXPECT_TRUE(protocol::KnownListContains(protocol::KnownList::kItems, new_watcher, item));
}

// An item that names a holder which no longer takes it back lies loose:
// it moves like a ground item instead of waiting on its holder for ever.
TEST_F(CreationTest, AnItemWhoseHolderIsGoneMovesAsALooseItem) {
  const uint32_t watcher = AddPlayer(200, 200);
  testing::ViewerConnection client(watcher);
  const uint32_t npc = AddNpc(10, 10);
  const uint32_t worn = AddItemWornBy(OTNPC, npc);
  const uint32_t chest = AddGroundItem(12, 12);
  data().ItemAt(chest)->SetContainer(1);
  const uint32_t in_gone_chest = AddItemIn(chest);
  const uint32_t box = AddGroundItem(14, 14);
  data().ItemAt(box)->SetContainer(1);
  const uint32_t in_no_container = AddItemIn(box);
  // The third way to lose a holder: the box still exists and still lists the item, but it is no
  // longer a container.
  data().ItemAt(box)->SetContainer(0);
  data().RemoveNpc(npc);
  data().RemoveItem(chest);

  for (uint32_t item : {worn, in_gone_chest, in_no_container}) {
    SCOPED_TRACE(item);
    MoveItemTo(item, 201, 202, 3);
    std::shared_ptr<titem> record = data().ItemAt(item);
    EXPECT_THAT((std::vector<uint32_t>{record->Contained(), record->Equipped(), record->BeingDragged()}),
                ElementsAre(0u, 0u, 0u));
    EXPECT_THAT((std::vector<int>{record->X(), record->Y(), record->Z()}), ElementsAre(201, 202, 3));
    // Just the drawing at the new place. Nobody is sent a removal, since the item could not be
    // seen on its lost holder.
    EXPECT_THAT(client.PacketsSoFar(), ElementsAre(Draw(OTITEM, item)));
  }
  // The cell lists the three in the order they were moved, each once.
  EXPECT_THAT(grids().items.GridCell(201, 202), ElementsAre(worn, in_gone_chest, in_no_container));
  // Moving the item out also clears it from the list of the box, although the box no longer counts
  // as a container.
  EXPECT_THAT(data().ItemAt(box)->ContainedItems(), IsEmpty());
}

TEST_F(CreationTest, AHeldItemIsTakenOutOrOffOntoTheGround) {
  const uint32_t npc = AddNpc(60, 60);
  const uint32_t worn = AddItemWornBy(OTNPC, npc);
  const uint32_t chest = AddGroundItem(61, 61);
  data().ItemAt(chest)->SetContainer(1);
  const uint32_t inside = AddItemIn(chest);
  data().ItemAt(inside)->SetStackable(1);
  // An amount above 1 shows whether the move takes the full stack or just a single piece of it.
  data().ItemAt(inside)->SetAmount(7);

  for (uint32_t item : {worn, inside}) {
    SCOPED_TRACE(item);
    MoveItemTo(item, 65, 66, 1);
    std::shared_ptr<titem> record = data().ItemAt(item);
    EXPECT_THAT((std::vector<uint32_t>{record->Contained(), record->Equipped()}), ElementsAre(0u, 0u));
    EXPECT_THAT((std::vector<int>{record->X(), record->Y(), record->Z()}), ElementsAre(65, 66, 1));
  }
  // The whole stack came out.
  EXPECT_EQ(data().ItemAt(inside)->Amount(), 7u);
  EXPECT_THAT(grids().items.GridCell(65, 66), ElementsAre(worn, inside));
  // Both holders have dropped the ID from their lists, so the links are gone on either side.
  EXPECT_THAT(data().NpcAt(npc)->EquippedItems(), IsEmpty());
  EXPECT_THAT(data().ItemAt(chest)->ContainedItems(), IsEmpty());

  // Neither a move in an inactive world nor one of an unknown index does anything: the item stays
  // at 65, 66 and the target cell stays empty.
  SetActive(false);
  MoveItemTo(inside, 70, 70, 0);
  SetActive(true);
  MoveItemTo(999, 70, 70, 0);
  EXPECT_EQ(data().ItemAt(inside)->X(), 65u);
  EXPECT_THAT(grids().items.GridCell(70, 70), IsEmpty());
}

}  // namespace
}  // namespace veyrune::rules
