// Picking items up and dropping them on the ground, through real TCP against
// a started shard: the pick-up's refusals in their order, the rest of a stack
// shown at once, the whole move and the split under a new ID with their
// events, two players competing for one item, and the drops refused.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "item_drag_fixture.h"
#include "rules/containers.h"
#include "rules/equipment.h"

namespace veyrune::testing {
namespace {

using namespace testclient;

// Sends pick-ups and ground drops from one or two clients and checks the drag's state together
// with the packets. A pick-up changes only the drag: player and item point at each other through
// DraggedItem and DraggedBy, with Dragging and BeingDragged as marks, while place and amount wait
// for the drop. The drop then moves the item, splits it or puts it back, and ends the dropper's
// drag. World state is read after Answers has been taken.
constexpr uint32_t kStack = 100;

// A pick-up that must come to nothing. The text and the refusal packet are separate fields because
// they vary on their own: an item that does not exist gets the packet without a text, an invisible
// one gets neither.
struct PickUpRefusal {
  const char* what;
  std::string player_keys;
  std::string item_keys;
  bool marked_by_a_move = false;  // a world operation holds the item's busy mark
  uint32_t item_id = kStack;
  std::string message;  // empty: none
  bool refused = true;  // the drag-refused packet
};
std::ostream& operator<<(std::ostream& out, const PickUpRefusal& c) { return out << c.what; }

class PickUpRefusalTest : public ItemDragTest, public ::testing::WithParamInterface<PickUpRefusal> {};

TEST_P(PickUpRefusalTest, AnswersInTheirOrderAndLeavesNothingHeld) {
  const PickUpRefusal& c = GetParam();
  std::vector<PlayerEntry> players = SideBySide(1);
  players[0].keys = c.player_keys;
  Start({{kStack, kX, kY, c.item_keys}}, players);
  auto ann = LogIn(1);
  // Sets the mark alone and names no player, which the DraggedBy check for 0 relies on.
  if (c.marked_by_a_move) Item(kStack)->SetBeingDragged(1);

  PickUp(*ann, c.item_id, 0);
  const std::vector<Packet> answers = Answers(*ann);
  const std::vector<Text> texts = All(answers, DecodeText);
  if (c.message.empty()) {
    EXPECT_TRUE(texts.empty());
  } else {
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].text, c.message);
    EXPECT_EQ(texts[0].mode, kSystemMode);
    EXPECT_EQ(texts[0].colour, (Colour{255, 255, 255}));
  }
  EXPECT_EQ(DragRefusals(answers), c.refused ? 1u : 0u);
  EXPECT_EQ(Player(1)->Dragging(), 0);
  EXPECT_EQ(Player(1)->DraggedItem(), 0u);
  EXPECT_EQ(Item(kStack)->DraggedBy(), 0u);
  // The mark set by hand is not this pick-up's to clear, so that row skips the check.
  if (!c.marked_by_a_move) {
    EXPECT_EQ(Item(kStack)->BeingDragged(), 0);
  }
}

// Rows with two reasons at once pin the order of the checks; the rows with one reason show that
// each check works by itself.
INSTANTIATE_TEST_SUITE_P(
    Cases, PickUpRefusalTest,
    ::testing::Values(
        PickUpRefusal{"dead", "Dead=1\r\n", Gold(5), false, kStack, "You are dead and cannot do that!"},
        // Death is checked first, before the item is even looked at.
        PickUpRefusal{"dead and not moveable", "Dead=1\r\n", Gold(5) + "Moveable=0\r\n", false, kStack,
                      "You are dead and cannot do that!"},
        PickUpRefusal{"not moveable", "", Gold(5) + "Moveable=0\r\n", false, kStack, "This item is not moveable!"},
        PickUpRefusal{"held by a world operation", "", Gold(5), true, kStack,
                      "You cannot move this item at the moment!"},
        // Visibility comes before the moveable check, and gets no answer.
        PickUpRefusal{"invisible", "", Gold(5) + "Moveable=0\r\nInvisible=1\r\n", false, kStack, "", false},
        PickUpRefusal{"no such item", "", Gold(5), false, 4321, "", true}));

