#include "rules/equipment.h"

#include <memory>
#include <vector>

#include "map/map_files.h"
#include "protocol/view.h"
#include "rules/drag.h"
#include "rules/item_places.h"
#include "script/declarations.h"
#include "world/world.h"

namespace veyrune::rules {

namespace {

tdatah& Data() { return TheWorld().data; }

bool IsCharacter(uint32_t type) { return type == OTPLAYER || type == OTNPC; }

// Whether the character can put the item on: a wearable graphic, and that
// graphic's layer still free on him.
bool CanWear(uint8_t type, uint32_t wearer, uint32_t item) {
  const StaticTileEntry tile = StaticTileData(Data().ItemAt(item)->Graphic());
  return tile.wearable() && protocol::WornOnLayer(type, wearer, tile.layer()) == 0;
}

}  // namespace

void PrimitiveEquipItem(uint32_t type, uint32_t wearer, uint32_t item) {
  if (!IsServerActive() || !IsCharacter(type)) return;
  const auto wearer_type = static_cast<uint8_t>(type);
  // A wearer that is gone has ID 0: nothing may be put on "nobody".
  if (PrimitiveGetObjectID(type, wearer) == 0 || Data().ItemAt(item)->ID() == 0) return;
  // Looked at before the drag is cancelled, so that a refused equip leaves
  // a player's drag alone.
  if (!CanWear(wearer_type, wearer, item)) return;
  CancelDrag(item);
  ItemMark mark(item);
  // Again under the mark: while it was awaited, the item may have been
  // deleted or put on, or the layer taken.
  if (Data().ItemAt(item)->ID() == 0 || !CanWear(wearer_type, wearer, item)) return;

  // Out of a container or off another wearer first, its events started as
  // that removal's own (see PrimitiveInsertItem).
  ItemScripts scripts;
  TakeItemFromItsPlace(item, scripts);
  scripts.Start();
  PutItemOn(item, wearer_type, wearer);
  scripts.Add(item, codes::ETEQUIPPED, wearer, wearer_type);
  mark.Release();
  scripts.Start();
}

void PrimitiveUnequipItem(uint32_t type, uint32_t wearer, uint32_t item, uint16_t x, uint16_t y, int8_t z) {
  if (!IsServerActive() || !IsCharacter(type)) return;
  const uint32_t wearer_id = PrimitiveGetObjectID(type, wearer);
  // A gone wearer's ID reads 0, which every item on the ground matches.
  if (wearer_id == 0) return;
  CancelDrag(item);
  ItemMark mark(item);
  std::shared_ptr<titem> record = Data().ItemAt(item);
  if (record->ID() == 0 || record->Equipped() != wearer_id) return;

  ItemScripts scripts;
  TakeItemFromItsPlace(item, scripts);
  PutItemOnGround(item, x, y, z);
  mark.Release();
  scripts.Start();
}

TPrimitiveObjectArray PrimitiveListEquippedItems(uint32_t type, uint32_t index) {
  if (!IsServerActive()) return {};
  TPrimitiveObjectArray items;
  for (uint32_t id : EquippedItemIds(type, index)) items.push_back(id == 0 ? 0 : PrimitiveGetObject(OTITEM, id));
  return items;
}

uint32_t PrimitiveGetEquipmentByLayer(uint32_t type, uint32_t index, uint8_t layer) {
  if (!IsServerActive() || !IsCharacter(type)) return 0;
  return protocol::WornOnLayer(static_cast<uint8_t>(type), index, layer);
}

uint32_t PrimitiveIsEquippedBy(uint32_t item) {
  if (!IsServerActive()) return 0;
  const uint32_t wearer_id = Data().ItemAt(item)->Equipped();
  if (wearer_id == 0) return 0;
  return PrimitiveGetObject(CheckObjectType(wearer_id), wearer_id);
}

int32_t IsEquippedByObjectType(uint32_t item) {
  if (!IsServerActive()) return 0;
  const uint32_t wearer_id = Data().ItemAt(item)->Equipped();
  if (wearer_id == 0) return 0;
  return CheckObjectType(wearer_id);
}

}  // namespace veyrune::rules
