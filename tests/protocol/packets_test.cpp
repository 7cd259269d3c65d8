/*
 * Builds packets from records filled in by hand and compares them with the exact bytes expected on
 * the wire. A whole packet opens with FE, its type and a two-byte length, high byte first, that
 * counts those four bytes too. The tests pin the writer that lays out fields first, then the
 * builders that turn players, NPCs and items into packets. Equip packets also depend on the
 * current map, which is global state, so the test that sets one runs under a fixture that clears
 * it again.
 */
#include "protocol/packets.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "map/map_files.h"
#include "protocol/view_fixture.h"
#include "world/records.h"

namespace veyrune::protocol {
namespace {

using testing::Concat;
using testing::Field;
using testing::Hex;
namespace tiles = mapmaker::tiles;

// The six stats all differ (45, 50, 40, 30, 25, 35), so two swapped fields show up in the status
// bytes. Z is negative because it travels in one signed byte: -5 goes out as FB.
std::shared_ptr<tplayer> Aria() {
  auto player = std::make_shared<tplayer>();
  player->SetID(0x00012345);
  player->SetName("Aria");
  player->SetGraphic(400);
  player->SetX(0x0123);
  player->SetY(0x0456);
  player->SetZ(-5);
  player->SetFacing(3);
  player->SetHits(45);
  player->SetStrength(50);
  player->SetSex(1);
  player->SetDexterity(40);
  player->SetIntelligence(30);
  player->SetMana(25);
  player->SetFatigue(35);
  player->SetExperience(0x1234);
  player->SetLevel(3);
  return player;
}

std::shared_ptr<titem> Item(uint32_t id, uint16_t graphic) {
  auto item = std::make_shared<titem>();
  item->SetID(id);
  item->SetGraphic(graphic);
  return item;
}

// Equip packets read the layer from whichever map is current.
class PacketsTest : public ::testing::Test {
 protected:
  // A map left behind would give later tests real layers where they expect the 0 that is read
  // without a map.
  void TearDown() override { ClearCurrentMap(); }
};

TEST(PacketWriter, LaysOutBigEndianFieldsAfterTheHeader) {
  // The length 0x18 is 24: the 4-byte header plus 1 + 2 + 4 + 2 + 4 + 4 + 3. Text with a width
  // cuts "abcdef" to four bytes and pads "ab" with zeros to four, while TerminatedText adds a
  // single NUL.
  Packet packet = PacketWriter(0x99)
                      .Byte(0x01)
                      .Word(0x0203)
                      .DWord(0x04050607)
                      .Zeros(2)
                      .Text("abcdef", 4)
                      .Text("ab", 4)
                      .TerminatedText("hi")
                      .Finish();
  EXPECT_EQ(packet, Hex("FE 99 00 18  01 0203 04050607 0000  61626364 61620000  686900"));
}

TEST(PacketWriter, RefusesALengthTheHeaderCannotCarry) {
  PacketWriter fits(0x71);
  fits.Zeros(kMaxPacketLength - 4);
  EXPECT_EQ(fits.Finish().size(), kMaxPacketLength);

  PacketWriter too_long(0x71);
  // One byte more than fits beside the 4-byte header. Appending it must not throw; only Finish,
  // which fills in the length, does.
  too_long.Zeros(kMaxPacketLength - 3);
  EXPECT_THROW(too_long.Finish(), std::length_error);
}

TEST(Packets, DrawObjectForEachKindOfObject) {
  auto npc = std::make_shared<tnpc>();
  npc->SetID(0x777);
  npc->SetGraphic(200);
  npc->SetX(10);
  npc->SetY(20);
  npc->SetFacing(7);
  npc->SetZ(12);

  auto gold = Item(0xABC, tiles::kGold);
  gold->SetAmount(5);
  gold->SetStackable(1);
  gold->SetX(100);
  gold->SetY(200);
  gold->SetLighting(2);
  gold->SetColor(0x0481);
  // The same as the gold in every field but the stackable flag, so that flag alone decides whether
  // the amount of 5 is sent.
  auto pile = Item(0xABC, tiles::kGold);
  pile->SetAmount(5);
  pile->SetStackable(0);
  pile->SetX(100);
  pile->SetY(200);
  pile->SetLighting(2);
  pile->SetColor(0x0481);

  struct Case {
    const char* what;
    Packet packet;
    std::vector<uint8_t> expected;
  };
  // Items carry 0x40000000 on top of their ID, while players and NPCs go out with theirs
  // unchanged. The byte after the coordinates holds the facing of a player or NPC but the lighting
  // of an item, here 02.
  const Case cases[] = {
      {"player", DrawObjectPacket(*Aria()), Hex("FE 35 0015 00012345 0190 00 0000 0123 0456 03 FB 0000")},
      {"NPC", DrawObjectPacket(*npc), Hex("FE 35 0015 00000777 00C8 00 0000 000A 0014 07 0C 0000")},
      {"stackable item shows its amount", DrawObjectPacket(*gold),
       Hex("FE 35 0015 40000ABC 0EED 00 0005 0064 00C8 02 00 0481")},
      {"other item shows none", DrawObjectPacket(*pile), Hex("FE 35 0015 40000ABC 0EED 00 0000 0064 00C8 02 00 0481")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.packet, c.expected);
  }
}

TEST(Packets, DrawSelfRemoveAndOpenGump) {
  EXPECT_EQ(DrawSelfPacket(*Aria()), Hex("FE 3E 0013 00012345 0190 00 0123 0456 00 00 03 FB"));
  EXPECT_EQ(RemoveObjectPacket(WireId(OTITEM, 0xABC)), Hex("FE 3A 0008 40000ABC"));
  EXPECT_EQ(RemoveObjectPacket(WireId(OTPLAYER, 0x12345)), Hex("FE 3A 0008 00012345"));
  EXPECT_EQ(RemoveObjectPacket(WireId(OTNPC, 0x777)), Hex("FE 3A 0008 00000777"));
  EXPECT_EQ(OpenGumpPacket(WireId(OTITEM, 0xABF), 60), Hex("FE 42 000A 40000ABF 003C"));
  EXPECT_EQ(OpenGumpPacket(WireId(OTPLAYER, 0x12345), kPaperdollGump), Hex("FE 42 000A 00012345 000A"));
  EXPECT_EQ(std::vector<uint8_t>(kDragRefusedPacket.begin(), kDragRefusedPacket.end()), Hex("FE 45 0004"));
}

TEST_F(PacketsTest, EquipCarriesTheLayerOfTheGraphicsTileData) {
  auto sword = Item(0xABD, tiles::kSword);
  sword->SetColor(0x22);
  auto backpack = Item(0xABE, tiles::kBackpack);

  // Without a map every layer reads 0.
  EXPECT_EQ(EquipPacket(*sword, 0x12345), Hex("FE 4D 0012 40000ABD 0F5E 00 00 00012345 0022"));

  // The same sword now goes out with layer 1 instead of 0: the layer is looked up while the packet
  // is built and is not kept in the item.
  SetCurrentMap(testing::DemoTilesMap());
  EXPECT_EQ(EquipmentLayer(tiles::kSword), 1);
  EXPECT_EQ(EquipPacket(*sword, 0x12345), Hex("FE 4D 0012 40000ABD 0F5E 00 01 00012345 0022"));
  EXPECT_EQ(EquipPacket(*backpack, 0x777), Hex("FE 4D 0012 40000ABE 0E75 00 09 00000777 0000"));
}

TEST(Packets, AppearanceRefreshIsTwoWholePacketsInOneBuffer) {
  EXPECT_EQ(AppearanceRefreshPair(0x12345), Hex("FE A8 0009 00012345 01  FE A8 0009 00012345 00"));
}

TEST(Packets, AmountFieldCarriesTheSpellOfAScroll) {
  struct Case {
    uint32_t item_type;
    uint16_t field;
  };
  // Amount 7 everywhere: scrolls (14 to 20) show their spell instead.
  const Case cases[] = {{0, 7},  {13, 7}, {14, 0}, {15, 1}, {16, 2},
                        {17, 3}, {18, 4}, {19, 5}, {20, 8}, {21, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item_type);
    // The graphic is a scroll in every case, so the item type alone makes the difference. Type
    // minus 14 gives the spell up to 19, but 20 breaks the pattern with 8 instead of 6.
    auto item = Item(1, tiles::kScroll);
    item->SetItemType(c.item_type);
    item->SetAmount(7);
    EXPECT_EQ(AmountField(*item), c.field);
  }
}

TEST(Packets, ContainerItemAndContents) {
  auto scroll = Item(0xABE, tiles::kScroll);
  scroll->SetItemType(20);
  scroll->SetAmount(1);
  scroll->SetX(50);
  scroll->SetY(65);
  scroll->SetContained(0xABF);
  EXPECT_EQ(ContainerItemPacket(*scroll), Hex("FE 43 0017 40000ABE 1F2D 00 0008 0032 0041 40000ABF 0000"));

  auto gold = Item(0xB01, tiles::kGold);
  gold->SetAmount(100);
  gold->SetX(10);
  gold->SetY(20);
  auto light = Item(0xB02, tiles::kScroll);
  light->SetItemType(14);
  light->SetAmount(3);
  light->SetX(30);
  light->SetY(40);
  light->SetColor(5);
  const std::vector<std::shared_ptr<titem>> items{gold, light};
  // The length 0x2C is 44: 6 bytes up to and including the count, then 19 per item. The container
  // comes from the argument, as neither item has one set, and the type 14 scroll sends spell 0 in
  // place of its amount of 3.
  EXPECT_EQ(ContainerContentsPacket(items, 0xB00), Hex("FE 71 002C 0002"
                                                       "40000B01 0EED 00 0064 000A 0014 40000B00 0000"
                                                       "40000B02 1F2D 00 0000 001E 0028 40000B00 0005"));
}

TEST(Packets, ContainerContentsStopsWhereTheLengthFieldEnds) {
  // The length field ends at 65535, and 6 + 19 x 3448 is 65518; one more item would need 65537.
  // The count sent must shrink along with the length, or a client would read past the end.
  EXPECT_EQ(kMaxContentsItems, 3448u);
  auto item = Item(0xB01, tiles::kGold);
  for (size_t count : {kMaxContentsItems, kMaxContentsItems + 1, kMaxContentsItems + 500}) {
    SCOPED_TRACE(count);
    const std::vector<std::shared_ptr<titem>> items(count, item);
    Packet packet = ContainerContentsPacket(items, 0xB00);
    const size_t length = 6 + 19 * kMaxContentsItems;  // 65518
    ASSERT_EQ(packet.size(), length);
    EXPECT_EQ(packet[2] << 8 | packet[3], length);
    EXPECT_EQ(packet[4] << 8 | packet[5], kMaxContentsItems);
  }
}

TEST(Packets, OwnStatus) {
  Packet packet = OwnStatusPacket(*Aria());
  // Strength, intelligence and dexterity each appear twice: 0032 follows the hits and comes again
  // after the two 01 bytes, 001E stands on both sides of the mana 0019, and 0028 comes back after
  // the fatigue 0023.
  EXPECT_EQ(packet, Concat({Hex("FE 33 0044 00012345"), Field("Aria", 30),
                            Hex("002D 0032 01 01 0032 0028 001E 0019 001E 0023 0028 00001234 00000384 0002")}));
  // A level-3 player: 100 x 3 x 3 at 62, 3 - 1 at 66.
  EXPECT_EQ(packet[62] << 24 | packet[63] << 16 | packet[64] << 8 | packet[65], 900);
  EXPECT_EQ(packet[66] << 8 | packet[67], 2);
}

TEST(Packets, OwnStatusEdges) {
  auto player = Aria();
  player->SetName(std::string(40, 'x'));
  player->SetLevel(0);
  Packet packet = OwnStatusPacket(*player);
  ASSERT_EQ(packet.size(), kOwnStatusLength);
  // The name fills its 30 bytes, and level 0 has no "level - 1" to wrap.
  EXPECT_EQ(std::vector<uint8_t>(packet.begin() + 8, packet.begin() + 38), Field(std::string(30, 'x'), 30));
  // The hits still start at 8 + 30 = 38, so the 40-character name has pushed nothing along.
  EXPECT_EQ(packet[38] << 8 | packet[39], 45);
  EXPECT_EQ(packet[62] << 24 | packet[63] << 16 | packet[64] << 8 | packet[65], 0);
  EXPECT_EQ(packet[66] << 8 | packet[67], 0);

  player->SetLevel(255);
  packet = OwnStatusPacket(*player);
  // The product is 6502500, which needs more than 16 bits.
  EXPECT_EQ(packet[62] << 24 | packet[63] << 16 | packet[64] << 8 | packet[65], 100 * 255 * 255);
  EXPECT_EQ(packet[66] << 8 | packet[67], 254);
}

TEST(Packets, OtherStatusAndSkills) {
  auto npc = std::make_shared<tnpc>();
  npc->SetID(0x777);
  npc->SetName("Town Guard");
  npc->SetHits(90);
  npc->SetStrength(100);
  EXPECT_EQ(OtherStatusPacket(0x777, *npc), Concat({Hex("FE 33 002B 00000777"), Field("Town Guard", 30),
                                                    Hex("005A 0064 01")}));
  EXPECT_EQ(OtherStatusPacket(0x12345, *Aria()), Concat({Hex("FE 33 002B 00012345"), Field("Aria", 30),
                                                         Hex("002D 0032 01")}));

  auto player = Aria();
  player->SetMagicDefense(1);
  player->SetBattleDefense(2);
  player->SetStealing(3);
  player->SetHiding(4);
  player->SetFirstAid(5);
  player->SetDetectTrap(6);
  player->SetPeek(7);
  player->SetMagic(8);
  player->SetMelee(9);
  player->SetRangedWeapons(255);
  // Skills go out times ten in two bytes each: 1 becomes 000A, and 255 becomes 2550, or 09F6.
  EXPECT_EQ(SkillsPacket(*player), Hex("FE 6F 0019 00 000A 0014 001E 0028 0032 003C 0046 0050 005A 09F6"));
  npc->SetMelee(100);
  EXPECT_EQ(SkillsPacket(*npc), Hex("FE 6F 0019 00 0000 0000 0000 0000 0000 0000 0000 0000 03E8 0000"));
}

}  // namespace
}  // namespace veyrune::protocol