TEST_F(ItemDragTest, PartOfAStackShowsThePickerTheRestAtOnceWithoutChangingTheWorld) {
  constexpr uint32_t kBag = 200;
  constexpr uint32_t kBagged = 201;
  // The lighting is set so that the facing of 0 checked below says something: without it the stack
  // would have none to leave out.
  Start({{kStack, kX, kY + 1, Gold(10) + "Lighting=3\r\n"}, {kBag, kX, kY, kBackpack}, {kBagged, kX, kY, Gold(10)}});
  rules::PrimitiveInsertItem(Index(kBagged), Index(kBag), 30, 40, 0);
  auto ann = LogIn(1);

  PickUp(*ann, kStack, 3);
  std::vector<DrawObject> draws = All(Answers(*ann), DecodeDrawObject);
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(draws[0].id, WireId(kStack));
  EXPECT_EQ(draws[0].graphic, 3821);
  // 10 less the 3 asked for. The world still holds 10, and only the player's DraggedAmount knows
  // of the 3.
  EXPECT_EQ(draws[0].amount, 7);
  EXPECT_EQ(draws[0].x, kX);
  EXPECT_EQ(draws[0].y, kY + 1);
  EXPECT_EQ(draws[0].facing, 0) << "the rest is drawn without its lighting";
  EXPECT_EQ(Item(kStack)->Amount(), 10);
  EXPECT_EQ(Player(1)->DraggedAmount(), 3);
  EXPECT_EQ(Item(kStack)->DraggedBy(), 1u);

  // The same for a stack in a bag, where the rest of 6 comes as a container packet at the stack's
  // own place, 30, 40.
  PickUp(*ann, kBagged, 4);
  std::vector<ContainerItem> rest = All(Answers(*ann), DecodeContainerItem);
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0].id, WireId(kBagged));
  EXPECT_EQ(rest[0].amount, 6);
  EXPECT_EQ(rest[0].x, 30);
  EXPECT_EQ(rest[0].y, 40);
  EXPECT_EQ(rest[0].container_id, WireId(kBag));
  // Picking the second item up let go of the first.
  EXPECT_EQ(Item(kStack)->DraggedBy(), 0u);
  EXPECT_EQ(Item(kStack)->BeingDragged(), 0);

  // The whole stack, or more than it holds, leaves no rest to show.
  for (uint16_t asked : {uint16_t{0}, uint16_t{10}, uint16_t{500}}) {
    // From the second round on Ann already holds the stack, so this also picks up an item that is
    // on her own cursor.
    PickUp(*ann, kStack, asked);
    EXPECT_TRUE(All(Answers(*ann), DecodeDrawObject).empty()) << asked;
  }
}

// A drop of a given count out of 10. Only a count from 1 to 9 leaves a rest, and split says that
// the drop must then end with two items.
struct GroundDrop {
  const char* what;
  uint16_t asked;
  bool split;
};
std::ostream& operator<<(std::ostream& out, const GroundDrop& c) { return out << c.what; }

class GroundDropTest : public ItemDragTest, public ::testing::WithParamInterface<GroundDrop> {};

