// The equip (type 24): the item on the player's cursor dropped onto his own
// paperdoll. It is worn on the layer its graphic's tile data names when that
// layer is free and the graphic can be worn; otherwise it goes back where it
// was, and no "equipped" event fires for what nobody wears.

#include <cstdint>
#include <memory>
#include <span>

#include "protocol/connection.h"
#include "protocol/handlers.h"
#include "protocol/incoming.h"
#include "protocol/item_drag.h"
#include "protocol/view.h"
#include "rules/equipment.h"
#include "rules/lookup.h"
#include "world/world.h"

namespace veyrune::protocol {

namespace {

constexpr size_t kItemAt = 4;
constexpr size_t kWearerAt = 9;

}  // namespace

void HandleEquip(tclient& client, std::span<const uint8_t> packet) {
  if (!rules::IsServerActive()) return;
  const uint32_t player = client.PlayerIndex();
  const uint32_t self_id = TheWorld().data.PlayerAt(player)->ID();
  if (self_id == 0) return;
  const uint32_t item = PacketItem(packet, kItemAt);
  // The wearer's ID is compared as sent: a character ID carries no flag bits.
  const uint32_t wearer_id = DWordAt(packet, kWearerAt);

  if (!HoldsItem(player, item)) {
    PutBack(player, item);
    return;
  }
  if (RefusedAsTooFar(player, item, rules::PrimitiveCheckObjectDistance(OTPLAYER, player, OTITEM, item))) return;
  if (wearer_id != self_id) {
    PutBack(player, item);
    return;
  }
  EndDrag(player);
  std::shared_ptr<titem> record = TheWorld().data.ItemAt(item);
  const bool worn_before = record->Equipped() == self_id;
  rules::PrimitiveEquipItem(OTPLAYER, player, item);
  if (worn_before || record->Equipped() != self_id) ResendItem(player, item);
}

}  // namespace veyrune::protocol
