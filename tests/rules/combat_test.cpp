/*
 * Runs the primitives for hits, mana, fatigue, death, resurrection and attacks against a scripted
 * world, then compares the stored state, the packets a connected viewer got and the lines the misc
 * scripts printed. ScriptLines() and PacketsSoFar() hand over what has gathered since they were
 * last read, so an expectation covers just the calls before it. A read that is left out spills
 * into the next one. Setup goes through data(), which changes a character without starting a
 * script.
 */
#include "rules/combat.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "protocol/packets.h"
#include "rules/events.h"
#include "rules/lookup.h"
#include "scripted_world.h"
#include "script/declarations.h"
#include "script/script_host.h"
#include "script/script_shard.h"
#include "viewer_connection.h"

namespace veyrune::rules {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// The Miscellaneous scripts of combat and death each print their name and
// five parameters on the console, so a test reads which ran and with what.
class CombatTest : public testing::ScriptedWorldTest {
 protected:
  // The scripts must be on disk before CompileScripts() runs. Its output is drained at the end, so
  // the first ScriptLines() of a test holds just what the test's own calls started.
  CombatTest() {
    shard_.Write("scripts/global.pas", "");
    for (const char* name : {"onattack", "ondeath", "onres"}) {
      shard_.Write(std::string("scripts/misc/") + name + ".pas", PrintingScript(name));
    }
    EXPECT_TRUE(host().CompileScripts(shard_.home()));
    ScriptLines();  // the compile step's own lines
  }

