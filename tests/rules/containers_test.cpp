/*
 * Moves items between the ground, containers and wearers through the primitives, and checks
 * opening, listing, searching and amounts. A test lays out its items, makes the call, then
 * compares item fields, contents lists, map cells, printed events and client packets. The
 * primitives take and return indexes, while Contained(), Equipped() and the contents lists hold
 * IDs, which is why Id() appears in so many expectations. A whole move keeps the item's index; a
 * partial move leaves the source where it is and creates a new item for the part. ScriptLines()
 * and PacketsSoFar() empty what they return, so each check covers the calls since the last read.
 */
#include "rules/containers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "item_moves.h"
#include "mapmaker.h"
#include "protocol/packets.h"
#include "protocol/view.h"
#include "rules/lookup.h"
#include "script/declarations.h"
#include "viewer_connection.h"

namespace veyrune::rules {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
namespace tiles = mapmaker::tiles;

class ContainerTest : public testing::ItemMovesTest {
 protected:
  // The result holds IDs in stored order, so compare it with Id(item) and not with an index.
  static std::vector<uint32_t> Contents(uint32_t container) { return data().ItemAt(container)->ContainedItems(); }
};

// --- Inserting -----------------------------------------------------------------

TEST_F(ContainerTest, InsertingPartOfAStackPutsANewStackInTheBag) {
  // A stack of 10 loses 4 to the bag: the source keeps its index and its cell with 6 left, and a
  // new item carries the 4 with the source's graphic.
  const uint32_t viewer = AddPlayer(100, 100);
  const uint32_t stack = Watched(MakeStack(AddGroundItem(101, 100, 3), 10));
  data().ItemAt(stack)->SetGraphic(tiles::kGold);
  const uint32_t bag = Bag(102, 100);
  testing::ViewerConnection client(viewer);
  // New items are added at the end, so the count before the call is the index that the split-off
  // stack will get.
  const size_t next_index = data().ItemCount();

  PrimitiveInsertItem(stack, bag, 30, 40, 4);

  const uint32_t split = static_cast<uint32_t>(next_index);
  ASSERT_EQ(data().ItemCount(), next_index + 1);
  EXPECT_EQ(data().ItemAt(stack)->Amount(), 6u);
  EXPECT_THAT(Cell(101, 100), ElementsAre(stack));
  EXPECT_EQ(data().ItemAt(stack)->Contained(), 0u);
  auto part = data().ItemAt(split);
  EXPECT_EQ(part->Amount(), 4u);
  EXPECT_EQ(part->Graphic(), tiles::kGold);
  EXPECT_EQ(part->Contained(), Id(bag));
  EXPECT_EQ(part->X(), 30u);
  EXPECT_EQ(part->Y(), 40u);
  // The insert call names no height, so the part has the 3 that its source was given on the
  // ground.
  EXPECT_EQ(part->Z(), 3);
  EXPECT_THAT(Contents(bag), ElementsAre(Id(split)));
  // A third entry would mean that the new stack had been put on the map as well as in the bag.
  EXPECT_EQ(grids().items.EntryCount(), 2u);  // the source and the bag
  // The remaining 6 redrawn where they lie, the 4 shown in the bag's window.
  EXPECT_THAT(client.PacketsSoFar(), ElementsAre(Draw(stack), InContainer(split)));
  // The bag's event names the source stack and not the new item. A script that wants the part has
  // to take it from the ETUNSTACKED event of the source.
  EXPECT_THAT(ScriptLines(),
              UnorderedElementsAre(Event(stack, codes::ETUNSTACKED, split), Event(bag, codes::ETITEMINSERTED, stack)));
}

TEST_F(ContainerTest, AnAmountThatCoversTheStackMovesTheWholeItem) {
  struct Case {
    uint8_t stackable;
    uint16_t amount;
  };
  // A count of 0 names no part: the whole stack goes, and no empty stack is
  // made under a new ID. A non-stackable item always moves whole.
  uint16_t x = 200;
  // The stack holds 10, so 10 is the exact limit, while 11 and 0xFFFF ask for more than there is.
  // The move then takes the item as it is, and its amount stays 10.
  for (const Case c : {Case{1, 0}, Case{1, 10}, Case{1, 11}, Case{1, 0xFFFF}, Case{0, 3}, Case{0, 0}}) {
    SCOPED_TRACE(std::to_string(c.stackable) + " " + std::to_string(c.amount));
    // Each case gets a column of its own, 210, 220 and so on up to 260, so no item of an earlier
    // case turns up in the cells checked.
    x += 10;
    const uint32_t item = Watched(AddGroundItem(x, 200));
    data().ItemAt(item)->SetStackable(c.stackable);
    data().ItemAt(item)->SetAmount(10);
    const uint32_t bag = Bag(x, 201);
    // An unchanged count after the move shows that the item itself went and that no copy was made.
    const size_t items = data().ItemCount();

    PrimitiveInsertItem(item, bag, 11, 12, c.amount);
    EXPECT_EQ(data().ItemCount(), items);
    EXPECT_EQ(data().ItemAt(item)->Amount(), 10u);
    EXPECT_EQ(data().ItemAt(item)->Contained(), Id(bag));
    EXPECT_THAT(Contents(bag), ElementsAre(Id(item)));
    EXPECT_THAT(Cell(x, 200), IsEmpty());
    EXPECT_THAT(ScriptLines(),
                UnorderedElementsAre(Event(item, codes::ETINSERTED, bag), Event(bag, codes::ETITEMINSERTED, item)));

    // The way back follows the same rule for the amount. The item lands on a free cell at the
    // height given, and the pair of events mirrors that of the insertion.
    PrimitiveRemoveItem(item, bag, x, 206, 7, c.amount);
    EXPECT_EQ(data().ItemCount(), items);
    EXPECT_EQ(data().ItemAt(item)->Amount(), 10u);
    EXPECT_EQ(data().ItemAt(item)->Contained(), 0u);
    EXPECT_THAT(Contents(bag), IsEmpty());
    EXPECT_THAT(Cell(x, 206), ElementsAre(item));
    EXPECT_EQ(data().ItemAt(item)->Z(), 7);
    EXPECT_THAT(ScriptLines(),
                UnorderedElementsAre(Event(item, codes::ETREMOVED, bag), Event(bag, codes::ETITEMREMOVED, item)));
  }
}

TEST_F(ContainerTest, TheDefaultInsertPositionStandsInForEitherCoordinate) {
  struct Case {
    uint16_t x, y;
    uint16_t want_x, want_y;
  };
  // 0xFFFF asks for the bag's default on that axis alone. With defaults 44 and 55, a call with
  // (0xFFFF, 7) puts the item at (44, 7).
  for (const Case c :
       {Case{0xFFFF, 0xFFFF, 44, 55}, Case{0xFFFF, 7, 44, 7}, Case{6, 0xFFFF, 6, 55}, Case{6, 7, 6, 7}}) {
    SCOPED_TRACE(std::to_string(c.x) + " " + std::to_string(c.y));
    const uint32_t bag = Bag(50, 50);
    data().ItemAt(bag)->SetDefaultInsertPositionX(44);
    data().ItemAt(bag)->SetDefaultInsertPositionY(55);
    const uint32_t item = AddGroundItem(50, 51);
    PrimitiveInsertItem(item, bag, c.x, c.y, 1);
    EXPECT_EQ(data().ItemAt(item)->X(), c.want_x);
    EXPECT_EQ(data().ItemAt(item)->Y(), c.want_y);
  }
}

TEST_F(ContainerTest, AMoveBetweenContainersIsARemovalThenAnInsertion) {
  const uint32_t from = Bag(60, 60);
  const uint32_t to = Bag(61, 60);
  const uint32_t item = Watched(AddItemIn(from));
  const uint32_t other = AddItemIn(from);

  // The target's contents are held, so the move stops half-way: the
  // removal's events have fired, the insertion's not yet.
  auto target = data().ItemAt(to);
  // Whoever wants to change the target's contents now has to wait until this thread lets go.
  target->AcquireBusy(ItemBusy::ContentsBusy);
  // The move needs its own thread: run here, it would wait for a hold that this same thread has.
  std::thread mover([&] { PrimitiveInsertItem(item, to, 20, 21, 0); });
  // Waits for the two removal lines and takes them, so that the later ScriptLines() holds the
  // insertion's lines alone.
  const std::vector<std::string> removal = AwaitScriptLines(2);
  // The release has to come before join(), since the mover cannot finish while the contents are
  // held.
  target->ReleaseBusy(ItemBusy::ContentsBusy);
  mover.join();

  EXPECT_THAT(removal,
              UnorderedElementsAre(Event(item, codes::ETREMOVED, from), Event(from, codes::ETITEMREMOVED, item)));
  EXPECT_THAT(ScriptLines(),
              UnorderedElementsAre(Event(item, codes::ETINSERTED, to), Event(to, codes::ETITEMINSERTED, item)));
  EXPECT_THAT(Contents(from), ElementsAre(Id(other)));
  EXPECT_THAT(Contents(to), ElementsAre(Id(item)));
  // The primitive answers with the container's index, whereas the item itself stores the ID.
  EXPECT_EQ(PrimitiveIsContainedIn(item), to);
}

// The layout is outer, holding middle, holding inner. Putting outer into one of the three would
// cut the whole chain off from the ground, so a refusal has to look beyond the direct contents.
TEST_F(ContainerTest, InsertsThatWouldBreakTheWorldAreRefused) {
  const uint32_t outer = Bag(70, 70);
  const uint32_t middle = AddItemIn(outer);
  // An item made inside another is no container by itself; without this mark the case would be
  // refused for the wrong reason.
  data().ItemAt(middle)->SetContainer(1);
  const uint32_t inner = AddItemIn(middle);
  data().ItemAt(inner)->SetContainer(1);
  const uint32_t loose = Watched(AddGroundItem(70, 71));
  const uint32_t plain = AddGroundItem(70, 72);  // no container
  const uint32_t gone = AddGroundItem(70, 73);
  // The index is kept and used below, both as a target and as the item to move.
  data().RemoveItem(gone);

  struct Case {
    const char* what;
    uint32_t item, container;
  };
  for (const Case c : {Case{"into itself", outer, outer}, Case{"into a bag it holds", outer, middle},
                       Case{"into a bag deep inside", outer, inner}, Case{"into no container", loose, plain},
                       Case{"into a deleted bag", loose, gone}, Case{"a deleted item", gone, outer}}) {
    SCOPED_TRACE(c.what);
    PrimitiveInsertItem(c.item, c.container, 1, 1, 0);
    // The cases share one layout, so each refusal has to leave it as it was for the next.
    EXPECT_EQ(data().ItemAt(outer)->Contained(), 0u);
    EXPECT_THAT(Cell(70, 70), ElementsAre(outer));
    EXPECT_THAT(Cell(70, 71), ElementsAre(loose));
    EXPECT_THAT(Contents(middle), ElementsAre(Id(inner)));
    EXPECT_THAT(Contents(plain), IsEmpty());
    // A refused move must not leave the item marked as being dragged.
    EXPECT_EQ(data().ItemAt(outer)->BeingDragged(), 0u);
  }
  EXPECT_THAT(ScriptLines(), IsEmpty());
}

TEST_F(ContainerTest, AnInsertIntoALoopOfContainersEnds) {
  // Two bags that hold each other (a world file or an old fault made them):
  // the insert finishes and the item is inside.
  const uint32_t first = Bag(80, 80);
  const uint32_t second = AddItemIn(first);
  data().ItemAt(second)->SetContainer(1);
  // The link is stored on both sides, as the holder's ID in the item and as an entry in the
  // holder's contents, so closing the loop takes both writes.
  data().ItemAt(first)->SetContained(Id(second));
  data().ItemAt(second)->AppendContainedItems(Id(first));
  // A contained item does not lie on the map, so its ground entry has to go to match the new link.
  grids().items.GridRemove(first, 80, 80);
  const uint32_t item = AddGroundItem(81, 80);

  // Above second the holders run first, second, first and so on without reaching the ground, so a
  // walk up the chain needs a stop of its own.
  PrimitiveInsertItem(item, second, 1, 1, 0);
  EXPECT_EQ(PrimitiveIsContainedIn(item), second);
  // No item has this type, so the recursive search cannot leave early with a hit and must come to
  // an end inside the loop.
  EXPECT_EQ(PrimitiveFindItemInContainer(first, 12345, true), 0u);
}

TEST_F(ContainerTest, AnItemWhoseHolderIsGoneLiesLoose) {
  const uint32_t bag = Bag(90, 90);
  for (const bool was_worn : {false, true}) {
    SCOPED_TRACE(was_worn ? "worn by a deleted NPC" : "in a deleted bag");
    const uint32_t holder = was_worn ? AddNpc(91, 91) : Bag(91, 91);
    const uint32_t item = Watched(was_worn ? AddItemWornBy(OTNPC, holder) : AddItemIn(holder));
    // The holder is deleted straight from the data, and the item goes into the insert below
    // without having been taken out first.
    if (was_worn) {
      data().RemoveNpc(holder);
    } else {
      data().RemoveItem(holder);
    }

    // Taking it out of a holder that refuses to give it up would never end.
    PrimitiveInsertItem(item, bag, 5, 5, 0);
    EXPECT_EQ(PrimitiveIsContainedIn(item), bag);
    // The worn case must lose its wearer too, or the item would count as worn and contained at
    // once.
    EXPECT_EQ(data().ItemAt(item)->Equipped(), 0u);
    // Only the insertion is reported. There is no holder left to remove the item from, so no
    // ETREMOVED is printed.
    EXPECT_THAT(ScriptLines(),
                UnorderedElementsAre(Event(item, codes::ETINSERTED, bag), Event(bag, codes::ETITEMINSERTED, item)));
  }

  // A stack that names a deleted bag is split where it lies.
  const uint32_t gone = Bag(92, 92);
  const uint32_t stack = MakeStack(AddItemIn(gone), 8);
  data().RemoveItem(gone);
  // Deleting an item does not lower the count, so this is still the index of the next new item.
  const size_t next_index = data().ItemCount();
  // Takes 3 of the 8 to (93, 93), which leaves 5.
  PrimitiveUnstack(stack, 93, 93, 0, 3);
  EXPECT_EQ(data().ItemAt(stack)->Amount(), 5u);
  EXPECT_THAT(Cell(93, 93), ElementsAre(next_index));
}

// --- Removing and unstacking ------------------------------------------------------

TEST_F(ContainerTest, RemovingFromAWornBackpackIsDrawnAtTheNewPlace) {
  // Two places are watched: the wearer and the watcher stand around (100, 100), the third player
  // near (300, 300), where the coin will land.
  const uint32_t wearer = AddPlayer(100, 100);
  const uint32_t backpack = Watched(AddItemWornBy(OTPLAYER, wearer));
  data().ItemAt(backpack)->SetGraphic(tiles::kBackpack);
  data().ItemAt(backpack)->SetContainer(1);
  const uint32_t coin = Watched(AddItemIn(backpack));
  const uint32_t stack = Watched(MakeStack(AddItemIn(backpack), 5));
  const uint32_t watcher = AddPlayer(102, 100);  // near the wearer
  const uint32_t far = AddPlayer(300, 300);      // near where it lands
  testing::ViewerConnection wearer_client(wearer);
  testing::ViewerConnection watcher_client(watcher);
  testing::ViewerConnection far_client(far);

  PrimitiveRemoveItem(coin, backpack, 301, 300, 2, 0);
  EXPECT_THAT(Cell(301, 300), ElementsAre(coin));
  EXPECT_EQ(data().ItemAt(coin)->Z(), 2);
  EXPECT_THAT(Contents(backpack), ElementsAre(Id(stack)));
  // Both viewers near the wearer are told that the coin is gone, while the one at the landing
  // place gets it drawn.
  EXPECT_THAT(wearer_client.PacketsSoFar(), ElementsAre(Remove(coin)));
  EXPECT_THAT(watcher_client.PacketsSoFar(), ElementsAre(Remove(coin)));
  EXPECT_THAT(far_client.PacketsSoFar(), ElementsAre(Draw(coin)));
  // What a player's client has been shown is tracked per player, and the move has to update it at
  // both ends.
  EXPECT_TRUE(Known(far, coin));
  EXPECT_FALSE(Known(wearer, coin));
  EXPECT_THAT(ScriptLines(), UnorderedElementsAre(Event(coin, codes::ETREMOVED, backpack),
                                                  Event(backpack, codes::ETITEMREMOVED, coin)));

  // Part of a stack: the new stack lands, the rest stays in the backpack.
  const size_t next_index = data().ItemCount();
  // Takes 2 of the 5. The 3 that remain are sent to the wearer again as a contained item, and the
  // new stack is drawn where it lands.
  PrimitiveRemoveItem(stack, backpack, 302, 300, 0, 2);
  const uint32_t split = static_cast<uint32_t>(next_index);
  EXPECT_EQ(data().ItemAt(stack)->Amount(), 3u);
  EXPECT_EQ(data().ItemAt(split)->Amount(), 2u);
  EXPECT_EQ(data().ItemAt(split)->Contained(), 0u);
  EXPECT_THAT(Cell(302, 300), ElementsAre(split));
  EXPECT_THAT(Contents(backpack), ElementsAre(Id(stack)));
  EXPECT_THAT(wearer_client.PacketsSoFar(), ElementsAre(InContainer(stack)));
  EXPECT_THAT(far_client.PacketsSoFar(), ElementsAre(Draw(split)));
  EXPECT_TRUE(Known(far, split));
  // The backpack reports the source stack as removed although it is still inside with 3 left; the
  // part is named in ETUNSTACKED.
  EXPECT_THAT(ScriptLines(), UnorderedElementsAre(Event(stack, codes::ETUNSTACKED, split),
                                                  Event(backpack, codes::ETITEMREMOVED, stack)));
}

TEST_F(ContainerTest, RemovingRefusesAnItemThatIsNotInThatContainer) {
  const uint32_t bag = Bag(110, 110);
  const uint32_t other = Bag(111, 110);
  const uint32_t inside = Watched(AddItemIn(bag));
  const uint32_t ground = Watched(AddGroundItem(112, 110));
  // Three mismatches are tried: the wrong bag, an item on the ground, and index 0 as the
  // container. None may move the item or leave it marked as dragged.
  PrimitiveRemoveItem(inside, other, 115, 115, 0, 0);
  PrimitiveRemoveItem(ground, bag, 115, 115, 0, 0);
  PrimitiveRemoveItem(inside, 0, 115, 115, 0, 0);
  EXPECT_THAT(Contents(bag), ElementsAre(Id(inside)));
  EXPECT_THAT(Cell(112, 110), ElementsAre(ground));
  EXPECT_THAT(Cell(115, 115), IsEmpty());
  EXPECT_EQ(data().ItemAt(inside)->BeingDragged(), 0u);
  EXPECT_THAT(ScriptLines(), IsEmpty());
}

TEST_F(ContainerTest, UnstackSplitsANewStackOffOntoTheGround) {
  const uint32_t viewer = AddPlayer(120, 120);
  const uint32_t stack = Watched(MakeStack(AddGroundItem(121, 120), 10));
  const uint32_t single = Watched(AddGroundItem(121, 121));
  // An amount alone does not make a stack. This item holds 10 but was never made stackable.
  data().ItemAt(single)->SetAmount(10);
  testing::ViewerConnection client(viewer);
  const size_t next_index = data().ItemCount();

  // Splits 10 into 7 and 3. The new stack takes the height passed in.
  PrimitiveUnstack(stack, 123, 120, 4, 3);
  const uint32_t split = static_cast<uint32_t>(next_index);
  EXPECT_EQ(data().ItemAt(stack)->Amount(), 7u);
  EXPECT_EQ(data().ItemAt(split)->Amount(), 3u);
  EXPECT_EQ(data().ItemAt(split)->Z(), 4);
  EXPECT_THAT(Cell(121, 120), ElementsAre(stack));
  EXPECT_THAT(Cell(123, 120), ElementsAre(split));
  // The order matters here: the shrunken source is redrawn before the new stack appears.
  EXPECT_THAT(client.PacketsSoFar(), ElementsAre(Draw(stack), Draw(split)));
  EXPECT_TRUE(Known(viewer, split));
  EXPECT_THAT(ScriptLines(), ElementsAre(Event(stack, codes::ETUNSTACKED, split)));

  // Nothing to split off, or nothing that splits.
  PrimitiveUnstack(stack, 123, 120, 4, 0);
  // Unlike insert and remove, which then move the whole item, unstack does nothing for an amount
  // of 0 or an item that does not stack.
  PrimitiveUnstack(single, 123, 120, 4, 3);
  EXPECT_EQ(data().ItemCount(), next_index + 1);
  EXPECT_EQ(data().ItemAt(stack)->Amount(), 7u);
  EXPECT_THAT(Cell(121, 121), ElementsAre(single));
  EXPECT_THAT(client.PacketsSoFar(), IsEmpty());
  EXPECT_THAT(ScriptLines(), IsEmpty());
}

// The quiver goes from 10 to 6 by an unstack and to 4 by an insert, and is worn throughout.
TEST_F(ContainerTest, PartOfAWornStackIsSplitOffAndTheRestStaysWorn) {
  const uint32_t wearer = AddNpc(130, 130);
  const uint32_t quiver = Watched(MakeStack(AddItemWornBy(OTNPC, wearer), 10));
  const uint32_t bag = Bag(132, 130);
  size_t next_index = data().ItemCount();

  PrimitiveUnstack(quiver, 131, 130, 0, 4);
  const uint32_t split = static_cast<uint32_t>(next_index);
  // The part comes from a worn stack but must not be worn itself, so its wearer is cleared and the
  // NPC's list still shows the quiver alone.
  EXPECT_EQ(data().ItemAt(split)->Equipped(), 0u);
  EXPECT_EQ(data().ItemAt(split)->Amount(), 4u);
  EXPECT_THAT(Cell(131, 130), ElementsAre(split));
  EXPECT_EQ(data().ItemAt(quiver)->Equipped(), data().NpcAt(wearer)->ID());
  EXPECT_EQ(data().ItemAt(quiver)->Amount(), 6u);
  EXPECT_THAT(data().NpcAt(wearer)->EquippedItems(), ElementsAre(Id(quiver)));
  EXPECT_THAT(ScriptLines(), ElementsAre(Event(quiver, codes::ETUNSTACKED, split)));

  // The unstack above added an item, so the expected index has to be read afresh.
  next_index = data().ItemCount();
  PrimitiveInsertItem(quiver, bag, 8, 9, 2);
  const uint32_t into_bag = static_cast<uint32_t>(next_index);
  EXPECT_EQ(data().ItemAt(into_bag)->Equipped(), 0u);
  EXPECT_EQ(PrimitiveIsContainedIn(into_bag), bag);
  EXPECT_EQ(data().ItemAt(quiver)->Amount(), 4u);
  EXPECT_THAT(data().NpcAt(wearer)->EquippedItems(), ElementsAre(Id(quiver)));
  EXPECT_THAT(ScriptLines(), UnorderedElementsAre(Event(quiver, codes::ETUNSTACKED, into_bag),
                                                  Event(bag, codes::ETITEMINSERTED, quiver)));
}

// --- Opening and queries ---------------------------------------------------------

TEST_F(ContainerTest, OpeningSendsTheWindowAndRemembersIt) {
  const uint32_t player = AddPlayer(140, 140);
  const uint32_t chest = Bag(141, 140);
  data().ItemAt(chest)->SetGump(0x49);
  const uint32_t pouch = AddItemIn(chest);
  data().ItemAt(pouch)->SetContainer(1);
  data().ItemAt(pouch)->SetGump(0x3D);
  const uint32_t gem = AddItemIn(pouch);
  const uint32_t crate = Bag(142, 140);
  testing::ViewerConnection client(player);
  // Builds the expected contents packet for a container with a single item, taking indexes and
  // turning the container's into its ID.
  auto contents = [](uint32_t container, uint32_t item) {
    return protocol::ContainerContentsPacket(std::vector{data().ItemAt(item)}, Id(container));
  };

  PrimitiveOpenContainer(player, chest);
  // On the wire an item's ID carries a flag bit that the stored ID lacks.
  const uint32_t wire = Id(chest) | protocol::kItemIdFlag;
  // This one packet is spelled out in bytes instead of being built by the protocol code, so a
  // fault there cannot hide. The ID goes out highest byte first and the last two bytes are the
  // gump. The window must come before its contents.
  EXPECT_THAT(client.PacketsSoFar(), ElementsAre(ElementsAre(0xFE, 0x42, 0x00, 0x0A, wire >> 24, (wire >> 16) & 0xFF,
                                                             (wire >> 8) & 0xFF, wire & 0xFF, 0x00, 0x49),
                                                 contents(chest, pouch)));
  EXPECT_THAT(data().PlayerAt(player)->OpenContainers(), ElementsAre(chest));

  PrimitiveOpenContainer(player, crate);  // empty: the window alone
  PrimitiveOpenContainer(player, pouch);
  EXPECT_THAT(client.PacketsSoFar(),
              ElementsAre(protocol::OpenGumpPacket(Id(crate) | protocol::kItemIdFlag, 0x3C),
                          protocol::OpenGumpPacket(Id(pouch) | protocol::kItemIdFlag, 0x3D), contents(pouch, gem)));
  // Indexes in the order of opening, the latest last.
  EXPECT_THAT(data().PlayerAt(player)->OpenContainers(), ElementsAre(chest, crate, pouch));

  // Reopening a window puts it last and forgets the windows inside it.
  PrimitiveOpenContainer(player, chest);
  // Before this call the list was chest, crate, pouch. The pouch lies in the chest and is dropped,
  // the crate stands apart and stays, and the chest moves to the end.
  EXPECT_THAT(data().PlayerAt(player)->OpenContainers(), ElementsAre(crate, chest));
}

TEST_F(ContainerTest, OpeningForNoOnlinePlayerSendsNothing) {
  const uint32_t chest = Bag(150, 150);
  AddItemIn(chest);
  const uint32_t offline = AddPlayer(150, 151, 0, false);
  const uint32_t unconnected = AddPlayer(150, 152);
  // The offline player does have a connection, so the silence comes from being offline and not
  // from a missing client.
  testing::ViewerConnection client(offline);

  PrimitiveOpenContainer(offline, chest);
  PrimitiveOpenContainer(9999, chest);
  PrimitiveOpenContainer(0, chest);
  // No client took the window, so none is counted as open.
  PrimitiveOpenContainer(unconnected, chest);
  EXPECT_THAT(client.PacketsSoFar(), IsEmpty());
  EXPECT_THAT(data().PlayerAt(offline)->OpenContainers(), IsEmpty());
  EXPECT_THAT(data().PlayerAt(unconnected)->OpenContainers(), IsEmpty());
}

// The chest holds first (type 5), pouch (type 9) and later (type 7), and the pouch holds deep
// (type 7). The recursive search enters the pouch before it looks at later, so it returns deep;
// without recursion the pouch is not entered and later is found.
TEST_F(ContainerTest, FindingSearchesDepthFirstInContentsOrder) {
  const uint32_t chest = Bag(160, 160);
  const uint32_t first = AddItemIn(chest);
  data().ItemAt(first)->SetItemType(5);
  const uint32_t pouch = AddItemIn(chest);
  data().ItemAt(pouch)->SetContainer(1);
  data().ItemAt(pouch)->SetItemType(9);
  const uint32_t deep = AddItemIn(pouch);
  data().ItemAt(deep)->SetItemType(7);
  const uint32_t later = AddItemIn(chest);
  data().ItemAt(later)->SetItemType(7);

  EXPECT_EQ(PrimitiveFindItemInContainer(chest, 7, true), deep);
  EXPECT_EQ(PrimitiveFindItemInContainer(chest, 7, false), later);
  // A container is compared by its own type as well, besides being searched.
  EXPECT_EQ(PrimitiveFindItemInContainer(chest, 9, true), pouch);
  EXPECT_EQ(PrimitiveFindItemInContainer(chest, 42, true), 0u);
  // The item's type matches, but a search starts from a container's contents and does not test the
  // start itself.
  EXPECT_EQ(PrimitiveFindItemInContainer(first, 5, true), 0u);  // no container

  // A gone item keeps its place in the listing as 0.
  data().RemoveItem(first);
  // Positions stay as they were, so whoever walks this list has to expect 0 among the indexes.
  EXPECT_THAT(PrimitiveListItemsInContainer(chest), ElementsAre(0u, pouch, later));
  EXPECT_THAT(PrimitiveListItemsInContainer(later), IsEmpty());
}

TEST_F(ContainerTest, AmountsBelongToStacksOnly) {
  const uint32_t viewer = AddPlayer(170, 170);
  const uint32_t single = AddGroundItem(171, 170);
  data().ItemAt(single)->SetAmount(3);
  const uint32_t stack = MakeStack(AddGroundItem(172, 170), 10);
  const uint32_t bag = Bag(173, 170);
  const uint32_t inside = MakeStack(AddItemIn(bag), 2);
  testing::ViewerConnection client(viewer);

  // The item stores an amount of 3, yet the answer is 0 because it does not stack. Setting an
  // amount is ignored in the same way and sends nothing.
  EXPECT_EQ(PrimitiveGetAmount(single), 0u);
  EXPECT_FALSE(PrimitiveIsStackable(single));
  PrimitiveSetAmount(single, 9);
  EXPECT_EQ(data().ItemAt(single)->Amount(), 3u);
  EXPECT_THAT(client.PacketsSoFar(), IsEmpty());

  EXPECT_EQ(PrimitiveGetAmount(stack), 10u);
  EXPECT_TRUE(PrimitiveIsStackable(stack));
  PrimitiveSetAmount(stack, 7);
  PrimitiveSetAmount(inside, 12);
  EXPECT_EQ(PrimitiveGetAmount(stack), 7u);
  EXPECT_EQ(PrimitiveGetAmount(inside), 12u);
  // Where the stack lies decides the packet: one on the ground is drawn again, one in a bag is
  // sent as a contained item.
  EXPECT_THAT(client.PacketsSoFar(), ElementsAre(Draw(stack), InContainer(inside)));
}

TEST_F(ContainerTest, OnlyIsContainerAnswersWhileInactive) {
  const uint32_t player = AddPlayer(180, 180);
  const uint32_t bag = Bag(181, 180);
  const uint32_t item = Watched(MakeStack(AddItemIn(bag), 5));
  data().ItemAt(item)->SetItemType(3);
  const uint32_t ground = AddGroundItem(182, 180);
  testing::ViewerConnection client(player);

  // From here on the queries return their empty answers although the data is present, for example
  // 0 for a stack of 5.
  SetActive(false);
  EXPECT_TRUE(PrimitiveIsContainer(bag));
  EXPECT_FALSE(PrimitiveIsContainer(item));
  EXPECT_THAT(PrimitiveListItemsInContainer(bag), IsEmpty());
  EXPECT_EQ(PrimitiveFindItemInContainer(bag, 3, true), 0u);
  EXPECT_EQ(PrimitiveIsContainedIn(item), 0u);
  EXPECT_EQ(PrimitiveGetAmount(item), 0u);
  EXPECT_FALSE(PrimitiveIsStackable(item));
  PrimitiveSetAmount(item, 1);
  PrimitiveInsertItem(ground, bag, 1, 1, 0);
  PrimitiveRemoveItem(item, bag, 183, 180, 0, 0);
  PrimitiveUnstack(item, 183, 180, 0, 2);
  PrimitiveOpenContainer(player, bag);
  // The checks below use primitives too, so the server must be active again before they can show
  // that nothing moved.
  SetActive(true);

  EXPECT_EQ(PrimitiveIsContainedIn(item), bag);
  EXPECT_EQ(PrimitiveGetAmount(item), 5u);
  EXPECT_THAT(Cell(182, 180), ElementsAre(ground));
  EXPECT_THAT(data().PlayerAt(player)->OpenContainers(), IsEmpty());
  EXPECT_THAT(client.PacketsSoFar(), IsEmpty());
  EXPECT_THAT(ScriptLines(), IsEmpty());
}

}  // namespace
}  // namespace veyrune::rules
