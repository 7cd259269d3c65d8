// The pick-up (type 14): an item goes onto the player's cursor. The world is
// not changed; the item stays where it is until it is dropped, and only the
// drag state of the player and of the item records the hold.

#include <cstdint>
#include <memory>
#include <span>

#include "protocol/connection.h"
#include "protocol/handlers.h"
#include "protocol/incoming.h"
#include "protocol/item_drag.h"
#include "protocol/packets.h"
#include "protocol/send.h"
#include "protocol/text.h"
#include "rules/lookup.h"
#include "world/world.h"

namespace veyrune::protocol {

namespace {

constexpr size_t kItemAt = 4;
constexpr size_t kAmountAt = 8;

// Where the count sits in the draw-object and container-item packets, and
// the draw-object's lighting byte, which the rest of a stack goes without.
constexpr size_t kAmountField = 11;
constexpr size_t kLightingField = 17;

tdatah& Data() { return TheWorld().data; }

// The pick-up refused: the client's cursor lets go of the item.
void Refuse(uint32_t player, std::string_view message) {
  if (!message.empty()) SendWhiteMessage(player, message);
  EndDrag(player);
  SendToPlayer(player, kDragRefusedPacket);
}

// The player who held the item loses it to another one's pick-up. The item
// stays marked: it goes from one cursor to the other.
void LoseToCompetition(uint32_t holder, titem& item) {
  SendWhiteMessage(holder, "You have got competition!");
  ClearPlayerDrag(holder);
  SendToPlayer(holder, kDragRefusedPacket);
  item.SetDraggedBy(0);
}

// When part of a stack is taken, the picker is shown at once the rest that
// stays behind: in its container's window, or where it lies. A worn stack
// stays on its wearer's paperdoll as it is.
void ShowRestBehind(uint32_t player, const titem& item, uint16_t part) {
  if (part == 0 || item.Equipped() != 0) return;
  const uint16_t rest = static_cast<uint16_t>(item.Amount() - part);
  Packet packet = item.Contained() != 0 ? ContainerItemPacket(item) : DrawObjectPacket(item);
  packet[kAmountField] = static_cast<uint8_t>(rest >> 8);
  packet[kAmountField + 1] = static_cast<uint8_t>(rest);
  if (item.Contained() == 0) packet[kLightingField] = 0;
  SendToPlayer(player, packet);
}

}  // namespace

void HandlePickUp(tclient& client, std::span<const uint8_t> packet) {
  if (!rules::IsServerActive()) return;
  const uint32_t player = client.PlayerIndex();
  std::shared_ptr<tplayer> self = Data().PlayerAt(player);
  if (self->ID() == 0) return;
  const uint32_t item = PacketItem(packet, kItemAt);
  const uint16_t asked = WordAt(packet, kAmountAt);

  // A client that picks something up has let go of whatever it held before.
  EndDrag(player);
  if (self->Dead() != 0) {
    Refuse(player, "You are dead and cannot do that!");
    return;
  }
  std::shared_ptr<titem> record = Data().ItemAt(item);
  if (record->ID() == 0) {
    Refuse(player, {});
    return;
  }
  if (!rules::CanSee(player, OTITEM, item)) return;
  if (record->Moveable() == 0) {
    Refuse(player, "This item is not moveable!");
    return;
  }
  if (!record->TryAcquireBusy(ItemBusy::BeingDragged)) {
    // Marked by a world operation moving it, or held by another player,
    // who loses it to this pick-up.
    const uint32_t holder = record->DraggedBy();
    if (holder == 0) {
      Refuse(player, "You cannot move this item at the moment!");
      return;
    }
    LoseToCompetition(holder, *record);
  }
  self->SetDragging(1);
  self->SetDraggedItem(item);
  self->SetDraggedAmount(asked);
  record->SetDraggedBy(player);
  ShowRestBehind(player, *record, PartMoved(*record, asked));
}

}  // namespace veyrune::protocol
