/*
 * Keeps the two halves of a drag, the player's fields and the item's marks, in step, and works out
 * what a move took from a container. PacketItem turns a wire ID into the index that HoldsItem
 * tests, 0 meaning no item. SourceOf and the old amount must be taken before the move, because
 * AmountTaken and StartStealing rely on them after it.
 */
#include "protocol/item_drag.h"

#include <memory>
#include <string>

#include "protocol/actions.h"
#include "protocol/incoming.h"
#include "protocol/text.h"
#include "protocol/view.h"
#include "rules/lookup.h"
#include "script/declarations.h"
#include "script/script_host.h"
#include "world/world.h"

namespace veyrune::protocol {

namespace {

tdatah& Data() { return TheWorld().data; }

}  // namespace

uint32_t PacketItem(std::span<const uint8_t> packet, size_t offset) {
  const uint32_t id = DWordAt(packet, offset) & kMaxObjectId;
  return id == 0 ? 0 : rules::PrimitiveGetObject(OTITEM, id);
}


bool HoldsItem(uint32_t player, uint32_t item) {
  std::shared_ptr<tplayer> self = Data().PlayerAt(player);
  // The zero test keeps an ID that matched nothing from equalling an empty `DraggedItem`; the
  // item's record is read only once the player's side agrees.
  return item != 0 && self->Dragging() != 0 && self->DraggedItem() == item &&
         Data().ItemAt(item)->DraggedBy() == player;
}

void EndDrag(uint32_t player) {
  std::shared_ptr<tplayer> self = Data().PlayerAt(player);
  // Read before ClearPlayerDrag zeroes it, or the item would keep its marks.
  if (const uint32_t held = self->DraggedItem(); held != 0) {
    std::shared_ptr<titem> item = Data().ItemAt(held);
    if (item->DraggedBy() == player) {
      item->SetDraggedBy(0);
      item->SetBeingDragged(0);
    }
  }
  ClearPlayerDrag(player);
}

void ClearPlayerDrag(uint32_t player) {
  std::shared_ptr<tplayer> self = Data().PlayerAt(player);
  self->SetDragging(0);
  self->SetDraggedItem(0);
  self->SetDraggedAmount(0);
}

void PutBack(uint32_t player, uint32_t item) {
  EndDrag(player);
  ResendItem(player, item);
}

bool RefusedAsTooFar(uint32_t player, uint32_t item, uint32_t distance) {
  if (distance <= kHandlingReach) return false;
  SendWhiteMessage(player, "Too far away!");
  PutBack(player, item);
  return true;
}

uint16_t PartMoved(const titem& item, uint16_t asked) {
  // Of a stack of 10, asking for 4 gives 4; asking for 10 or 25 gives 0.
  return item.Stackable() != 1 || asked >= item.Amount() ? 0 : asked;
}

uint16_t AmountTaken(const titem& item, uint32_t container_id, uint16_t part, uint16_t amount_before) {
  if (part == 0) {
    if (item.Contained() == container_id) return 0;
    return item.Stackable() == 1 && amount_before > 0 ? amount_before : 1;
  }
  const uint16_t now = item.Amount();
  // From 10 down to 6 gives 4; a stack that grew gives 0 instead of wrapping.
  return now < amount_before ? static_cast<uint16_t>(amount_before - now) : 0;
}

Source SourceOf(uint32_t player, uint32_t item) {
  const uint32_t container_id = Data().ItemAt(item)->Contained();
  const uint32_t container = container_id == 0 ? 0 : rules::PrimitiveGetObject(OTITEM, container_id);
  // The empty Source has `worn_by_other` false, so StartStealing does nothing with it.
  if (container == 0) return {};
  const rules::Holder wearer = rules::ItemHolder(item);
  const bool worn = wearer.type == OTPLAYER || wearer.type == OTNPC;
  // `player` is an index, so his ID is fetched to compare with the wearer's.
  return {container, container_id, worn && wearer.id != Data().PlayerAt(player)->ID()};
}

void StartStealing(uint32_t player, uint32_t item, const Source& source, uint16_t taken) {
  if (!source.worn_by_other || taken == 0) return;
  script::TheScriptHost().StartScript(script::ScriptKind::kSkill, "stealing",
                                      {std::to_string(codes::SKIDSTEALING), std::to_string(player),
                                       std::to_string(item), std::to_string(source.container),
                                       std::to_string(taken)});
}

}  // namespace veyrune::protocol
