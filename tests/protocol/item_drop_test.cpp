// Dropping a held item into a container, onto a stack and onto the player's
// paperdoll, through real TCP against a started shard: the default insert
// place, the spellbook's rule, container loops, merges up to the largest
// stack, stealing from a container another character wears, and the equip
// with its packets and event.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "item_drag_fixture.h"
#include "rules/containers.h"
#include "rules/equipment.h"

namespace veyrune::testing {
namespace {

using namespace testclient;

// Puts a shard in a known state, lets a client pick up an item and let go of it over a container,
// a stack or a character, and compares the world, the packets and the script output. The order
// matters: Start loads the items, the rules functions then nest or equip them by index, and only
// after that does a client log in. An item goes by three numbers here: the stored ID in these
// constants, its index in the world's table, and the WireId form in packets.
constexpr uint32_t kHeld = 100;
constexpr uint32_t kTarget = 200;
constexpr uint32_t kInner = 201;

// --- Into a container -----------------------------------------------------------

struct ContainerDrop {
  const char* what;
  std::string held;
  std::string container;
  uint16_t asked;
  uint16_t x;
  uint16_t y;
  // Where the item must end up: equal to x and y unless those are 0xFFFF, which asks for the
  // container's default place.
  uint16_t expected_x;
  uint16_t expected_y;
  uint16_t moved;  // of the held stack's 10, or 0 for an item that is no stack
};
// gtest prints a parameter through this operator, so a failing case shows its description.
std::ostream& operator<<(std::ostream& out, const ContainerDrop& c) { return out << c.what; }

class ContainerDropTest : public ItemDragTest, public ::testing::WithParamInterface<ContainerDrop> {};

TEST_P(ContainerDropTest, PutsTheItemAtItsPlaceInTheWindow) {
  const ContainerDrop& c = GetParam();
  Start({{kHeld, kX, kY + 1, c.held}, {kTarget, kX + 1, kY, c.container}}, SideBySide(1));
  auto ann = LogIn(1);
  const uint32_t target_id = kTarget;
  const size_t items_before = TheWorld().data.ItemCount();

  PickUp(*ann, kHeld, c.asked);
  Drop(*ann, kHeld, c.x, c.y, target_id);
  const std::vector<ContainerItem> shown = All(Answers(*ann), DecodeContainerItem);

  // A whole move keeps the item and its index; a split makes a second item. Asking for 900 of 10
  // moves the whole, asking for 4 leaves 6 behind.
  const bool whole = c.moved == 0 || c.moved == 10;
  // A split-off stack is expected at the end of the table, so the count taken before the drop is
  // its index.
  const uint32_t in_bag = whole ? Index(kHeld) : static_cast<uint32_t>(items_before);
  std::shared_ptr<titem> moved = TheWorld().data.ItemAt(in_bag);
  EXPECT_EQ(moved->Contained(), target_id);
  EXPECT_EQ(moved->X(), c.expected_x);
  EXPECT_EQ(moved->Y(), c.expected_y);
  EXPECT_EQ(Item(kTarget)->ContainedItems(), std::vector<uint32_t>{moved->ID()});
  if (!whole) {
    EXPECT_EQ(moved->Amount(), c.moved);
    EXPECT_EQ(Item(kHeld)->Amount(), 10 - c.moved);
    EXPECT_EQ(Item(kHeld)->Contained(), 0u);
  }
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back().id, WireId(moved->ID()));
  EXPECT_EQ(shown.back().x, c.expected_x);
  EXPECT_EQ(shown.back().y, c.expected_y);
  EXPECT_EQ(shown.back().container_id, WireId(kTarget));
  EXPECT_EQ(Player(1)->Dragging(), 0);
  EXPECT_EQ(Item(kHeld)->BeingDragged(), 0);
}

// The default place depends on the container: 0xFFFF for both coordinates ends at 44, 65 in the
// backpack and at 0, 0 in the spellbook.
INSTANTIATE_TEST_SUITE_P(
    Cases, ContainerDropTest,
    ::testing::Values(
        ContainerDrop{"the default place", kSword, kBackpack, 0, 0xFFFF, 0xFFFF, 44, 65, 0},
        ContainerDrop{"a place in the window", kSword, kBackpack, 0, 20, 30, 20, 30, 0},
        // A count of 0 moves the whole stack, as on the ground.
        ContainerDrop{"a stack without a count", Gold(10), kBackpack, 0, 0xFFFF, 0xFFFF, 44, 65, 10},
        ContainerDrop{"more than the stack holds", Gold(10), kBackpack, 900, 5, 6, 5, 6, 10},
        ContainerDrop{"part of a stack", Gold(10), kBackpack, 4, 0xFFFF, 0xFFFF, 44, 65, 4},
        ContainerDrop{"a scroll the spellbook lacks", Scroll(14), kSpellbook, 0, 0xFFFF, 0xFFFF, 0, 0, 0}));

// A drop that must change nothing. The defaults describe a target within reach, so a row names
// little more than what makes its drop fail; an empty message means the client gets no text.
struct RefusedDrop {
  const char* what;
  std::string held;
  std::string target;
  std::string inner;  // put into the held item (or, with `inner_in_target`, into the target)
  bool inner_in_target = false;
  // The ID the drop names, which need not be kTarget: it can be the held item, the item inside it
  // or an ID that is not in the world.
  uint32_t onto = kTarget;
  uint16_t target_x = kX + 1;
  std::string message;
};
std::ostream& operator<<(std::ostream& out, const RefusedDrop& c) { return out << c.what; }

class RefusedDropTest : public ItemDragTest, public ::testing::WithParamInterface<RefusedDrop> {};

// A refusal must leave the item's place, its contents and the script output as they were, and the
// client must be sent the item again at its old tile.
TEST_P(RefusedDropTest, LeavesTheItemWhereItLayAndShowsItThere) {
  const RefusedDrop& c = GetParam();
  std::vector<ItemEntry> items{{kHeld, kX, kY + 1, c.held + kPrinted}, {kTarget, c.target_x, kY, c.target}};
  if (!c.inner.empty()) items.push_back({kInner, kX, kY, c.inner});
  Start(items, SideBySide(1));
  if (!c.inner.empty()) {
    rules::PrimitiveInsertItem(Index(kInner), Index(c.inner_in_target ? kTarget : kHeld), 1, 1, 0);
  }
  auto ann = LogIn(1);
  // For the row with a bag inside the held bag this list is not empty, so the later comparison
  // shows that the refused loop did not pull the inner bag out.
  const std::vector<uint32_t> held_contents = Item(kHeld)->ContainedItems();
  // The inner bag's insertion has had its own events.
  const std::vector<std::string> arranged = ScriptLines();

  PickUp(*ann, kHeld, 0);
  Drop(*ann, kHeld, 0xFFFF, 0xFFFF, c.onto);
  const std::vector<Packet> answers = Answers(*ann);

  EXPECT_TRUE(DrawnAt(answers, kHeld, kX, kY + 1));
  EXPECT_EQ(Texts(answers), c.message.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.message});
  EXPECT_EQ(Item(kHeld)->Contained(), 0u);
  EXPECT_EQ(Item(kHeld)->X(), kX);
  EXPECT_EQ(Item(kHeld)->Y(), kY + 1);
  EXPECT_EQ(Item(kHeld)->ContainedItems(), held_contents);
  EXPECT_EQ(Player(1)->Dragging(), 0);
  EXPECT_EQ(Item(kHeld)->BeingDragged(), 0);
  EXPECT_EQ(Item(kHeld)->DraggedBy(), 0u);
  // Compared with the earlier lines and not with an empty list, because arranging the items may
  // already have printed some.
  EXPECT_EQ(ScriptLines(), arranged);
}

