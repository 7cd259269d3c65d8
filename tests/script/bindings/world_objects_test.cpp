// Scripts making, filling, dressing and deleting objects through the
// object-reference functions, and the world they leave behind surviving a
// save and a load with every holder and every held item agreeing.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "map/map_files.h"
#include "mapmaker.h"
#include "script_probe.h"
#include "world/global_lists.h"
#include "world/type_definitions.h"
#include "world/world_state.h"

namespace veyrune::script {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// The item types the scripts build from: type 1 is an empty container with a default place for
// what is put into it, type 2 a stack that starts at 100, type 3 a weapon, and type 6 a container
// created with one item of type 2 and one of type 3 inside and a custom property on it. The
// expected lines of the tests depend on these numbers.
constexpr char kItemTypes[] =
    "[Item 1]\r\nGraphic=3701\r\nGump=60\r\nContainer=1\r\nDefault insert position X=44\r\n"
    "Default insert position Y=65\r\n"
    "[Item 2]\r\nGraphic=3821\r\nStackable=1\r\nAmount=100\r\n"
    "[Item 3]\r\nGraphic=3937\r\nWeapon=1\r\n"
    "[Item 6]\r\nGraphic=3650\r\nGump=73\r\nContainer=1\r\nContained item type count=2\r\n"
    "Contained item type 0=2\r\nContained item type 1=3\r\nCProp count=1\r\nCProp 0 name=lock\r\n"
    "CProp 0 string value=iron\r\nCProp 0 integer value=-2\r\nCProp 0 cardinal value=7\r\n";
// The guard is created already wearing a weapon and a type 1 container, which the scripts then
// find under LWEAPON and LBACKPACK.
constexpr char kNpcTypes[] =
    "[NPC 1]\r\nName=a guard\r\nGraphic=400\r\nEquipped item type count=2\r\nEquipped item type 0=3\r\n"
    "Equipped item type 1=1\r\n";

// What the holders and the held items say of each other: empty when they
// agree everywhere.
std::vector<std::string> Disagreements(const tdatah& data) {
  std::vector<std::string> found;
  // An ID the map does not know becomes index 0, which stands here for no item.
  auto item_of = [&](uint32_t id) { return data.ItemIdMap().Find(id).value_or(0); };
  // Each link is stored twice, on the item and in its holder's list. This loop starts from the
  // items and looks up the holder; the checks further down start from the lists.
  for (uint32_t index : data.ListItems()) {
    const auto item = data.ItemAt(index);
    const std::string name = "item " + std::to_string(item->ID());
    if (item->Contained() != 0 && item->Equipped() != 0) found.push_back(name + " is both contained and worn");
    if (item->Contained() != 0) {
      const uint32_t container = item_of(item->Contained());
      // The index has to be tested first, so that ItemAt is not asked for a container that was not
      // found.
      if (container == 0 || !data.ItemAt(container)->ContainedItemsContains(item->ID())) {
        found.push_back(name + " is not listed by its container");
      }
    }
    if (item->Equipped() != 0) {
      // Equipped holds only the wearer's ID, so its type is worked out first and the two together
      // give the index. A wearer that is neither player nor NPC counts as not listing the item.
      const uint8_t type = data.CheckObjectType(item->Equipped());
      const uint32_t wearer = data.PrimitiveGetObject(type, item->Equipped());
      const bool listed = type == OTPLAYER   ? data.PlayerAt(wearer)->EquippedItemsContains(item->ID())
                          : type == OTNPC ? data.NpcAt(wearer)->EquippedItemsContains(item->ID())
                                          : false;
      if (!listed) found.push_back(name + " is not listed by its wearer");
    }
    // The other direction catches an item that has moved on but is still in its old container's
    // list.
    for (uint32_t held : item->ContainedItems()) {
      if (data.ItemAt(item_of(held))->Contained() != item->ID()) {
        found.push_back(name + " lists item " + std::to_string(held) + ", which is elsewhere");
      }
    }
  }
  for (uint32_t index : data.ListNpcs()) {
    for (uint32_t worn : data.NpcAt(index)->EquippedItems()) {
      if (data.ItemAt(item_of(worn))->Equipped() != data.NpcAt(index)->ID()) {
        found.push_back("NPC " + std::to_string(data.NpcAt(index)->ID()) + " lists item " + std::to_string(worn) +
                        ", which is elsewhere");
      }
    }
  }
  return found;
}

class WorldObjectsTest : public testing::ScriptProbeTest {
 protected:
  // The files must be written before they are loaded, first the map and then the types. The checks
  // are EXPECT_TRUE because a fatal assertion cannot be used in a constructor.
  WorldObjectsTest() {
    mapmaker::WriteMapFiles(mapmaker::MakeDemoTiles().Build(), shard_.home() / "map");
    MapPaths paths;
    paths[MapFile::kMap0] = (shard_.home() / "map" / "map0.mul").string();
    paths[MapFile::kStatics0] = (shard_.home() / "map" / "statics0.mul").string();
    paths[MapFile::kTiledata] = (shard_.home() / "map" / "tiledata.mul").string();
    paths[MapFile::kStaidx0] = (shard_.home() / "map" / "staidx0.mul").string();
    EXPECT_TRUE(LoadMapFiles(paths));
    shard_.Write("types/items.ini", kItemTypes);
    shard_.Write("types/npcs.ini", kNpcTypes);
    EXPECT_TRUE(TheTypeDefinitions().Load(shard_.home()));
  }
  ~WorldObjectsTest() override {
    // Runs have to end before the definitions and the map go, since a script still running could
    // need them. Both live outside the fixture and would otherwise carry over into the next test.
    WaitForRuns();
    TheTypeDefinitions().Clear();
    ClearCurrentMap();
  }
};

// Prints a reference as "index/type".
constexpr char kDeclarations[] =
    "function Show(R: TObjectReference): String; begin "
    "Result := IntToStr(GetPrimitiveObjectReference(R)) + '/' + IntToStr(GetObjectType(R)); end;\r\n"
    "var Guard, Chest, Bag, Gold, Sword, Found: TObjectReference; Worn: TObjectArray;";

TEST_F(WorldObjectsTest, ScriptsBuildAWorldThatSurvivesASaveAndALoad) {
  const std::vector<std::string> lines = Run(kDeclarations, R"(
    Guard := CreateObject(OTNPC, 1, 100, 100, 0);
    Chest := CreateObject(OTITEM, 6, 101, 100, 0);
    Bag := CreateObject(OTITEM, 1, 102, 100, 0);
    Gold := CreateObject(OTITEM, 2, 103, 100, 0);
    Worn := ListEquippedItems(Guard);
    PrintServerMessage('worn ' + IntToStr(Length(Worn)));
    Sword := GetEquipmentByLayer(Guard, LWEAPON);
    PrintServerMessage('sword ' + Show(Sword) + ' ' + Show(IsEquippedBy(Sword)));
    { 40 of the 100 coins into the bag: a new stack there, 60 stay. }
    InsertItem(Gold, Bag, DEFINSPOS, DEFINSPOS, 40);
    Found := FindItemInContainer(Bag, 2, False);
    PrintServerMessage('split ' + IntToStr(GetAmount(Gold)) + ' ' + IntToStr(GetAmount(Found)) + ' ' +
      IntToStr(GetObjectX(Found)) + ',' + IntToStr(GetObjectY(Found)));
    { The guard's backpack is taken off into the chest, the sword into the bag. }
    InsertItem(GetEquipmentByLayer(Guard, LBACKPACK), Chest, 10, 20, 0);
    InsertItem(Sword, Bag, 5, 6, 0);
    PrintServerMessage('sword in ' + Show(IsContainedIn(Sword)) + ' worn ' + IntToStr(Length(ListEquippedItems(Guard))));
    { A bag never goes into itself nor into what it holds. }
    InsertItem(Bag, Chest, 1, 1, 0);
    InsertItem(Chest, Bag, 1, 1, 0);
    InsertItem(Bag, Bag, 1, 1, 0);
    PrintServerMessage('bag in ' + Show(IsContainedIn(Bag)) + ' chest in ' + Show(IsContainedIn(Chest)));
    { The guard puts the bag on from inside the chest. }
    EquipItem(Guard, Bag);
    PrintServerMessage('bag worn by ' + Show(IsEquippedBy(Bag)) + ' in ' + Show(IsContainedIn(Bag)));
    Unstack(Gold, 104, 100, 0, 10);
    PrintServerMessage('unstacked ' + IntToStr(GetAmount(Gold)));
    DeleteObject(Found);
    PrintServerMessage('deleted ' + BoolToStr(ObjectExists(Found), True));
  )");
  // The guard prints as 1/3, index 1 and type OTNPC. The 0/0 after it shows that putting the bag
  // on also took it out of the chest.
  const uint32_t guard = 1;
  // Moving 40 of 100 coins leaves 60, and unstacking 10 more leaves 50. The new stack lies at
  // 44,65 because DEFINSPOS asks for the default position of type 1. Where only a prefix is
  // matched, the item's index is left open.
  EXPECT_THAT(lines, ElementsAre("worn 2", HasSubstr("sword "), "split 60 40 44,65", HasSubstr("sword in "),
                                 HasSubstr("bag in "), HasSubstr("bag worn by " + std::to_string(guard) + "/3 in 0/0"),
                                 "unstacked 50", "deleted False"));
  EXPECT_THAT(Disagreements(data()), IsEmpty());

  std::filesystem::create_directories(shard_.home() / "data");
  // The load gets lists of its own, so it does not write into the ones being saved.
  GlobalLists lists;
  ASSERT_TRUE(WriteWorldStateFiles(TheWorld(), TheGlobalLists(), shard_.home()));
  // A second world takes the load, so the checks below judge what came from the files and not the
  // live objects.
  World loaded;
  loaded.Create();
  ASSERT_TRUE(LoadWorldState(loaded, lists, shard_.home()));
  EXPECT_EQ(loaded.data.ListItems().size(), data().ListItems().size());
  EXPECT_THAT(Disagreements(loaded.data), IsEmpty());
}

TEST_F(WorldObjectsTest, CreationFillsContainersAndDressesNpcsFromTheirTypes) {
  std::vector<std::string> lines = Run(kDeclarations, R"(
    Chest := CreateObject(OTITEM, 6, 200, 200, 0);
    PrintServerMessage(Show(Chest));
  )");
  // The next step parses lines[0], so a script that printed nothing has to stop the test here.
  ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
  // The chest starts with the custom properties of its type.
  const uint32_t chest = static_cast<uint32_t>(std::stoul(lines[0]));
  EXPECT_THAT(data().ItemAt(chest)->CProps(), ElementsAre(tcprop{"lock", "iron", -2, 7}));
  // The raw string starts with the bracket that closes GetObjectReference. This second script has
  // fresh variables, so it finds the chest again by the index from the first run; std::stoul
  // stopped at the slash of "index/type".
  lines = Run(kDeclarations, "Chest := GetObjectReference(OTITEM, " + std::to_string(chest) + R"();
    Worn := ListItemsInContainer(Chest);
    PrintServerMessage(IntToStr(Length(Worn)) + ' ' + IntToStr(GetAmount(Worn[0])) + ' ' +
      BoolToStr(Show(IsContainedIn(Worn[1])) = Show(Chest), True));
    Guard := CreateObject(OTNPC, 1, 201, 200, 0);
    PrintServerMessage(Show(GetEquipmentByLayer(Guard, LBACKPACK)) + ' ' + Show(GetEquipmentByLayer(Guard, LSHIELD)));
    DeleteObject(Guard);
    DeleteObject(Chest);
    PrintServerMessage(IntToStr(Length(ListObjects(OTITEM))) + ' ' + IntToStr(Length(ListObjects(OTNPC))));
  )");
  ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
  // Two items were put in, the first is the full stack of 100, and the second names the chest as
  // its container.
  EXPECT_EQ(lines[0], "2 100 True");
  // The guard's backpack is the second of his two items; no shield.
  EXPECT_THAT(lines[1], ::testing::EndsWith("/4 0/0"));
  // Deleting a dressed NPC and a full chest takes everything with them.
  EXPECT_EQ(lines[2], "0 0");
  EXPECT_THAT(Disagreements(data()), IsEmpty());
}

}  // namespace
}  // namespace veyrune::script