TEST_P(GroundDropTest, MovesTheWholeItemOrSplitsOffANewStack) {
  const GroundDrop& c = GetParam();
  Start({{kStack, kX, kY, Gold(10) + kPrinted}}, SideBySide(2));
  auto ann = LogIn(1);
  auto bob = LogIn(2);
  const uint32_t stack = Index(kStack);
  const size_t items_before = TheWorld().data.ItemCount();

  PickUp(*ann, kStack, c.asked);
  DropOnGround(*ann, kStack, kX + 2, kY + 1);
  Answers(*ann);
  const std::vector<DrawObject> seen_by_bob = All(Answers(*bob), DecodeDrawObject);
  EXPECT_EQ(Player(1)->Dragging(), 0);
  EXPECT_EQ(Item(kStack)->BeingDragged(), 0);
  EXPECT_EQ(Item(kStack)->DraggedBy(), 0u);

  if (!c.split) {
    EXPECT_EQ(TheWorld().data.ItemCount(), items_before);
    EXPECT_EQ(Item(kStack)->X(), kX + 2);
    EXPECT_EQ(Item(kStack)->Y(), kY + 1);
    EXPECT_EQ(Item(kStack)->Amount(), 10);
    ASSERT_FALSE(seen_by_bob.empty());
    EXPECT_EQ(seen_by_bob.back().id, WireId(kStack));
    EXPECT_EQ(seen_by_bob.back().x, kX + 2);
    // The last argument follows the player who drops: 1 for Ann here, 2 where Bob drops in the
    // test with two players.
    EXPECT_EQ(ScriptLines(), std::vector<std::string>{ItemEvent(stack, 5, "2", 1)});
    return;
  }
  ASSERT_EQ(TheWorld().data.ItemCount(), items_before + 1);
  const uint32_t split = static_cast<uint32_t>(items_before);
  std::shared_ptr<titem> part = TheWorld().data.ItemAt(split);
  // The new stack needs an ID of its own that leads back to it through Index; sharing the old ID
  // would leave one of the two stacks out of reach by ID.
  EXPECT_NE(part->ID(), kStack);
  EXPECT_NE(part->ID(), 0u);
  EXPECT_EQ(Index(part->ID()), split);
  EXPECT_EQ(part->Amount(), 3);
  EXPECT_EQ(part->X(), kX + 2);
  EXPECT_EQ(part->Y(), kY + 1);
  EXPECT_EQ(part->BeingDragged(), 0);
  EXPECT_EQ(Item(kStack)->Amount(), 7);
  EXPECT_EQ(Item(kStack)->X(), kX);
  // Bob, standing by, is shown both stacks as they now are.
  bool saw_rest = false;
  bool saw_part = false;
  for (const DrawObject& draw : seen_by_bob) {
    saw_rest |= draw.id == WireId(kStack) && draw.amount == 7;
    saw_part |= draw.id == WireId(part->ID()) && draw.amount == 3 && draw.x == kX + 2;
  }
  EXPECT_TRUE(saw_rest);
  EXPECT_TRUE(saw_part);
  // A split is reported on the old stack, with the new stack's index as the last argument.
  EXPECT_EQ(ScriptLines(), std::vector<std::string>{ItemEvent(stack, 11, "", split)});
}

INSTANTIATE_TEST_SUITE_P(Cases, GroundDropTest,
                         ::testing::Values(GroundDrop{"no count", 0, false}, GroundDrop{"the whole stack", 10, false},
                                           // A client's count beyond the stack moves the stack, no more.
                                           GroundDrop{"more than the stack holds", 60000, false},
                                           GroundDrop{"part of it", 3, true}));

// An item has one holder at a time: Bob's pick-up succeeds, and Ann's drag ends with a text and a
// refusal packet.
TEST_F(ItemDragTest, ASecondPlayersPickUpTakesTheItemOffTheFirstOnesCursor) {
  Start({{kStack, kX, kY, Gold(10) + kPrinted}}, SideBySide(2));
  auto ann = LogIn(1);
  auto bob = LogIn(2);

  PickUp(*ann, kStack, 0);
  // Takes the packets of Ann's own pick-up out of the way, so the next Answers holds what Bob's
  // caused.
  Answers(*ann);
  PickUp(*bob, kStack, 0);
  EXPECT_EQ(DragRefusals(Answers(*bob)), 0u);
  const std::vector<Packet> to_ann = Answers(*ann);
  EXPECT_EQ(Texts(to_ann), std::vector<std::string>{"You have got competition!"});
  EXPECT_EQ(DragRefusals(to_ann), 1u);
  EXPECT_EQ(Player(1)->Dragging(), 0);
  EXPECT_EQ(Item(kStack)->DraggedBy(), 2u);

  // Ann's client no longer holds it: her drop is refused and the item shown
  // where it lies.
  DropOnGround(*ann, kStack, kX, kY + 2);
  EXPECT_TRUE(DrawnAt(Answers(*ann), kStack, kX, kY));
  EXPECT_EQ(Item(kStack)->Y(), kY);
  EXPECT_EQ(Item(kStack)->DraggedBy(), 2u) << "a refused drop leaves the holder's drag alone";

  DropOnGround(*bob, kStack, kX + 1, kY + 2);
  Answers(*bob);
  EXPECT_EQ(Item(kStack)->Y(), kY + 2);
  EXPECT_TRUE(Printed(ItemEvent(Index(kStack), 5, "2", 2)));
}

