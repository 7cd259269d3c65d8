/*
 * Checks that CancelDrag ends a drag on both records that hold it, tells the holder's client, and
 * otherwise changes nothing. A drag is stored twice: the player has a flag, the item and the
 * amount, while the item has its holder and a flag. Drag writes both halves and DragState reads
 * them back as five numbers, so one comparison catches a half that was forgotten.
 */
#include "rules/drag.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "rules_world.h"
#include "viewer_connection.h"

namespace veyrune::rules {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class DragTest : public testing::RulesWorldTest {
 protected:
  // A player holding `amount` of an item on his cursor.
  void Drag(uint32_t player, uint32_t item, uint16_t amount) {
    data().PlayerAt(player)->SetDragging(1);
    data().PlayerAt(player)->SetDraggedItem(item);
    data().PlayerAt(player)->SetDraggedAmount(amount);
    data().ItemAt(item)->SetDraggedBy(player);
    data().ItemAt(item)->SetBeingDragged(1);
  }
  static std::vector<int> DragState(uint32_t player, uint32_t item) {
    auto p = data().PlayerAt(player);
    auto i = data().ItemAt(item);
    return {p->Dragging(), static_cast<int>(p->DraggedItem()), p->DraggedAmount(), static_cast<int>(i->DraggedBy()),
            i->BeingDragged()};
  }
};

TEST_F(DragTest, TheHolderLosesTheItemAndIsToldSo) {
  AddPlayer(1, 1);  // index 1, so that the holder's index is not 1 by chance
  const uint32_t holder = AddPlayer(10, 10);
  const uint32_t item = AddGroundItem(10, 11);
  Drag(holder, item, 5);
  testing::ViewerConnection client(holder);

  // CancelDrag is given no player, so the holder has to be found from the item.
  CancelDrag(item);
  EXPECT_THAT(DragState(holder, item), ElementsAre(0, 0, 0, 0, 0));
  EXPECT_THAT(client.PacketsSoFar(), ElementsAre(ElementsAre(0xFE, 0x45, 0x00, 0x04)));
}

TEST_F(DragTest, NothingHappensWithoutADragOrWhileInactive) {
  const uint32_t player = AddPlayer(10, 10);
  const uint32_t item = AddGroundItem(10, 11);
  const uint32_t other = AddGroundItem(10, 11);
  Drag(player, other, 3);
  testing::ViewerConnection client(player);

  // The item is only marked busy by an operation: no one drags it.
  data().ItemAt(item)->SetBeingDragged(1);
  // The busy mark belongs to the operation that set it, so it must still read 1 afterwards.
  CancelDrag(item);
  EXPECT_EQ(data().ItemAt(item)->BeingDragged(), 1u);
  EXPECT_THAT(DragState(player, other), ElementsAre(1, static_cast<int>(other), 3, static_cast<int>(player), 1));

  // This drag is real and would be cancelled if active, so only the inactive state can keep it.
  SetActive(false);
  CancelDrag(other);
  SetActive(true);
  EXPECT_THAT(DragState(player, other), ElementsAre(1, static_cast<int>(other), 3, static_cast<int>(player), 1));
  CancelDrag(0);
  CancelDrag(12345);
  EXPECT_THAT(client.PacketsSoFar(), IsEmpty());
}

}  // namespace
}  // namespace veyrune::rules
