// A held item dropped on the ground: taken off its wearer, taken out of its
// container, moved whole, or split, the part dropped becoming a new stack
// under a new ID.

#include <cstdint>
#include <memory>

#include "protocol/item_drag.h"
#include "protocol/view.h"
#include "rules/containers.h"
#include "rules/equipment.h"
#include "rules/item_places.h"
#include "rules/lookup.h"
#include "rules/movement.h"
#include "script/declarations.h"
#include "world/world.h"

namespace veyrune::protocol {

namespace {

tdatah& Data() { return TheWorld().data; }

void TakeOffWearer(uint32_t player, uint32_t item, const rules::ItemPlace& wearer, uint16_t x, uint16_t y,
                   int8_t z) {
  rules::PrimitiveUnequipItem(wearer.holder_type, wearer.holder, item, x, y, z);
  if (Data().ItemAt(item)->Equipped() != 0) ResendItem(player, item);
}

void TakeOutOfContainer(uint32_t player, uint32_t item, uint16_t part, uint16_t x, uint16_t y, int8_t z) {
  std::shared_ptr<titem> record = Data().ItemAt(item);
  const Source source = SourceOf(player, item);
  const uint16_t before = record->Amount();
  rules::PrimitiveRemoveItem(item, source.container, x, y, z, part);
  const uint16_t taken = AmountTaken(*record, source.container_id, part, before);
  if (taken == 0) {
    ResendItem(player, item);
    return;
  }
  StartStealing(player, item, source, taken);
}

// The whole item moves, keeping its ID, and its script hears that the
// player moved it.
void MoveWhole(uint32_t player, uint32_t item, uint16_t x, uint16_t y, int8_t z) {
  rules::MoveItemTo(item, x, y, z);
  std::shared_ptr<titem> record = Data().ItemAt(item);
  const bool moved = rules::PlaceOf(item).kind == rules::ItemPlace::kGround && record->X() == x &&
                     record->Y() == y && record->Z() == z;
  if (!moved) {
    ResendItem(player, item);
    return;
  }
  rules::ItemScripts scripts;
  scripts.Add(item, codes::ETMOVED, player, OTPLAYER);
  scripts.Start();
}

// Part of the stack becomes a new item where it is dropped; the old one keeps
// the rest, and its script hears of the split (ETUNSTACKED with the new
// item). No ID left (logged by the ID counter) puts the whole stack back.
void Split(uint32_t player, uint32_t item, uint16_t part, uint16_t x, uint16_t y, int8_t z) {
  std::shared_ptr<titem> record = Data().ItemAt(item);
  const uint16_t before = record->Amount();
  rules::PrimitiveUnstack(item, x, y, z, part);
  if (record->Amount() == before) ResendItem(player, item);
}

}  // namespace

void DropOnGround(uint32_t player, uint32_t item, uint16_t x, uint16_t y, int8_t z) {
  if (!rules::CanSee(player, OTITEM, item)) {
    EndDrag(player);
    return;
  }
  if (!HoldsItem(player, item)) {
    PutBack(player, item);
    return;
  }
  if (RefusedAsTooFar(player, item, rules::PrimitiveCheckObjectDistance(OTPLAYER, player, OTITEM, item)) ||
      RefusedAsTooFar(player, item, rules::PrimitiveCheckObjectToCoordinatesDistance(OTITEM, item, x, y, z))) {
    return;
  }
  std::shared_ptr<titem> record = Data().ItemAt(item);
  const uint16_t part = PartMoved(*record, Data().PlayerAt(player)->DraggedAmount());
  EndDrag(player);

  const rules::ItemPlace place = rules::PlaceOf(item);
  if (place.kind == rules::ItemPlace::kWearer) {
    TakeOffWearer(player, item, place, x, y, z);
  } else if (place.kind == rules::ItemPlace::kContainer) {
    TakeOutOfContainer(player, item, part, x, y, z);
  } else if (part == 0) {
    MoveWhole(player, item, x, y, z);
  } else {
    Split(player, item, part, x, y, z);
  }
}

}  // namespace veyrune::protocol
