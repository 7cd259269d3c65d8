#pragma once

// Characters wearing items. A worn item names its wearer's ID in
// `Equipped`, and the wearer's `EquippedItems` lists the IDs of what it
// wears, in the order they were put on. The body slot an item takes is the
// layer byte of its graphic's static tile data, and only graphics whose
// tile data flags carry the wearable bit can be worn; a character wears one
// item per layer. Each operation begins with the server-active gate.

#include <cstdint>

#include "map/map_files.h"
#include "rules/lookup.h"

namespace veyrune::rules {

// The tile data flag of a graphic that can be worn.
inline constexpr uint32_t kWearableFlag = kTileWearable;

// Puts the item on the player (OTPLAYER) or NPC (OTNPC): an item in a
// container is taken out first, an item worn by someone is taken off first.
// Nothing when the layer is taken, the graphic is not wearable, or the
// wearer does not exist.
void PrimitiveEquipItem(uint32_t type, uint32_t wearer, uint32_t item);
// Takes the item off its wearer onto the ground at X, Y, Z. Nothing when
// that character does not wear it.
void PrimitiveUnequipItem(uint32_t type, uint32_t wearer, uint32_t item, uint16_t x, uint16_t y, int8_t z);

// The indices of the worn items in `EquippedItems` order (0 for an ID that
// no longer resolves); empty for any type but player and NPC.
TPrimitiveObjectArray PrimitiveListEquippedItems(uint32_t type, uint32_t index);
// The first worn item on that layer; 0 when none.
uint32_t PrimitiveGetEquipmentByLayer(uint32_t type, uint32_t index, uint8_t layer);
// The wearer's index and object type; 0 when the item is not worn.
uint32_t PrimitiveIsEquippedBy(uint32_t item);
int32_t IsEquippedByObjectType(uint32_t item);

}  // namespace veyrune::rules