// In the two loop rows the sword plays no part: the drop names kHeld itself, then kInner, the bag
// lying in the held one. Only the reach row expects a text.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedDropTest,
    ::testing::Values(
        RefusedDrop{"a bag into itself", kBackpack, kSword, "", false, kHeld},
        RefusedDrop{"a bag into a bag it holds", kBackpack, kSword, kBackpack, false, kInner},
        RefusedDrop{"onto an item that is no container", kSword, Gold(5)},
        RefusedDrop{"onto an item of its kind that is no stack", kSword, kSword},
        RefusedDrop{"into a spellbook, no scroll", Gold(5), kSpellbook},
        RefusedDrop{"into a spellbook holding that scroll", Scroll(14), kSpellbook, Scroll(14), true},
        RefusedDrop{"onto no item", kSword, kBackpack, "", false, 4321},
        RefusedDrop{"into a container out of reach", kSword, kBackpack, "", false, kTarget, kX + 4,
                    "Too far away!"}));

// --- Onto a stack -----------------------------------------------------------------

struct Merge {
  const char* what;
  uint16_t held;
  uint16_t target;
  uint16_t asked;
  uint16_t moved;  // 0: nothing, the held stack put back
};
std::ostream& operator<<(std::ostream& out, const Merge& c) { return out << c.what; }