  // Built from the player's state at the moment of the call, so compare it before the next change
  // to that player.
  static protocol::Packet OwnStatus(uint32_t player) { return protocol::OwnStatusPacket(*data().PlayerAt(player)); }
};

// Hits go 30, 12, 0. The step to 12 sends one status and starts nothing; the step to 0 also marks
// the player dead and starts ondeath, still with a single status packet.
TEST_F(CombatTest, HitsOfZeroKillAPlayerStartOndeathAndSendTheStatus) {
  AddPlayer(1, 1);
  const uint32_t player = AddPlayer(50, 50);
  data().PlayerAt(player)->SetHits(30);
  testing::ViewerConnection client(player);

  PrimitiveSetHits(OTPLAYER, player, 12);
  EXPECT_EQ(data().PlayerAt(player)->Hits(), 12u);
  EXPECT_EQ(data().PlayerAt(player)->Dead(), 0u);
  EXPECT_THAT(client.PacketsSoFar(), ElementsAre(OwnStatus(player)));

  PrimitiveSetHits(OTPLAYER, player, 0);
  EXPECT_EQ(data().PlayerAt(player)->Hits(), 0u);
  EXPECT_EQ(data().PlayerAt(player)->Dead(), 1u);
  EXPECT_FALSE(PrimitiveIsAlive(player));
  // Four bars separate the five parameters: the object type (2 for a player, 3 for an NPC), the
  // index, and three left empty.
  EXPECT_THAT(ScriptLines(), ElementsAre("ondeath 2|" + std::to_string(player) + "|||"));
  EXPECT_THAT(client.PacketsSoFar(), ElementsAre(OwnStatus(player)));
}

TEST_F(CombatTest, HitsOfZeroOnAnNpcStartOndeathOnly) {
  const uint32_t viewer = AddPlayer(50, 50);
  const uint32_t npc = AddNpc(51, 50);
  data().NpcAt(npc)->SetHits(9);
  testing::ViewerConnection client(viewer);

  PrimitiveSetHits(OTNPC, npc, 0);
  EXPECT_EQ(data().NpcAt(npc)->Hits(), 0u);
  // Death does not delete the NPC here; it stays in the world with 0 hits.
  EXPECT_TRUE(PrimitiveObjectExists(OTNPC, npc));
  EXPECT_THAT(ScriptLines(), ElementsAre("ondeath 3|" + std::to_string(npc) + "|||"));
  // The packet names the NPC by its ID, while the script line above names it by its index.
  const uint32_t id = data().NpcAt(npc)->ID();
  EXPECT_THAT(client.PacketsSoFar(), ElementsAre(protocol::OtherStatusPacket(id, *data().NpcAt(npc))));
}

TEST_F(CombatTest, PrivilegedCharactersAreImmune) {
  const uint32_t viewer = AddPlayer(50, 50);
  const uint32_t staff = AddPlayer(50, 50);
  const uint32_t npc = AddNpc(50, 51);
  data().PlayerAt(staff)->SetPrivileged(1);
  data().NpcAt(npc)->SetPrivileged(1);
  for (uint32_t type : {uint32_t{OTPLAYER}, uint32_t{OTNPC}}) {
    const uint32_t index = type == OTPLAYER ? staff : npc;
    PrimitiveSetHits(type, index, 0);
    PrimitiveSetMana(type, index, 0);
    PrimitiveSetFatigue(type, index, 0);
  }
  // Takes no type, since it applies to players alone, and so stands outside the loop.
  PrimitiveSetDead(staff);
  testing::ViewerConnection client(viewer);

  EXPECT_TRUE(PrimitiveIsPrivileged(OTPLAYER, staff));
  EXPECT_TRUE(PrimitiveIsPrivileged(OTNPC, npc));
  EXPECT_FALSE(PrimitiveIsPrivileged(OTPLAYER, viewer));
  // An item has no privilege to report, so the answer for OTITEM is false.
  EXPECT_FALSE(PrimitiveIsPrivileged(OTITEM, AddGroundItem(1, 1)));
  EXPECT_EQ(data().PlayerAt(staff)->Dead(), 0u);
  EXPECT_TRUE(PrimitiveIsAlive(staff));
  EXPECT_THAT(ScriptLines(), IsEmpty());
  EXPECT_THAT(client.PacketsSoFar(), IsEmpty());
}

TEST_F(CombatTest, ManaAndFatigueAreSetAndShown) {
  const uint32_t player = AddPlayer(50, 50);
  testing::ViewerConnection client(player);
  PrimitiveSetMana(OTPLAYER, player, 17);
  PrimitiveSetFatigue(OTPLAYER, player, 23);
  EXPECT_EQ(data().PlayerAt(player)->Mana(), 17u);
  EXPECT_EQ(data().PlayerAt(player)->Fatigue(), 23u);
  // The first packet was built while fatigue still had its old value, so it cannot equal a packet
  // built now. Just its type byte, at offset 1, is compared; the second packet must match in full.
  const std::vector<std::vector<uint8_t>> sent = client.PacketsSoFar();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1], OwnStatus(player));
  EXPECT_EQ(sent[0][1], protocol::kStatusType);

  const uint32_t npc = AddNpc(60, 60);
  // Mana of 0 starts no ondeath, as the empty script output at the end confirms.
  PrimitiveSetMana(OTNPC, npc, 0);
  PrimitiveSetFatigue(OTNPC, npc, 5);
  EXPECT_EQ(data().NpcAt(npc)->Fatigue(), 5u);
  // Only hits of 0 are a death, and only players and NPCs have points.
  PrimitiveSetHits(OTITEM, AddGroundItem(50, 50), 0);
  // The index is that of a real player, but the type OTNONE keeps the call from reaching it.
  PrimitiveSetHits(OTNONE, player, 0);
  EXPECT_THAT(ScriptLines(), IsEmpty());
}

TEST_F(CombatTest, DeathAndResurrection) {
  const uint32_t player = AddPlayer(50, 50);
  PrimitiveSetAlive(player);  // alive already: nothing
  EXPECT_THAT(ScriptLines(), IsEmpty());

  PrimitiveSetDead(player);
  EXPECT_THAT(ScriptLines(), ElementsAre("ondeath 2|" + std::to_string(player) + "|||"));
  // Dying again starts the script again.
  PrimitiveSetDead(player);
  EXPECT_THAT(ScriptLines(), ElementsAre("ondeath 2|" + std::to_string(player) + "|||"));
  EXPECT_FALSE(PrimitiveIsAlive(player));

  PrimitiveSetAlive(player);
  EXPECT_TRUE(PrimitiveIsAlive(player));
  EXPECT_EQ(data().PlayerAt(player)->Dead(), 0u);
  // onres gets the index as its first parameter, without the object type that ondeath puts there.
  EXPECT_THAT(ScriptLines(), ElementsAre("onres " + std::to_string(player) + "||||"));

  // No player, no death.
  PrimitiveSetDead(0);
  PrimitiveSetDead(777);
  PrimitiveSetHits(OTPLAYER, 777, 0);
  PrimitiveSetHits(OTNPC, 777, 0);
  // False also covers an index without a player, so it does not prove that somebody died.
  EXPECT_FALSE(PrimitiveIsAlive(777));
  EXPECT_THAT(ScriptLines(), IsEmpty());
}

