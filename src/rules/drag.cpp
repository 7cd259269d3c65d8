/*
 * Undoes a drag from both ends: the item's record leads to the player holding it, whose drag
 * fields are zeroed before the item's own.
 */
#include "rules/drag.h"

#include "protocol/packets.h"
#include "protocol/send.h"
#include "rules/lookup.h"
#include "world/world.h"

namespace veyrune::rules {

void CancelDrag(uint32_t item) {
  if (!IsServerActive()) return;
  std::shared_ptr<titem> record = TheWorld().data.ItemAt(item);
  // A player index, not an object ID; 0 means nobody.
  const uint32_t holder = record->DraggedBy();
  if (holder == 0) return;
  std::shared_ptr<tplayer> player = TheWorld().data.PlayerAt(holder);
  player->SetDragging(0);
  player->SetDraggedItem(0);
  player->SetDraggedAmount(0);
  protocol::SendToPlayer(holder, protocol::kDragRefusedPacket);
  record->SetDraggedBy(0);
  record->SetBeingDragged(0);
}

}  // namespace veyrune::rules