constexpr uint32_t kOther = 101;

struct RefusedGroundDrop {
  const char* what;
  bool pick_up;      // the stack is picked up first
  uint32_t dropped;  // the item the drop names
  uint16_t x;
  uint16_t y;
  bool too_far;
};
std::ostream& operator<<(std::ostream& out, const RefusedGroundDrop& c) { return out << c.what; }

class RefusedGroundDropTest : public ItemDragTest, public ::testing::WithParamInterface<RefusedGroundDrop> {};

TEST_P(RefusedGroundDropTest, PutsTheItemBackAndEndsTheDrag) {
  const RefusedGroundDrop& c = GetParam();
  // Both stacks carry kPrinted, so an event on either would break the check for no script lines.
  Start({{kStack, kX, kY, Gold(10) + kPrinted}, {kOther, kX + 1, kY, Gold(10) + kPrinted}}, SideBySide(1));
  auto ann = LogIn(1);
  if (c.pick_up) {
    PickUp(*ann, kStack, 0);
    Answers(*ann);
  }
  DropOnGround(*ann, c.dropped, c.x, c.y);
  const std::vector<Packet> answers = Answers(*ann);
  // The item shown again is the one the drop named, even when another one was held; the drag that
  // ends is that of the held stack.
  const uint16_t lies_at_x = c.dropped == kStack ? kX : kX + 1;
  EXPECT_TRUE(DrawnAt(answers, c.dropped, lies_at_x, kY));
  EXPECT_EQ(Texts(answers), c.too_far ? std::vector<std::string>{"Too far away!"} : std::vector<std::string>{});
  EXPECT_EQ(Item(kStack)->X(), kX);
  EXPECT_EQ(Item(kStack)->Y(), kY);
  EXPECT_EQ(Item(kOther)->X(), kX + 1);
  EXPECT_EQ(Player(1)->Dragging(), 0);
  EXPECT_EQ(Item(kStack)->BeingDragged(), 0);
  EXPECT_EQ(Item(kStack)->DraggedBy(), 0u);
  EXPECT_TRUE(ScriptLines().empty());
}

// A drop at kY + 4 is refused for distance, whereas the drops that succeed in the other tests go
// no further than two tiles on an axis.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedGroundDropTest,
    ::testing::Values(RefusedGroundDrop{"nothing held", false, kStack, kX, kY + 1, false},
                      // The item named must be the one held: another would move unchecked.
                      RefusedGroundDrop{"another item than the one held", true, kOther, kX, kY + 1, false},
                      RefusedGroundDrop{"four tiles from the item", true, kStack, kX, kY + 4, true}));

// Wearing is recorded twice, as Equipped on the item and in the player's list, and the drop must
// undo both; otherwise the item would lie on the ground and still count as worn.
TEST_F(ItemDragTest, AWornItemDroppedOnTheGroundIsTakenOff) {
  constexpr uint32_t kWorn = 300;
  Start({{kWorn, kX, kY, kSword + kPrinted}}, SideBySide(1));
  rules::PrimitiveEquipItem(OTPLAYER, 1, Index(kWorn));
  auto ann = LogIn(1);

  PickUp(*ann, kWorn, 0);
  DropOnGround(*ann, kWorn, kX + 1, kY);
  Answers(*ann);
  EXPECT_EQ(Item(kWorn)->Equipped(), 0u);
  EXPECT_EQ(Item(kWorn)->X(), kX + 1);
  EXPECT_TRUE(Player(1)->EquippedItems().empty());
}

}  // namespace
}  // namespace veyrune::testing