class MergeTest : public ItemDragTest, public ::testing::WithParamInterface<Merge> {};

TEST_P(MergeTest, MovesWhatFitsAndDeletesAnEmptiedStack) {
  const Merge& c = GetParam();
  Start({{kHeld, kX, kY + 1, Gold(c.held)}, {kTarget, kX + 1, kY, Gold(c.target) + kPrinted}}, SideBySide(2));
  auto ann = LogIn(1);
  auto bob = LogIn(2);
  const uint32_t target = Index(kTarget);

  PickUp(*ann, kHeld, c.asked);
  Drop(*ann, kHeld, kX + 1, kY, kTarget);
  const std::vector<Packet> to_ann = Answers(*ann);
  const std::vector<DrawObject> seen_by_bob = All(Answers(*bob), DecodeDrawObject);

  EXPECT_EQ(Item(kTarget)->Amount(), c.target + c.moved);
  // Index gives 0 for an ID that is no longer in the world, which is how the deletion shows.
  if (c.moved == c.held) {
    EXPECT_EQ(Index(kHeld), 0u) << "the emptied stack is deleted";
  } else {
    EXPECT_EQ(Item(kHeld)->Amount(), c.held - c.moved);
    EXPECT_EQ(Item(kHeld)->X(), kX);
    EXPECT_EQ(Item(kHeld)->BeingDragged(), 0);
    EXPECT_TRUE(DrawnAt(to_ann, kHeld, kX, kY + 1)) << "what stays behind is shown where it lies";
  }
  EXPECT_EQ(Player(1)->Dragging(), 0);
  if (c.moved == 0) {
    EXPECT_TRUE(ScriptLines().empty());
    return;
  }
  EXPECT_EQ(ScriptLines(), std::vector<std::string>{ItemEvent(target, 10, "", c.moved)});
  bool saw_target = false;
  for (const DrawObject& draw : seen_by_bob) {
    saw_target |= draw.id == WireId(kTarget) && draw.amount == c.target + c.moved;
  }
  EXPECT_TRUE(saw_target);
}

// An amount ends at 65535: with 60000 on the target, 5535 of the 10000 held coins fit and 4465
// stay behind. A count of 0 moves one unit here, unlike the drop into a container, where it moves
// the whole stack; with a single coin that one unit also empties and deletes the stack.
INSTANTIATE_TEST_SUITE_P(Cases, MergeTest,
                         ::testing::Values(Merge{"the whole stack", 30, 50, 30, 30},
                                           Merge{"part of it", 30, 50, 10, 10},
                                           // Without a count one unit moves.
                                           Merge{"no count", 30, 50, 0, 1},
                                           Merge{"no count, a single coin", 1, 50, 0, 1},
                                           Merge{"more than the stack holds", 30, 50, 999, 30},
                                           Merge{"up to the largest stack", 10000, 60000, 10000, 5535},
                                           Merge{"onto a full stack", 10, 65535, 10, 0}));