TEST_F(CombatTest, AnAttackStartsOnattackAndTellsOnlyAnNpcTarget) {
  const uint32_t player = AddPlayer(50, 50);
  const uint32_t attacker = AddNpc(51, 51);
  const uint32_t target = AddNpc(52, 52);
  const std::string a = std::to_string(attacker);

  PrimitiveAttack(attacker, OTPLAYER, player);
  // The first pair of parameters is the attacker, which is an NPC (type 3), the second pair is the
  // target, and the fifth stays empty.
  EXPECT_THAT(ScriptLines(), ElementsAre("onattack 3|" + a + "|2|" + std::to_string(player) + "|"));
  EXPECT_THAT(data().NpcAt(attacker)->Events(), IsEmpty());
  EXPECT_THAT(data().NpcAt(target)->Events(), IsEmpty());

  PrimitiveAttack(attacker, OTNPC, target);
  EXPECT_THAT(ScriptLines(), ElementsAre("onattack 3|" + a + "|3|" + std::to_string(target) + "|"));
  // The queued event points back at the attacker by type and index, so the target can tell who
  // struck it.
  EXPECT_THAT(data().NpcAt(target)->Events(), ElementsAre(TEvent{codes::ETATTACKED, OTNPC, "", attacker}));
  EXPECT_THAT(data().NpcAt(attacker)->Events(), IsEmpty());

  // Attacks by or on nothing.
  PrimitiveAttack(999, OTNPC, target);
  PrimitiveAttack(attacker, OTNPC, 999);
  PrimitiveAttack(attacker, OTALL, player);
  EXPECT_THAT(ScriptLines(), IsEmpty());
  // Still the one event of the valid attack: reading Events() does not empty the queue.
  EXPECT_EQ(data().NpcAt(target)->EventsCount(), 1u);
}

TEST_F(CombatTest, NothingWhileInactive) {
  const uint32_t player = AddPlayer(50, 50);
  const uint32_t npc = AddNpc(50, 50);
  data().PlayerAt(player)->SetHits(5);
  data().PlayerAt(player)->SetPrivileged(1);
  const uint32_t dead = AddPlayer(50, 50);
  data().PlayerAt(dead)->SetDead(1);
  SetActive(false);
  // While active, this call would start ondeath and the attack below would start onattack, so the
  // empty script output at the end covers both.
  PrimitiveSetHits(OTNPC, npc, 0);
  PrimitiveSetMana(OTNPC, npc, 3);
  PrimitiveSetFatigue(OTNPC, npc, 3);
  PrimitiveAttack(npc, OTPLAYER, player);
  PrimitiveSetAlive(dead);
  EXPECT_FALSE(PrimitiveIsPrivileged(OTPLAYER, player));
  EXPECT_FALSE(PrimitiveIsAlive(dead + 1));
  // Even a living player counts as not alive while the server is inactive.
  EXPECT_FALSE(PrimitiveIsAlive(AddPlayer(1, 1)));
  SetActive(true);
  EXPECT_EQ(data().NpcAt(npc)->Mana(), 0u);
  EXPECT_EQ(data().NpcAt(npc)->Hits(), 0u);
  EXPECT_EQ(data().PlayerAt(dead)->Dead(), 1u);
  EXPECT_THAT(ScriptLines(), IsEmpty());
}

}  // namespace
}  // namespace veyrune::rules
