// Invisible items, hidden characters and privileged players: what each
// client around is sent when a flag changes; and the kick.

#include "rules/visibility.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "item_moves.h"
#include "mapmaker.h"
#include "protocol/packets.h"
#include "protocol/view.h"
#include "rules/combat.h"
#include "rules/lookup.h"
#include "served_connection.h"
#include "viewer_connection.h"

namespace veyrune::rules {
namespace {

using protocol::KnownList;
using protocol::Packet;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::Not;
namespace tiles = mapmaker::tiles;

// The helpers put flags straight on the records, so setting up a scene does not run the operations
// under test or send their packets. Expected packets are built with the protocol's own functions
// from the records and compared whole, in order.
class VisibilityTest : public testing::ItemMovesTest {
 protected:
  // Packets and the Equipped field carry the object's ID, while the known lists and the operations
  // take its index, so the tests need both.
  static uint32_t CharacterId(uint32_t type, uint32_t index) { return PrimitiveGetObjectID(type, index); }
  static uint32_t AddCharacter(uint32_t type, uint16_t x, uint16_t y) {
    return type == OTPLAYER ? AddPlayer(x, y) : AddNpc(x, y);
  }
  // Changes the flag alone: no watcher is told and no known list is touched. A type other than
  // player or NPC does nothing.
  static void SetHiddenFlag(uint32_t type, uint32_t index) {
    if (type == OTPLAYER) data().PlayerAt(index)->SetHidden(1);
    if (type == OTNPC) data().NpcAt(index)->SetHidden(1);
  }
  // Hands the index back so that it can wrap the call that creates the player. Set this way, the
  // flag does not trigger the update of the player's own client.
  static uint32_t Privileged(uint32_t player) {
    data().PlayerAt(player)->SetPrivileged(1);
    return player;
  }
  // Like Privileged, marks the record silently and returns the index, which lets a test start from
  // an item that is already invisible.
  static uint32_t Invisible(uint32_t item) {
    data().ItemAt(item)->SetInvisible(1);
    return item;
  }
  static uint32_t SwordOn(uint8_t type, uint32_t wearer) {
    const uint32_t sword = AddItemWornBy(type, wearer);
    data().ItemAt(sword)->SetGraphic(tiles::kSword);
    return sword;
  }
  static uint32_t BagAt(uint16_t x, uint16_t y) {
    const uint32_t bag = AddGroundItem(x, y);
    data().ItemAt(bag)->SetContainer(1);
    data().ItemAt(bag)->SetGraphic(3702);
    return bag;
  }

