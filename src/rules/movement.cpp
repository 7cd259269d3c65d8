#include "rules/movement.h"

#include <memory>

#include "rules/containers.h"
#include "rules/drag.h"
#include "rules/equipment.h"
#include "rules/item_places.h"
#include "rules/lookup.h"
#include "world/world.h"

namespace veyrune::rules {

namespace {

tdatah& Data() { return TheWorld().data; }

// Larger than any stack: the removal takes whatever `Amount` the item has
// when it holds the item's mark, not what it had when we looked.
constexpr uint16_t kWholeStack = 0xFFFF;

void MoveOnGround(uint32_t item, uint16_t x, uint16_t y, int8_t z) {
  CancelDrag(item);
  ItemMark mark(item);
  std::shared_ptr<titem> record = Data().ItemAt(item);
  if (record->ID() == 0) return;
  const ItemPlace::Kind kind = PlaceOf(item).kind;
  // Put into a container or on a character while we waited for the mark:
  // that move came last and stands.
  if (kind == ItemPlace::kContainer || kind == ItemPlace::kWearer) return;
  ItemScripts scripts;
  TakeItemFromItsPlace(item, scripts);
  PutItemOnGround(item, x, y, z);
  mark.Release();
  scripts.Start();
}

}  // namespace

void MoveItemTo(uint32_t item, uint16_t x, uint16_t y, int8_t z) {
  if (!IsServerActive()) return;
  std::shared_ptr<titem> record = Data().ItemAt(item);
  if (record->ID() == 0) return;
  const ItemPlace place = PlaceOf(item);
  switch (place.kind) {
    case ItemPlace::kContainer:
      PrimitiveRemoveItem(item, place.holder, x, y, z, kWholeStack);
      return;
    case ItemPlace::kWearer:
      PrimitiveUnequipItem(place.holder_type, place.holder, item, x, y, z);
      return;
    case ItemPlace::kGround:
    case ItemPlace::kStale:
      MoveOnGround(item, x, y, z);
      return;
  }
}

uint8_t PrimitiveGetFacing(uint32_t type, uint32_t index) {
  if (!IsServerActive()) return 0;
  if (type == OTPLAYER) return Data().PlayerAt(index)->Facing();
  if (type == OTNPC) return Data().NpcAt(index)->Facing();
  return 0;
}

}  // namespace veyrune::rules