// --- Stealing -----------------------------------------------------------------------

constexpr uint32_t kBobsBag = 300;
constexpr uint32_t kAnnsBag = 301;
constexpr uint32_t kCoins = 302;

struct Theft {
  const char* what;
  uint32_t from_bag;
  uint16_t asked;
  uint32_t onto;  // a bag's ID, or the ground
  uint16_t taken;  // 0: no stealing
};
std::ostream& operator<<(std::ostream& out, const Theft& c) { return out << c.what; }

class StealingTest : public ItemDragTest, public ::testing::WithParamInterface<Theft> {};

// Checks which drags out of a worn bag run the skill script and with what amount. Bob never logs
// in, so the one stolen from is a character without a client.
TEST_P(StealingTest, StartsTheSkillScriptWithTheAmountTaken) {
  const Theft& c = GetParam();
  Start({{kBobsBag, kX, kY, kBackpack}, {kAnnsBag, kX, kY, kBackpack}, {kCoins, kX, kY, Gold(100)}}, SideBySide(2));
  rules::PrimitiveEquipItem(OTPLAYER, 2, Index(kBobsBag));
  rules::PrimitiveEquipItem(OTPLAYER, 1, Index(kAnnsBag));
  rules::PrimitiveInsertItem(Index(kCoins), Index(c.from_bag), 10, 10, 0);
  auto ann = LogIn(1);

  PickUp(*ann, kCoins, c.asked);
  Drop(*ann, kCoins, kX, kY + 1, c.onto);
  Answers(*ann);

  const std::string bag = std::to_string(Index(c.from_bag));
  const std::string coins = std::to_string(Index(kCoins));
  // The line carries Bob's 2 and Ann's 1, then the indices of coins and bag, then the amount. A
  // row with taken 0 expects no line at all.
  EXPECT_EQ(ScriptLines(), c.taken == 0 ? std::vector<std::string>{}
                                        : std::vector<std::string>{"stealing 2 1 " + coins + " " + bag + " " +
                                                                   std::to_string(c.taken)});
  // Asking for 40 leaves 60 in the old stack. With a count of 0 the stack is not split and keeps
  // its 100.
  EXPECT_EQ(Item(kCoins)->Amount(), c.asked == 0 ? 100 : 100 - c.asked);
}

// The destination does not decide it: onto the ground or into her own bag, taking from Bob's bag
// starts the script. For a count of 0 the script is given the full 100.
INSTANTIATE_TEST_SUITE_P(
    Cases, StealingTest,
    ::testing::Values(Theft{"part of it onto the ground", kBobsBag, 40, kGroundTarget, 40},
                      Theft{"all of it onto the ground", kBobsBag, 0, kGroundTarget, 100},
                      Theft{"all of it into one's own bag", kBobsBag, 0, kAnnsBag, 100},
                      Theft{"part of it into one's own bag", kBobsBag, 25, kAnnsBag, 25},
                      Theft{"from one's own bag", kAnnsBag, 0, kGroundTarget, 0}));

// --- Onto the paperdoll --------------------------------------------------------------