  // Built from the record as it is at the time of the call, so call it after the change whose
  // drawing is expected.
  static Packet DrawCharacter(uint32_t type, uint32_t index) {
    return type == OTPLAYER ? protocol::DrawObjectPacket(*data().PlayerAt(index))
                            : protocol::DrawObjectPacket(*data().NpcAt(index));
  }
  // Remove packets name the object by a wire ID made from its type and ID, so a player and an NPC
  // need different ones.
  static Packet RemoveCharacter(uint32_t type, uint32_t index) {
    return protocol::RemoveObjectPacket(protocol::WireId(static_cast<uint8_t>(type), CharacterId(type, index)));
  }
  // A worn item shown (equip packet) or taken away (remove), each followed
  // by the wearer's appearance refresh.
  static std::vector<Packet> EquipShown(uint32_t item, uint32_t wearer_id) {
    return Join({{Equip(item, wearer_id)}, RefreshPair(wearer_id)});
  }
  static std::vector<Packet> WornRemoved(uint32_t item, uint32_t wearer_id) {
    return Join({{Remove(item)}, RefreshPair(wearer_id)});
  }
  // Flattens the groups into one list and keeps their order, which lets an expectation mix single
  // packets with the groups from EquipShown and WornRemoved.
  static std::vector<Packet> Join(std::initializer_list<std::vector<Packet>> parts) {
    std::vector<Packet> packets;
    for (const auto& part : parts) packets.insert(packets.end(), part.begin(), part.end());
    return packets;
  }
};

// An ordinary watcher loses the hidden character and later gets it back with its sword; a
// privileged one saw it throughout, so he is sent nothing either time.
TEST_F(VisibilityTest, HidingIsSeenByOrdinaryWatchersOnlyAndUnhidingDrawsWithEquipment) {
  for (const uint32_t type : {OTPLAYER, OTNPC}) {
    SCOPED_TRACE(type == OTPLAYER ? "a player" : "an NPC");
    // The two rounds share one world. Placing them 200 tiles apart keeps the characters of the
    // first out of view in the second.
    const uint16_t x = type == OTPLAYER ? 100 : 300;
    const uint32_t actor = AddCharacter(type, x, 100);
    const uint32_t sword = SwordOn(static_cast<uint8_t>(type), actor);
    const uint32_t watcher = AddPlayer(x + 1, 100);
    const uint32_t privileged = Privileged(AddPlayer(x + 2, 100));
    // Acquaints the ordinary watcher with the actor and his sword beforehand. The clients are
    // connected afterwards, so nothing sent here is counted below.
    protocol::EquipmentToViewer(static_cast<uint8_t>(type), watcher, actor);
    testing::ViewerConnection watcher_client(watcher);
    testing::ViewerConnection privileged_client(privileged);

    PrimitiveSetHidden(type, actor);
    EXPECT_FALSE(PrimitiveIsUnhidden(type, actor));
    EXPECT_THAT(watcher_client.PacketsSoFar(), ElementsAre(RemoveCharacter(type, actor)));
    // The actor must leave the known list along with the remove packet, or the server would go on
    // treating him as shown to this client.
    EXPECT_FALSE(protocol::KnownListContains(protocol::KnownListOf(static_cast<uint8_t>(type)), watcher, actor));
    EXPECT_THAT(privileged_client.PacketsSoFar(), IsEmpty());

    PrimitiveSetUnhidden(type, actor);
    EXPECT_TRUE(PrimitiveIsUnhidden(type, actor));
    // The character comes first and its equipment after it: draw, equip the sword, then the
    // appearance refresh.
    EXPECT_THAT(watcher_client.PacketsSoFar(),
                ElementsAreArray(Join({{DrawCharacter(type, actor)}, EquipShown(sword, CharacterId(type, actor))})));
    EXPECT_THAT(privileged_client.PacketsSoFar(), IsEmpty());
  }
}

// The player's own client must hear nothing of either change, since he does not vanish from his
// own screen.
TEST_F(VisibilityTest, AHiddenPlayerStillSeesHimself) {
  const uint32_t player = AddPlayer(100, 100);
  testing::ViewerConnection client(player);
  PrimitiveSetHidden(OTPLAYER, player);
  PrimitiveSetUnhidden(OTPLAYER, player);
  EXPECT_THAT(client.PacketsSoFar(), IsEmpty());
  // Only players and NPCs hide.
  const uint32_t item = AddGroundItem(100, 101);
  // The call has no effect on an item, and the getter answers false for it because the type has no
  // such state, not because the item is hidden.
  PrimitiveSetHidden(OTITEM, item);
  EXPECT_FALSE(PrimitiveIsUnhidden(OTITEM, item));
  EXPECT_THAT(client.PacketsSoFar(), IsEmpty());
}

// Invisibility changes who is shown the sword, not where it is: it stays equipped, and only the
// ordinary watcher in view gets packets.
TEST_F(VisibilityTest, AWornItemMadeInvisibleStaysWithItsWearerAndPrivilegedWatchersOnly) {
  const uint32_t wearer = AddPlayer(100, 100);
  const uint32_t sword = SwordOn(OTPLAYER, wearer);
  const uint32_t watcher = AddPlayer(101, 100);
  const uint32_t privileged = Privileged(AddPlayer(102, 100));
  // Seventeen tiles from the wearer, which is out of view, so this ordinary client must receive
  // nothing.
  const uint32_t far = AddPlayer(117, 100);
  testing::ViewerConnection wearer_client(wearer);
  testing::ViewerConnection watcher_client(watcher);
  testing::ViewerConnection privileged_client(privileged);
  testing::ViewerConnection far_client(far);
  const uint32_t wearer_id = CharacterId(OTPLAYER, wearer);

  PrimitiveSetInvisible(sword);
  EXPECT_FALSE(PrimitiveIsVisible(sword));
  // The sword's removal is followed by a refresh of the wearer, whose look has changed for this
  // watcher.
  EXPECT_THAT(watcher_client.PacketsSoFar(), ElementsAreArray(WornRemoved(sword, wearer_id)));
  EXPECT_THAT(wearer_client.PacketsSoFar(), IsEmpty());
  EXPECT_THAT(privileged_client.PacketsSoFar(), IsEmpty());
  EXPECT_THAT(far_client.PacketsSoFar(), IsEmpty());
  // The item still records its wearer, so making it visible again can find whom to show it on.
  EXPECT_EQ(data().ItemAt(sword)->Equipped(), wearer_id);

  PrimitiveSetVisible(sword);
  EXPECT_TRUE(PrimitiveIsVisible(sword));
  EXPECT_THAT(watcher_client.PacketsSoFar(), ElementsAreArray(EquipShown(sword, wearer_id)));
  // He could see the sword while it was invisible, so showing it again would be a duplicate.
  EXPECT_THAT(privileged_client.PacketsSoFar(), IsEmpty());
  EXPECT_THAT(far_client.PacketsSoFar(), IsEmpty());
}

// Two conditions decide whether a worn item is shown: its own flag and that of its wearer. The
// flag is cleared here, but an ordinary watcher who does not see the NPC must not be sent its
// sword.
TEST_F(VisibilityTest, AnItemMadeVisibleOnAHiddenWearerStaysUnseen) {
  const uint32_t wearer = AddNpc(100, 100);
  SetHiddenFlag(OTNPC, wearer);
  const uint32_t sword = Invisible(SwordOn(OTNPC, wearer));
  const uint32_t watcher = AddPlayer(101, 100);
  testing::ViewerConnection watcher_client(watcher);

  PrimitiveSetVisible(sword);
  EXPECT_TRUE(PrimitiveIsVisible(sword));
  EXPECT_THAT(watcher_client.PacketsSoFar(), IsEmpty());
}

TEST_F(VisibilityTest, AnItemOnACursorMadeInvisibleIsTakenOffIt) {
  const uint32_t holder = AddPlayer(10, 10);
  const uint32_t item = AddGroundItem(10, 11);
  // A drag is recorded on both sides, on the player and on the item. All four fields are set so
  // that they agree, as if the item had been picked up.
  data().PlayerAt(holder)->SetDragging(1);
  data().PlayerAt(holder)->SetDraggedItem(item);
  data().ItemAt(item)->SetDraggedBy(holder);
  data().ItemAt(item)->SetBeingDragged(1);
  testing::ViewerConnection client(holder);

  PrimitiveSetInvisible(item);
  // The drag is ended on the client first, by a four-byte packet, and then the item is removed.
  // The order is part of the check.
  EXPECT_THAT(client.PacketsSoFar(), ElementsAre(ElementsAre(0xFE, 0x45, 0x00, 0x04), Remove(item)));
  // Both sides of the drag must be cleared together; a leftover on either would tie the player to
  // an item he no longer holds.
  EXPECT_EQ(data().PlayerAt(holder)->Dragging(), 0);
  EXPECT_EQ(data().ItemAt(item)->DraggedBy(), 0u);
  EXPECT_EQ(data().ItemAt(item)->BeingDragged(), 0);
}

// For an item inside a bag, what counts is having that bag open. Being near is not enough, and a
// privileged viewer already sees the item and is sent nothing.
TEST_F(VisibilityTest, AnItemInABagOnTheGroundIsShownToTheOrdinaryViewersWhoHaveTheBagOpen) {
  const uint32_t bag = BagAt(50, 50);
  const uint32_t coin = Invisible(AddItemIn(bag));
  const uint32_t other_bag = BagAt(52, 50);
  const uint32_t open = AddPlayer(51, 50);
  const uint32_t elsewhere = AddPlayer(51, 51);
  const uint32_t privileged = Privileged(AddPlayer(51, 52));
  // Two viewers have the right bag open and differ only in the privilege.
  for (const uint32_t viewer : {open, privileged}) data().PlayerAt(viewer)->AppendOpenContainers(bag);
  // Stands as near as the others but looks into a different bag, so any packet to him would mean
  // that the open container was not checked.
  data().PlayerAt(elsewhere)->AppendOpenContainers(other_bag);
  testing::ViewerConnection open_client(open);
  testing::ViewerConnection elsewhere_client(elsewhere);
  testing::ViewerConnection privileged_client(privileged);

  PrimitiveSetVisible(coin);
  EXPECT_THAT(open_client.PacketsSoFar(), ElementsAre(InContainer(coin)));
  EXPECT_THAT(elsewhere_client.PacketsSoFar(), IsEmpty());
  EXPECT_THAT(privileged_client.PacketsSoFar(), IsEmpty());

  // The way back mirrors it: the ordinary viewer loses the coin and the privileged one keeps it
  // without a packet.
  PrimitiveSetInvisible(coin);
  EXPECT_THAT(open_client.PacketsSoFar(), ElementsAre(Remove(coin)));
  EXPECT_THAT(privileged_client.PacketsSoFar(), IsEmpty());
}

// The known list has to move in step with the packets: the item enters it when drawn and leaves it
// when removed.
TEST_F(VisibilityTest, AGroundItemMadeVisibleIsDrawnAndKnownThenForgottenAgain) {
  const uint32_t item = Invisible(AddGroundItem(60, 60));
  const uint32_t viewer = AddPlayer(61, 60);
  testing::ViewerConnection client(viewer);

  PrimitiveSetVisible(item);
  EXPECT_THAT(client.PacketsSoFar(), ElementsAre(Draw(item)));
  EXPECT_TRUE(Known(viewer, item));
  PrimitiveSetInvisible(item);
  EXPECT_THAT(client.PacketsSoFar(), ElementsAre(Remove(item)));
  EXPECT_FALSE(Known(viewer, item));
}

// Around a player who gains and loses the flag: a hidden player and a
// hidden NPC with a sword, a visible player with an invisible sword, an
// invisible item and a bag on the ground, and a hidden NPC out of view.
class PrivilegeTest : public VisibilityTest {
 protected:
  // Each sword needs its wearer's index, so the wearers must be initialised first. That order is
  // set by the member declaration below, not by this list; keep the two the same when adding a
  // member.
  PrivilegeTest()
      : hidden_player_(AddPlayer(99, 100)),
        player_(AddPlayer(100, 100)),
        hidden_npc_(AddNpc(101, 100)),
        npc_sword_(SwordOn(OTNPC, hidden_npc_)),
        other_(AddPlayer(102, 100)),
        invisible_sword_(Invisible(SwordOn(OTPLAYER, other_))),
        invisible_item_(Invisible(AddGroundItem(103, 100))),
        bag_(BagAt(104, 100)) {
    SetHiddenFlag(OTPLAYER, hidden_player_);
    SetHiddenFlag(OTNPC, hidden_npc_);
    // Seventeen tiles east of the player and so out of view. It appears in no expected list, and a
    // packet about it would fail the comparison.
    SetHiddenFlag(OTNPC, AddNpc(117, 100));
  }

