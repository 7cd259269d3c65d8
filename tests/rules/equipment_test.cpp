/*
 * Checks how items go on and come off characters, and what the wearer's list, the map cell, the
 * clients and the scripts see of it. An item may come from the ground, a container or another
 * wearer, and it must leave that holder before it is put on. The tests therefore compare state,
 * packets and script events after each move. Two kinds of number are in play: Equipped and the
 * lists of worn and contained items hold IDs, while Cell, the events and the Primitive functions
 * use indices. Where the order of the two halves matters, a test holds the new wearer's busy flag
 * to stop the move between them.
 */
#include "rules/equipment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "item_moves.h"
#include "mapmaker.h"
#include "protocol/packets.h"
#include "protocol/view.h"
#include "rules/containers.h"
#include "rules/lookup.h"
#include "script/declarations.h"
#include "viewer_connection.h"

namespace veyrune::rules {
namespace {

using protocol::Packet;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
namespace tiles = mapmaker::tiles;

class EquipTest : public testing::ItemMovesTest {
 protected:
  // The graphic decides which layer an item takes, so it has to be set before the item is equipped
  // or looked up by layer.
  static uint32_t Sword(uint32_t item) {
    data().ItemAt(item)->SetGraphic(tiles::kSword);
    return Watched(item);
  }
  static uint32_t CharacterId(uint8_t type, uint32_t index) {
    return type == OTPLAYER ? data().PlayerAt(index)->ID() : data().NpcAt(index)->ID();
  }
  static std::vector<uint32_t> Worn(uint8_t type, uint32_t index) {
    return type == OTPLAYER ? data().PlayerAt(index)->EquippedItems() : data().NpcAt(index)->EquippedItems();
  }
  // What a watcher is sent when the item goes on or comes off the wearer.
  static std::vector<Packet> PutOn(uint32_t item, uint32_t wearer_id) {
    std::vector<Packet> packets{Equip(item, wearer_id)};
    for (Packet& packet : RefreshPair(wearer_id)) packets.push_back(std::move(packet));
    return packets;
  }
  static std::vector<Packet> TakenOff(uint32_t item, uint32_t wearer_id) {
    std::vector<Packet> packets{Remove(item)};
    for (Packet& packet : RefreshPair(wearer_id)) packets.push_back(std::move(packet));
    return packets;
  }
};

TEST_F(EquipTest, AGroundItemIsPutOnAPlayerOrAnNpc) {
  for (const uint8_t type : {OTPLAYER, OTNPC}) {
    SCOPED_TRACE(std::to_string(type));
    const uint32_t wearer = type == OTPLAYER ? AddPlayer(100, 100) : AddNpc(100, 100);
    const uint32_t watcher = AddPlayer(104, 100);
    const uint32_t sword = Sword(AddGroundItem(101, 100));
    testing::ViewerConnection client(watcher);

    PrimitiveEquipItem(type, wearer, sword);
    const uint32_t wearer_id = CharacterId(type, wearer);
    EXPECT_EQ(data().ItemAt(sword)->Equipped(), wearer_id);
    EXPECT_THAT(Worn(type, wearer), ElementsAre(Id(sword)));
    EXPECT_THAT(Cell(101, 100), IsEmpty());
    // The watcher first sees the sword vanish from the ground and then appear on the wearer. With
    // the removal missing, the client would go on showing it in both places.
    std::vector<Packet> expected{Remove(sword)};
    for (Packet& packet : PutOn(sword, wearer_id)) expected.push_back(std::move(packet));
    EXPECT_THAT(client.PacketsSoFar(), ElementsAreArray(expected));
    EXPECT_THAT(ScriptLines(), ElementsAre(Event(sword, codes::ETEQUIPPED, wearer, type)));
    // The query answers with the wearer's index, although the item itself stores the ID checked
    // above. The type is needed as well, since a player and an NPC can have the same index.
    EXPECT_EQ(PrimitiveIsEquippedBy(sword), wearer);
    EXPECT_EQ(IsEquippedByObjectType(sword), type);

    // Off again, and the same wearer and item, moved away from the next case.
    PrimitiveUnequipItem(type, wearer, sword, 900, 900, 0);
    EXPECT_THAT(ScriptLines(), ElementsAre(Event(sword, codes::ETUNEQUIPPED, wearer, type)));
  }
}

TEST_F(EquipTest, EquippingThatCannotBeDoesNothing) {
  const uint32_t npc = AddNpc(110, 110);
  // This sword fills the NPC's weapon layer, so a second item with the same graphic finds it
  // taken.
  Sword(AddItemWornBy(OTNPC, npc));
  const uint32_t second_sword = Sword(AddGroundItem(111, 110));
  const uint32_t coin = Watched(AddGroundItem(111, 110));
  data().ItemAt(coin)->SetGraphic(tiles::kGold);
  const uint32_t gone = AddNpc(112, 110);
  data().RemoveNpc(gone);
  // The shield is wearable and its layer is free, so in the cases that use it the wearer is the
  // one thing wrong.
  const uint32_t shield = Watched(AddGroundItem(111, 110));
  data().ItemAt(shield)->SetGraphic(tiles::kShield);
  const uint32_t watcher = AddPlayer(110, 111);
  testing::ViewerConnection client(watcher);

  struct Case {
    const char* what;
    uint32_t type, wearer, item;
  };
  for (const Case c :
       {Case{"the layer is taken", OTNPC, npc, second_sword}, Case{"the graphic is not wearable", OTNPC, npc, coin},
        Case{"the wearer is gone", OTNPC, gone, shield}, Case{"no wearer", OTNPC, 0, shield},
        Case{"an item as the wearer", OTITEM, coin, shield}, Case{"no item", OTNPC, npc, 0}}) {
    SCOPED_TRACE(c.what);
    PrimitiveEquipItem(c.type, c.wearer, c.item);
    // A refused equip must fail before the item is lifted. If the ground were cleared first, the
    // item would be gone from the cell and worn by no one.
    EXPECT_THAT(Cell(111, 110), ElementsAre(second_sword, coin, shield));
    EXPECT_EQ(data().NpcAt(npc)->EquippedItemsCount(), 1u);
    EXPECT_EQ(data().ItemAt(shield)->Equipped(), 0u);
  }
  // Read once after the loop, so it covers all six cases: a refusal neither redraws anything nor
  // raises an event.
  EXPECT_THAT(client.PacketsSoFar(), IsEmpty());
  EXPECT_THAT(ScriptLines(), IsEmpty());
}

TEST_F(EquipTest, AnItemInAContainerIsTakenOutThenPutOn) {
  const uint32_t npc = AddNpc(120, 120);
  const uint32_t bag = Bag(121, 120);
  const uint32_t sword = Sword(AddItemIn(bag));

  // The wearer's list is held, so the equip stops after the removal.
  auto wearer = data().NpcAt(npc);
  wearer->AcquireBusy(NpcBusy::EquippedBusy);
  // The equip runs on a thread of its own because it waits for the flag held here; called
  // directly, it would block the test for good.
  std::thread equipper([&] { PrimitiveEquipItem(OTNPC, npc, sword); });
  // The two removal events arrive while the flag is still held, which shows that the bag is
  // emptied before the wearer's list is touched.
  const std::vector<std::string> removal = AwaitScriptLines(2);
  wearer->ReleaseBusy(NpcBusy::EquippedBusy);
  // Joined only after the release, since the thread cannot finish before it. The state below is
  // read once the whole move is done.
  equipper.join();

  EXPECT_THAT(removal,
              UnorderedElementsAre(Event(sword, codes::ETREMOVED, bag), Event(bag, codes::ETITEMREMOVED, sword)));
  EXPECT_THAT(ScriptLines(), ElementsAre(Event(sword, codes::ETEQUIPPED, npc, OTNPC)));
  EXPECT_THAT(data().ItemAt(bag)->ContainedItems(), IsEmpty());
  EXPECT_EQ(data().ItemAt(sword)->Contained(), 0u);
  EXPECT_THAT(Worn(OTNPC, npc), ElementsAre(Id(sword)));
}

TEST_F(EquipTest, AnItemWornBySomeoneElseChangesWearer) {
  const uint32_t old_wearer = AddNpc(130, 130);
  const uint32_t new_wearer = AddPlayer(131, 130);
  const uint32_t sword = Sword(AddItemWornBy(OTNPC, old_wearer));

  auto wearer = data().PlayerAt(new_wearer);
  // Only the new wearer's list is held. Taking the sword off the old wearer needs another list, so
  // that half can finish and report its event.
  wearer->AcquireBusy(PlayerBusy::EquippedBusy);
  std::thread equipper([&] { PrimitiveEquipItem(OTPLAYER, new_wearer, sword); });
  const std::vector<std::string> taken_off = AwaitScriptLines(1);
  wearer->ReleaseBusy(PlayerBusy::EquippedBusy);
  equipper.join();

  EXPECT_THAT(taken_off, ElementsAre(Event(sword, codes::ETUNEQUIPPED, old_wearer, OTNPC)));
  EXPECT_THAT(ScriptLines(), ElementsAre(Event(sword, codes::ETEQUIPPED, new_wearer, OTPLAYER)));
  EXPECT_THAT(Worn(OTNPC, old_wearer), IsEmpty());
  EXPECT_THAT(Worn(OTPLAYER, new_wearer), ElementsAre(Id(sword)));
  EXPECT_EQ(PrimitiveIsEquippedBy(sword), new_wearer);
  EXPECT_EQ(IsEquippedByObjectType(sword), OTPLAYER);
}

TEST_F(EquipTest, HandingBetweenHoldersNeverShowsTheItemAtTheOrigin) {
  // Between two holders an item is neither worn nor contained, and so could be taken for a ground
  // item. This player would see it if it were drawn near (0, 0).
  const uint32_t near_origin = AddPlayer(2, 2);
  const uint32_t npc = AddNpc(140, 140);
  const uint32_t other = AddNpc(141, 140);
  const uint32_t bag = Bag(142, 140);
  const uint32_t from_bag = Sword(AddItemIn(bag));
  const uint32_t shield = Watched(AddItemWornBy(OTNPC, other));
  data().ItemAt(shield)->SetGraphic(tiles::kShield);
  const uint32_t pants = Watched(AddItemWornBy(OTNPC, other));
  data().ItemAt(pants)->SetGraphic(tiles::kPants);
  testing::ViewerConnection client(near_origin);

  // The three moves cover the three kinds of hand-over. The sword and the shield use different
  // layers, so the NPC can wear both.
  PrimitiveEquipItem(OTNPC, npc, from_bag);  // out of a container
  PrimitiveEquipItem(OTNPC, npc, shield);    // off another wearer
  PrimitiveInsertItem(pants, bag, 5, 5, 0);  // off a wearer into a bag
  EXPECT_THAT(Worn(OTNPC, npc), ElementsAre(Id(from_bag), Id(shield)));
  EXPECT_THAT(data().ItemAt(bag)->ContainedItems(), ElementsAre(Id(pants)));
  EXPECT_THAT(client.PacketsSoFar(), IsEmpty());
  // Empty packets alone would not do: the player's list of known items must not have picked up the
  // item either.
  EXPECT_THAT(data().PlayerAt(near_origin)->KnownItems(), IsEmpty());
  EXPECT_THAT(Cell(0, 0), IsEmpty());
  // Compared without order, as this test is about which events are raised: one UNEQUIPPED or a
  // REMOVED pair for the old holder, and one EQUIPPED or an INSERTED pair for the new.
  EXPECT_THAT(ScriptLines(),
              UnorderedElementsAre(
                  Event(from_bag, codes::ETREMOVED, bag), Event(bag, codes::ETITEMREMOVED, from_bag),
                  Event(from_bag, codes::ETEQUIPPED, npc, OTNPC), Event(shield, codes::ETUNEQUIPPED, other, OTNPC),
                  Event(shield, codes::ETEQUIPPED, npc, OTNPC), Event(pants, codes::ETUNEQUIPPED, other, OTNPC),
                  Event(pants, codes::ETINSERTED, bag), Event(bag, codes::ETITEMINSERTED, pants)));
}

TEST_F(EquipTest, UnequippingTellsTheWearersWatchersAndDrawsAtTheNewPlace) {
  const uint32_t wearer = AddPlayer(150, 150);
  const uint32_t watcher = AddPlayer(153, 150);
  // Far from the wearer but one tile from where the sword will land at (401, 400), so this player
  // belongs to the new place alone.
  const uint32_t far = AddPlayer(400, 400);
  const uint32_t sword = Sword(AddItemWornBy(OTPLAYER, wearer));
  const uint32_t wearer_id = data().PlayerAt(wearer)->ID();
  testing::ViewerConnection wearer_client(wearer);
  testing::ViewerConnection watcher_client(watcher);
  testing::ViewerConnection far_client(far);

  PrimitiveUnequipItem(OTPLAYER, wearer, sword, 401, 400, -5);
  EXPECT_EQ(data().ItemAt(sword)->Equipped(), 0u);
  EXPECT_THAT(Worn(OTPLAYER, wearer), IsEmpty());
  EXPECT_THAT(Cell(401, 400), ElementsAre(sword));
  EXPECT_EQ(data().ItemAt(sword)->Z(), -5);
  // Those around the wearer get the removal and the refresh but no draw, since the sword lands out
  // of their sight. The wearer's own client is told the same as a watcher.
  EXPECT_THAT(wearer_client.PacketsSoFar(), ElementsAreArray(TakenOff(sword, wearer_id)));
  EXPECT_THAT(watcher_client.PacketsSoFar(), ElementsAreArray(TakenOff(sword, wearer_id)));
  EXPECT_THAT(far_client.PacketsSoFar(), ElementsAre(Draw(sword)));
  // What a player knows must follow what was sent to the client: the one who got the draw knows
  // the sword, and the one who got the removal has forgotten it.
  EXPECT_TRUE(Known(far, sword));
  EXPECT_FALSE(Known(watcher, sword));
  EXPECT_THAT(ScriptLines(), ElementsAre(Event(sword, codes::ETUNEQUIPPED, wearer, OTPLAYER)));
}

TEST_F(EquipTest, UnequippingFromSomeoneWhoDoesNotWearItDoesNothing) {
  const uint32_t npc = AddNpc(160, 160);
  const uint32_t other = AddNpc(161, 160);
  const uint32_t worn = Sword(AddItemWornBy(OTNPC, npc));
  const uint32_t ground = Sword(AddGroundItem(162, 160));
  const uint32_t gone = AddNpc(163, 160);
  data().RemoveNpc(gone);

  struct Case {
    const char* what;
    uint32_t type, wearer, item;
  };
  // A gone wearer's ID reads 0, as does `Equipped` of every ground item.
  for (const Case c : {Case{"a gone wearer, a ground item", OTNPC, gone, ground},
                       Case{"no wearer, a ground item", OTPLAYER, 0, ground},
                       Case{"another wearer", OTNPC, other, worn}, Case{"an item type", OTITEM, npc, worn}}) {
    SCOPED_TRACE(c.what);
    PrimitiveUnequipItem(c.type, c.wearer, c.item, 170, 170, 0);
    EXPECT_THAT(Cell(162, 160), ElementsAre(ground));
    EXPECT_THAT(Cell(170, 170), IsEmpty());
    EXPECT_THAT(Worn(OTNPC, npc), ElementsAre(Id(worn)));
  }
  EXPECT_THAT(ScriptLines(), IsEmpty());
}

TEST_F(EquipTest, WhatACharacterWears) {
  const uint32_t player = AddPlayer(180, 180);
  const uint32_t npc = AddNpc(181, 180);
  const uint32_t sword = Sword(AddItemWornBy(OTPLAYER, player));
  const uint32_t backpack = AddItemWornBy(OTPLAYER, player);
  data().ItemAt(backpack)->SetGraphic(tiles::kBackpack);
  const uint32_t lost = AddItemWornBy(OTPLAYER, player);
  const uint32_t pants = AddItemWornBy(OTNPC, npc);
  data().ItemAt(pants)->SetGraphic(tiles::kPants);
  const uint32_t ground = AddGroundItem(182, 180);
  // Removed after it was put on, so its ID stays in the wearer's list with no item behind it.
  data().RemoveItem(lost);

  // The lost item keeps its place in the result as 0, so a caller must be ready for a 0 among the
  // indices.
  EXPECT_THAT(PrimitiveListEquippedItems(OTPLAYER, player), ElementsAre(sword, backpack, 0u));
  EXPECT_THAT(PrimitiveListEquippedItems(OTNPC, npc), ElementsAre(pants));
  EXPECT_THAT(PrimitiveListEquippedItems(OTITEM, ground), IsEmpty());
  EXPECT_EQ(PrimitiveGetEquipmentByLayer(OTPLAYER, player, codes::LBACKPACK), backpack);
  EXPECT_EQ(PrimitiveGetEquipmentByLayer(OTPLAYER, player, codes::LWEAPON), sword);
  // The NPC wears pants but this player does not: the lookup must stay within the character asked
  // about.
  EXPECT_EQ(PrimitiveGetEquipmentByLayer(OTPLAYER, player, codes::LPANTS), 0u);
  EXPECT_EQ(PrimitiveGetEquipmentByLayer(OTNPC, npc, codes::LPANTS), pants);
  EXPECT_EQ(PrimitiveGetEquipmentByLayer(OTITEM, ground, 0), 0u);
  EXPECT_EQ(PrimitiveIsEquippedBy(pants), npc);
  EXPECT_EQ(IsEquippedByObjectType(pants), OTNPC);
  EXPECT_EQ(PrimitiveIsEquippedBy(ground), 0u);
  EXPECT_EQ(IsEquippedByObjectType(ground), OTNONE);

  // While inactive, the queries answer as if nothing were worn, and the two moves must have no
  // effect.
  SetActive(false);
  EXPECT_THAT(PrimitiveListEquippedItems(OTPLAYER, player), IsEmpty());
  EXPECT_EQ(PrimitiveGetEquipmentByLayer(OTPLAYER, player, codes::LBACKPACK), 0u);
  EXPECT_EQ(PrimitiveIsEquippedBy(sword), 0u);
  EXPECT_EQ(IsEquippedByObjectType(sword), 0);
  PrimitiveUnequipItem(OTPLAYER, player, sword, 183, 180, 0);
  PrimitiveEquipItem(OTNPC, npc, ground);
  SetActive(true);
  // Checked after activation, because an inactive query would answer 0 whether or not the sword
  // had come off.
  EXPECT_EQ(PrimitiveIsEquippedBy(sword), player);
  EXPECT_THAT(Cell(182, 180), ElementsAre(ground));
}

}  // namespace
}  // namespace veyrune::rules