TEST_F(ItemDragTest, EquipWearsTheItemOnItsLayerAndTellsTheClient) {
  Start({{kHeld, kX, kY + 1, kSword + kPrinted}}, SideBySide(1));
  auto ann = LogIn(1);

  PickUp(*ann, kHeld, 0);
  // Letting go over the paperdoll is an equip packet with the wearer's ID, sent in place of a
  // drop.
  ASSERT_TRUE(ann->Send(BuildEquip(WireId(kHeld), 1)));
  const std::vector<Packet> answers = Answers(*ann);

  EXPECT_EQ(Item(kHeld)->Equipped(), 1u);
  EXPECT_EQ(Player(1)->EquippedItems(), std::vector<uint32_t>{kHeld});
  const std::vector<Equip> equips = All(answers, DecodeEquip);
  ASSERT_EQ(equips.size(), 1u);
  EXPECT_EQ(equips[0].item_id, WireId(kHeld));
  EXPECT_EQ(equips[0].graphic, 3934);
  EXPECT_EQ(equips[0].layer, 1);
  EXPECT_EQ(equips[0].holder_id, 1u);
  // The appearance is refreshed twice, with flag 1 first and then 0, so the order of the two
  // packets matters as well as their number.
  const std::vector<AppearanceRefresh> pair = All(answers, DecodeAppearanceRefresh);
  ASSERT_EQ(pair.size(), 2u);
  EXPECT_EQ(pair[0].id, 1u);
  EXPECT_EQ(pair[0].flag, 1);
  EXPECT_EQ(pair[1].flag, 0);
  EXPECT_EQ(ScriptLines(), std::vector<std::string>{ItemEvent(Index(kHeld), 6, "2", 1)});
  EXPECT_EQ(Player(1)->Dragging(), 0);
  EXPECT_EQ(Item(kHeld)->BeingDragged(), 0);
}

// An equip that must fail. The defaults give an item in reach, picked up first and meant for Ann
// herself on a free layer; each row breaks one of the conditions for wearing it.
struct RefusedEquip {
  const char* what;
  std::string held;
  uint16_t x = kX;
  bool pick_up = true;
  bool layer_taken = false;
  uint32_t wearer = 1;
  std::string message;
};
std::ostream& operator<<(std::ostream& out, const RefusedEquip& c) { return out << c.what; }

class RefusedEquipTest : public ItemDragTest, public ::testing::WithParamInterface<RefusedEquip> {};

TEST_P(RefusedEquipTest, PutsTheItemBackAndFiresNoEvent) {
  const RefusedEquip& c = GetParam();
  Start({{kHeld, c.x, kY + 1, c.held + kPrinted}, {kTarget, kX, kY, kSword}}, SideBySide(2));
  // The second sword occupies the layer the held one needs. It carries no kPrinted, so wearing it
  // adds nothing to the script lines that must stay empty.
  if (c.layer_taken) rules::PrimitiveEquipItem(OTPLAYER, 1, Index(kTarget));
  auto ann = LogIn(1);

  if (c.pick_up) PickUp(*ann, kHeld, 0);
  ASSERT_TRUE(ann->Send(BuildEquip(WireId(kHeld), c.wearer)));
  const std::vector<Packet> answers = Answers(*ann);

  EXPECT_TRUE(DrawnAt(answers, kHeld, c.x, kY + 1));
  EXPECT_TRUE(All(answers, DecodeEquip).empty());
  EXPECT_EQ(Texts(answers), c.message.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.message});
  EXPECT_EQ(Item(kHeld)->Equipped(), 0u);
  EXPECT_EQ(Item(kHeld)->X(), c.x);
  EXPECT_EQ(Player(1)->Dragging(), 0);
  EXPECT_EQ(Item(kHeld)->BeingDragged(), 0);
  EXPECT_TRUE(ScriptLines().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedEquipTest,
    ::testing::Values(RefusedEquip{"the layer taken", kSword, kX, true, true},
                      RefusedEquip{"not wearable", Gold(5)},
                      RefusedEquip{"onto another character", kSword, kX, true, false, 2},
                      RefusedEquip{"nothing held", kSword, kX, false},
                      RefusedEquip{"out of reach", kSword, kX + 4, true, false, 1, "Too far away!"}));

}  // namespace
}  // namespace veyrune::testing
