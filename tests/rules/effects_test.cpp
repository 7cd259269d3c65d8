// Texts, animations, sounds and light sent by scripts: who receives each and
// the bytes of the packets only these operations send.

#include "rules/effects.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/packets.h"
#include "protocol/text.h"
#include "protocol/view_fixture.h"
#include "rules_world.h"
#include "script/bindings/script_probe.h"
#include "script/declarations.h"
#include "viewer_connection.h"

namespace veyrune::rules {
namespace {

using protocol::Packet;
using veyrune::testing::Concat;
using veyrune::testing::Hex;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Builders for expected packets, written out byte by byte so that the sending code is not compared
// with itself.
class EffectsTest : public testing::RulesWorldTest {
 protected:
  // High byte first: 0x01020304 becomes 01 02 03 04.
  static std::vector<uint8_t> BigEndian(uint32_t value) {
    return {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 8),
            static_cast<uint8_t>(value)};
  }
  // Packets name a character by its ID, while the rules functions take its index. The two must not
  // be mixed in an expectation.
  static uint32_t PlayerId(uint32_t player) { return data().PlayerAt(player)->ID(); }
  static uint32_t NpcId(uint32_t npc) { return data().NpcAt(npc)->ID(); }
  // Returns the index it was given, so that it can wrap AddPlayer in a declaration.
  static uint32_t Privileged(uint32_t player) {
    data().PlayerAt(player)->SetPrivileged(1);
    return player;
  }
  // The ID appears twice in a row, which makes 4 + 1 + 4 + 4 = 13 bytes in all.
  static std::vector<uint8_t> Animation(uint8_t number, uint32_t id) {
    return Concat({Hex("FE 4E 00 0D"), {number}, BigEndian(id), BigEndian(id)});
  }
  // The sound number takes two bytes, high byte first, and eight zero bytes follow: 5 + 2 + 8 = 15
  // bytes.
  static std::vector<uint8_t> Sound(uint16_t number) {
    return Concat({Hex("FE B8 00 0F 00"), {static_cast<uint8_t>(number >> 8), static_cast<uint8_t>(number)},
                   Hex("00 00 00 00 00 00 00 00")});
  }
};

TEST_F(EffectsTest, EachTextTypeReachesItsListeners) {
  // A hidden NPC speaks: what is said aloud is not held back by the viewer
  // rule. The addressee stands out of its view.
  const uint32_t npc = AddNpc(100, 100);
  data().NpcAt(npc)->SetName("Guard");
  data().NpcAt(npc)->SetHidden(1);
  const uint32_t addressee = AddPlayer(120, 100);
  // The two listeners mark the edge of hearing around (100, 100). This one is 16 tiles off on both
  // axes and still hears; the next is 17 off on one axis and does not. So the range is a square
  // with its edge included, not a circle.
  const uint32_t near = AddPlayer(116, 84);
  const uint32_t far = AddPlayer(117, 100);
  const uint32_t offline = AddPlayer(101, 100, 0, false);
  testing::ViewerConnection addressee_client(addressee);
  testing::ViewerConnection near_client(near);
  testing::ViewerConnection far_client(far);

  // A system message and a text above the head share type 6 and differ in the ID: 0 for the
  // system, the speaker's for the other. Speech has type 0 and is the one that carries the
  // speaker's name.
  const Packet system = protocol::TextPacket(0, 6, 1, 2, 3, "", "hi");
  const Packet speech = protocol::TextPacket(NpcId(npc), 0, 1, 2, 3, "Guard", "hi");
  const Packet above = protocol::TextPacket(NpcId(npc), 6, 1, 2, 3, "", "hi");
  struct Case {
    int32_t text_type;
    uint32_t to;
    std::vector<Packet> addressee;
    std::vector<Packet> near;
  };
  // Private kinds go to the addressee at any distance, here 20 tiles. Kinds said aloud ignore the
  // addressee and go by place, so the addressee hears nothing of them. The values 5 and -1 name no
  // kind of text and must send nothing.
  const Case cases[] = {
      {codes::TTSYSTEMMESSAGE, addressee, {system}, {}},
      {codes::TTSPEECHPRIVATE, addressee, {speech}, {}},
      {codes::TTSPEECH, addressee, {}, {speech}},
      {codes::TTTEXTABOVEPRIVATE, addressee, {above}, {}},
      {codes::TTTEXTABOVE, addressee, {}, {above}},
      {5, addressee, {}, {}},
      {-1, addressee, {}, {}},
      // An offline player has no client to be sent anything.
      {codes::TTSPEECHPRIVATE, offline, {}, {}},
      {codes::TTSYSTEMMESSAGE, offline, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "text type " << c.text_type << " to " << c.to);
    PrimitiveSendText(c.text_type, OTNPC, npc, c.to, "hi", 1, 2, 3);
    // PacketsSoFar hands over what came since the last call, so each case sees its own packets
    // alone. All clients are read in each round, or a stray packet would be blamed on a later
    // case.
    EXPECT_THAT(addressee_client.PacketsSoFar(), ElementsAreArray(c.addressee));
    EXPECT_THAT(near_client.PacketsSoFar(), ElementsAreArray(c.near));
    EXPECT_THAT(far_client.PacketsSoFar(), IsEmpty());
  }
}

TEST_F(EffectsTest, TextsSaidAloudReachThePlayersAroundTheObjectsMainLocation) {
  // A worn item's own X, Y mean nothing; its wearer's place counts.
  const uint32_t wearer = AddNpc(300, 300);
  const uint32_t ring = AddItemWornBy(OTNPC, wearer);
  const uint32_t at_wearer = AddPlayer(305, 300);
  const auto own = data().ItemAt(ring);
  // This listener stands exactly on the ring's own coordinates, so it would hear the texts if they
  // were used in place of the wearer's (300, 300).
  const uint32_t at_own_place = AddPlayer(own->X(), own->Y());
  testing::ViewerConnection wearer_side(at_wearer);
  testing::ViewerConnection own_side(at_own_place);

  PrimitiveSendText(codes::TTTEXTABOVE, OTITEM, ring, 0, "glows", 9, 9, 9);
  PrimitiveSendText(codes::TTSPEECH, OTITEM, ring, 0, "hums", 9, 9, 9);
  // For an item the ID depends on the kind of text: the text above it carries the ring's ID, but
  // its speech carries 0. Both leave the name empty.
  EXPECT_THAT(wearer_side.PacketsSoFar(), ElementsAre(protocol::TextPacket(own->ID(), 6, 9, 9, 9, "", "glows"),
                                                      protocol::TextPacket(0, 0, 9, 9, 9, "", "hums")));
  EXPECT_THAT(own_side.PacketsSoFar(), IsEmpty());
}

TEST_F(EffectsTest, AnimationPacketCarriesTheLowByteAndTheCharactersIdTwice) {
  const uint32_t player = AddPlayer(50, 50);
  const uint32_t npc = AddNpc(51, 50);
  const uint32_t item = AddGroundItem(52, 50);
  testing::ViewerConnection client(player);

  // The number is cut to its low byte: 0x1234 is sent as 0x34 and -1 as 0xFF. An item is no
  // character, so the packet for it carries 0 in both ID places.
  PrimitivePlayAnimationPrivate(player, OTNPC, npc, 0x1234);
  PrimitivePlayAnimationPrivate(player, OTPLAYER, player, -1);
  PrimitivePlayAnimationPrivate(player, OTITEM, item, 7);
  EXPECT_THAT(client.PacketsSoFar(),
              ElementsAre(Animation(0x34, NpcId(npc)), Animation(0xFF, PlayerId(player)), Animation(7, 0)));
}

TEST_F(EffectsTest, AnAnimationIsSeenAroundTheObjectByThoseWhoMaySeeIt) {
  const uint32_t ordinary = AddPlayer(200, 200);
  const uint32_t privileged = Privileged(AddPlayer(201, 200));
  // The next two players are privileged so that hiding cannot be what keeps packets from them. The
  // first is 23 or more tiles away on the X axis; the other is near enough but offline.
  const uint32_t far = Privileged(AddPlayer(230, 200));
  const uint32_t offline = Privileged(AddPlayer(202, 200, 0, false));
  const uint32_t npc = AddNpc(205, 205);
  const uint32_t hidden_npc = AddNpc(205, 206);
  data().NpcAt(hidden_npc)->SetHidden(1);
  const uint32_t actor = AddPlayer(206, 205);
  const uint32_t hidden_actor = AddPlayer(206, 206);
  data().PlayerAt(hidden_actor)->SetHidden(1);
  const uint32_t item = AddGroundItem(207, 205);
  testing::ViewerConnection ordinary_client(ordinary);
  testing::ViewerConnection privileged_client(privileged);
  testing::ViewerConnection far_client(far);
  testing::ViewerConnection offline_client(offline);

  struct Case {
    const char* what;
    uint32_t type, index;
    uint32_t id;
    bool ordinary_sees;
  };
  // A hidden character's animation goes to the privileged player alone, and so does one played on
  // an item, although the item is not hidden.
  const Case cases[] = {
      {"a visible NPC", OTNPC, npc, NpcId(npc), true},
      {"a hidden NPC", OTNPC, hidden_npc, NpcId(hidden_npc), false},
      {"a visible player", OTPLAYER, actor, PlayerId(actor), true},
      {"a hidden player", OTPLAYER, hidden_actor, PlayerId(hidden_actor), false},
      {"an item", OTITEM, item, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PrimitivePlayAnimation(c.type, c.index, 3);
    const std::vector<uint8_t> packet = Animation(3, c.id);
    // The privileged player must get the packet in all five cases. This shows that the animation
    // was sent, so an empty result for the ordinary player means it was held back.
    EXPECT_THAT(privileged_client.PacketsSoFar(), ElementsAre(packet));
    if (c.ordinary_sees) {
      EXPECT_THAT(ordinary_client.PacketsSoFar(), ElementsAre(packet));
    } else {
      EXPECT_THAT(ordinary_client.PacketsSoFar(), IsEmpty());
    }
    EXPECT_THAT(far_client.PacketsSoFar(), IsEmpty());
    EXPECT_THAT(offline_client.PacketsSoFar(), IsEmpty());
  }
}

TEST_F(EffectsTest, SoundsReachOneOrEveryOnlinePlayerAroundAPlace) {
  // Again the edge of the square around (100, 100): 16 tiles off on both axes is inside, 17 on one
  // axis is outside.
  const uint32_t near = AddPlayer(116, 116);
  const uint32_t far = AddPlayer(117, 100);
  const uint32_t offline = AddPlayer(100, 101, 0, false);
  testing::ViewerConnection near_client(near);
  testing::ViewerConnection far_client(far);
  testing::ViewerConnection offline_client(offline);

  // The private call goes by player, not by place. The number 0x0102 has two different bytes, so a
  // swapped order would show as 02 01.
  PrimitivePlaySoundEffectPrivate(far, 0x0102);
  EXPECT_THAT(far_client.PacketsSoFar(),
              ElementsAre(Hex("FE B8 00 0F 00 01 02 00 00 00 00 00 00 00 00")));

  PlaySoundEffect(100, 100, 0x2A);
  EXPECT_THAT(near_client.PacketsSoFar(), ElementsAre(Sound(0x2A)));
  // Reading the private sound above has emptied this client, so anything found here would come
  // from the sound played at the place.
  EXPECT_THAT(far_client.PacketsSoFar(), IsEmpty());
  EXPECT_THAT(offline_client.PacketsSoFar(), IsEmpty());
}

TEST_F(EffectsTest, LightLevelIsFiveBytesThenTheDrawSelfForEveryOnlinePlayerOfTheWorld) {
  const uint32_t here = AddPlayer(0, 0);
  // The two online players stand over a thousand tiles apart, so a range limit of any usual view
  // size would miss one of them.
  const uint32_t there = AddPlayer(1023, 1023);
  const uint32_t offline = AddPlayer(1, 0, 0, false);
  testing::ViewerConnection here_client(here);
  testing::ViewerConnection there_client(there);
  testing::ViewerConnection offline_client(offline);

  PrimitiveSetLightLevelPrivate(here, 9);
  // The five bytes are taken by count, and the draw of the player himself must come right after
  // them. The empty check that follows shows that nothing else was sent.
  EXPECT_EQ(here_client.NextBytes(5), Hex("FE A9 00 0F 09"));
  EXPECT_EQ(here_client.NextPacket(), protocol::DrawSelfPacket(*data().PlayerAt(here)));
  EXPECT_THAT(here_client.PacketsSoFar(), IsEmpty());
  EXPECT_THAT(there_client.PacketsSoFar(), IsEmpty());

  SetLightLevel(3);
  // Each client must get a draw of its own player, so the expected packet is built anew for each
  // pair.
  for (auto [player, client] : {std::pair{here, &here_client}, std::pair{there, &there_client}}) {
    EXPECT_EQ(client->NextBytes(5), Hex("FE A9 00 0F 03"));
    EXPECT_EQ(client->NextPacket(), protocol::DrawSelfPacket(*data().PlayerAt(player)));
    EXPECT_THAT(client->PacketsSoFar(), IsEmpty());
  }
  EXPECT_THAT(offline_client.PacketsSoFar(), IsEmpty());
}

TEST_F(EffectsTest, NothingIsSentWhileTheServerIsNotActive) {
  // Privileged, online and one tile from the NPC: while active, the player would be within reach
  // of all the calls below, so silence can only come from the inactive state.
  const uint32_t player = Privileged(AddPlayer(10, 10));
  const uint32_t npc = AddNpc(11, 10);
  testing::ViewerConnection client(player);

  SetActive(false);
  PrimitiveSendText(codes::TTSYSTEMMESSAGE, OTNPC, npc, player, "hi", 0, 0, 0);
  PrimitiveSendText(codes::TTSPEECH, OTNPC, npc, player, "hi", 0, 0, 0);
  PrimitivePlayAnimationPrivate(player, OTNPC, npc, 1);
  PrimitivePlayAnimation(OTNPC, npc, 1);
  PrimitivePlaySoundEffectPrivate(player, 1);
  PlaySoundEffect(10, 10, 1);
  PrimitiveSetLightLevelPrivate(player, 1);
  SetLightLevel(1);
  SetActive(true);
  EXPECT_THAT(client.PacketsSoFar(), IsEmpty());
}

// An empty subclass gives these tests a suite name of their own while they keep the probe's
// fixture.
class EffectsScriptTest : public script::testing::ScriptProbeTest {};

TEST_F(EffectsScriptTest, OnlyTheKindsOfTextThatAddressAPlayerNeedAPlayerReference) {
  const uint32_t npc = AddNpc(40, 40);
  const uint32_t player = AddPlayer(41, 40);
  testing::ViewerConnection client(player);
  const std::string speaker = "GetObjectReference(OTNPC, " + std::to_string(npc) + ")";
  const std::string to_player = "GetObjectReference(OTPLAYER, " + std::to_string(player) + ")";
  const std::vector<std::string> lines =
      Run("", "SendText(TTSPEECHPRIVATE, " + speaker + ", " + speaker + ", 'not sent', 1, 2, 3);\r\n" +
                  "SendText(TTTEXTABOVEPRIVATE, " + speaker + ", " + speaker + ", 'not sent', 1, 2, 3);\r\n" +
                  "SendText(TTSPEECH, " + speaker + ", " + speaker + ", 'aloud', 1, 2, 3);\r\n" +
                  "SendText(TTTEXTABOVE, " + speaker + ", " + speaker + ", 'above', 1, 2, 3);\r\n" +
                  "SendText(TTSYSTEMMESSAGE, " + speaker + ", " + to_player + ", 'system', 1, 2, 3);\r\n" +
                  "PrintServerMessage('[' + RequestInput(" + speaker + ") + ']');");
  EXPECT_THAT(lines, ElementsAre("[]"));
  const uint32_t npc_id = data().NpcAt(npc)->ID();
  // The NPC was given no name here, so even its speech has an empty one. The system message
  // carries ID 0 although a speaker was passed.
  EXPECT_THAT(client.PacketsSoFar(), ElementsAre(protocol::TextPacket(npc_id, 0, 1, 2, 3, "", "aloud"),
                                                 protocol::TextPacket(npc_id, 6, 1, 2, 3, "", "above"),
                                                 protocol::TextPacket(0, 6, 1, 2, 3, "", "system")));
}

}  // namespace
}  // namespace veyrune::rules