  // The order of these names is the order of creation: hidden_npc_ must stay before npc_sword_,
  // and other_ before invisible_sword_.
  const uint32_t hidden_player_, player_, hidden_npc_, npc_sword_, other_, invisible_sword_, invisible_item_, bag_;
};

TEST_F(PrivilegeTest, BecomingPrivilegedShowsWhatWasConcealedAroundAndLosingItTakesItAway) {
  testing::ViewerConnection client(player_);
  const uint32_t npc_id = CharacterId(OTNPC, hidden_npc_);
  const uint32_t other_id = CharacterId(OTPLAYER, other_);

  // The hidden player and NPC are drawn whole, while the visible player gets only his invisible
  // sword added. The bag was never concealed, yet it is removed and drawn again.
  PrimitiveSetPrivileged(OTPLAYER, player_);
  EXPECT_TRUE(PrimitiveIsPrivileged(OTPLAYER, player_));
  // Players, NPCs, ground items; each in the grid's order.
  EXPECT_THAT(client.PacketsSoFar(),
              ElementsAreArray(Join({{DrawCharacter(OTPLAYER, hidden_player_)},
                                     EquipShown(invisible_sword_, other_id),
                                     {DrawCharacter(OTNPC, hidden_npc_)},
                                     EquipShown(npc_sword_, npc_id),
                                     {Draw(invisible_item_), Remove(bag_), Draw(bag_)}})));
  // What has just been shown must also be recorded as known, ground items included.
  EXPECT_TRUE(protocol::KnownListContains(KnownList::kPlayers, player_, hidden_player_));
  EXPECT_TRUE(protocol::KnownListContains(KnownList::kNpcs, player_, hidden_npc_));
  EXPECT_TRUE(Known(player_, invisible_item_));
  EXPECT_TRUE(Known(player_, bag_));

  // The same scene in reverse, with one difference: no separate removal is sent for the NPC's
  // sword, because it goes away with its wearer. The bag is once more removed and redrawn.
  PrimitiveSetUnprivileged(OTPLAYER, player_);
  EXPECT_FALSE(PrimitiveIsPrivileged(OTPLAYER, player_));
  EXPECT_THAT(client.PacketsSoFar(),
              ElementsAreArray(Join({{RemoveCharacter(OTPLAYER, hidden_player_)},
                                     WornRemoved(invisible_sword_, other_id),
                                     {RemoveCharacter(OTNPC, hidden_npc_)},
                                     {Remove(invisible_item_), Remove(bag_), Draw(bag_)}})));
  // The concealed objects must be forgotten too, so that the lists match what the client still
  // displays.
  EXPECT_FALSE(protocol::KnownListContains(KnownList::kPlayers, player_, hidden_player_));
  EXPECT_FALSE(protocol::KnownListContains(KnownList::kNpcs, player_, hidden_npc_));
  EXPECT_FALSE(Known(player_, invisible_item_));
  // The bag is still shown, so still known.
  EXPECT_TRUE(Known(player_, bag_));
}

TEST_F(PrivilegeTest, APlayerKeepsSeeingHisOwnInvisibleEquipmentWhenHeLosesTheFlag) {
  const uint32_t sword = Invisible(SwordOn(OTPLAYER, player_));
  // Sets the flag on the record directly, so the only packets the client sees come from losing it.
  Privileged(player_);
  testing::ViewerConnection client(player_);
  PrimitiveSetUnprivileged(OTPLAYER, player_);
  // The surroundings still produce their own packets, so the list is not empty; what must be
  // absent is the removal of his own sword.
  EXPECT_THAT(client.PacketsSoFar(), Not(Contains(Remove(sword))));
}

TEST_F(PrivilegeTest, OnlyAnOnlinePlayersClientIsUpdatedAndAnNpcOnlyChangesItsFlag) {
  // He is marked offline but still gets a connection below, so that a packet sent to him by
  // mistake could be read.
  const uint32_t offline = AddPlayer(100, 101, 0, false);
  const uint32_t npc = AddNpc(100, 102);
  testing::ViewerConnection offline_client(offline);
  testing::ViewerConnection client(player_);

  PrimitiveSetPrivileged(OTPLAYER, offline);
  // An NPC has no client to update. It stands near player_, whose connection shows that bystanders
  // are not told either.
  PrimitiveSetPrivileged(OTNPC, npc);
  EXPECT_TRUE(PrimitiveIsPrivileged(OTPLAYER, offline));
  EXPECT_TRUE(PrimitiveIsPrivileged(OTNPC, npc));
  PrimitiveSetUnprivileged(OTNPC, npc);
  EXPECT_FALSE(PrimitiveIsPrivileged(OTNPC, npc));
  EXPECT_THAT(offline_client.PacketsSoFar(), IsEmpty());
  EXPECT_THAT(client.PacketsSoFar(), IsEmpty());
}

TEST_F(VisibilityTest, NothingChangesWhileTheServerIsNotActive) {
  const uint32_t player = AddPlayer(10, 10);
  const uint32_t item = AddGroundItem(10, 11);
  testing::ViewerConnection client(player);

  // Every operation is called on objects it would otherwise change, so the checks after
  // reactivation show that the calls were dropped and not merely postponed.
  SetActive(false);
  PrimitiveSetInvisible(item);
  PrimitiveSetHidden(OTPLAYER, player);
  PrimitiveSetPrivileged(OTPLAYER, player);
  PrimitiveKick(player);
  // While inactive these getters answer false whatever the record holds; the same two calls give
  // true once the server is active again.
  EXPECT_FALSE(PrimitiveIsVisible(item));
  EXPECT_FALSE(PrimitiveIsUnhidden(OTPLAYER, player));
  SetActive(true);
  EXPECT_TRUE(PrimitiveIsVisible(item));
  EXPECT_TRUE(PrimitiveIsUnhidden(OTPLAYER, player));
  EXPECT_FALSE(PrimitiveIsPrivileged(OTPLAYER, player));
  // The kick was ignored as well, so the connection is still open and can carry the marker that
  // the next line relies on.
  EXPECT_FALSE(client.server()->Closed());
  EXPECT_THAT(client.PacketsSoFar(), IsEmpty());
}

TEST_F(VisibilityTest, AKickedPlayerIsLoggedOutAsIfHeHadLeft) {
  // Supplies the logout that the session's closing asks for. It is declared first and so destroyed
  // last, after the served connection has waited for its session to end.
  testing::LogoutAfterOnlogout logout;
  const uint32_t player = AddPlayer(100, 100);
  data().PlayerAt(player)->SetName("Ann");
  const uint32_t watcher = AddPlayer(101, 100);
  // The watcher must know the player beforehand, or there would be nothing to take off his screen
  // when the player leaves.
  protocol::EquipmentToViewer(OTPLAYER, watcher, player);
  testing::ViewerConnection watcher_client(watcher);
  // A plain viewer connection is not enough here: the logout is carried out by the closing of a
  // real session.
  testing::ServedConnection served(player);

  PrimitiveKick(player);
  // The closing of the session is not part of the kick call itself, so the records and packets may
  // be checked only once it has ended.
  served.WaitForSessionEnd();
  EXPECT_THAT(ScriptLines(), Contains("Player logged out: Ann"));
  EXPECT_EQ(data().PlayerAt(player)->Online(), 0);
  // The record lets go of the connection, which also leaves the second kick below with nothing to
  // close.
  EXPECT_EQ(data().PlayerAt(player)->Connection(), nullptr);
  EXPECT_THAT(watcher_client.PacketsSoFar(), ElementsAre(RemoveCharacter(OTPLAYER, player)));

  // Nobody to kick: nothing happens.
  PrimitiveKick(player);
  PrimitiveKick(0);
}

}  // namespace
}  // namespace veyrune::rules
