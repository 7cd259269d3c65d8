// Characters wearing items.

#include "rules/equipment.h"

#include "script/bindings/binding.h"
#include "script/bindings/bindings.h"
#include "world/ids.h"

namespace veyrune::script::bindings {

namespace {

using namespace rules;

// Lets scripts dress and undress characters and ask who wears what. The helpers take a reference
// apart into type and index for the primitives, then wrap the bare indices that come back into
// references again.
TObjectArray ListEquippedItems(TObjectReference character) {
  TObjectArray items;
  for (uint32_t index : PrimitiveListEquippedItems(static_cast<uint32_t>(character.objtype), character.pobjref)) {
    // The primitive returns indices alone; what is worn is an item, so the type is fixed here.
    items.push_back({index, OTITEM});
  }
  return items;
}

TObjectReference GetEquipmentByLayer(TObjectReference character, uint8_t layer) {
  const uint32_t item = PrimitiveGetEquipmentByLayer(static_cast<uint32_t>(character.objtype), character.pobjref, layer);
  // Without this, a layer with no item would answer {0, OTITEM} and pass for an item.
  if (item == 0) return {0, OTNONE};
  return {item, OTITEM};
}

// (0, 0) when the item is not worn or is no item.
TObjectReference IsEquippedBy(TObjectReference item) {
  // Indices are counted per kind: player 7 would otherwise be looked up as item 7.
  if (item.objtype != OTITEM) return {0, 0};
  const uint32_t wearer = PrimitiveIsEquippedBy(item.pobjref);
  if (wearer == 0) return {0, 0};
  // The wearer may be a player or an NPC, so its type takes a second query, again by the item's
  // index and not the wearer's.
  return {wearer, IsEquippedByObjectType(item.pobjref)};
}

}  // namespace

void BindEquipment(ScriptHost& host) {
  BindAll(host, {
      Plain<&PrimitiveEquipItem>("PrimitiveEquipItem"),
      Plain<&PrimitiveUnequipItem>("PrimitiveUnequipItem"),
      Plain<&PrimitiveListEquippedItems>("PrimitiveListEquippedItems"),
      Plain<&PrimitiveGetEquipmentByLayer>("PrimitiveGetEquipmentByLayer"),
      Plain<&PrimitiveIsEquippedBy>("PrimitiveIsEquippedBy"),
      Plain<&IsEquippedByObjectType>("IsEquippedByObjectType"),

      // The wearer may be any reference: the operation tests it itself.
      Forward<&PrimitiveEquipItem>("EquipItem", {.tests = {{"Item", OTITEM}}}),
      Forward<&PrimitiveUnequipItem>("UnequipItem", {.tests = {{"Item", OTITEM}}}),
      Plain<&ListEquippedItems>("ListEquippedItems"),
      Plain<&GetEquipmentByLayer>("GetEquipmentByLayer"),
      Plain<&IsEquippedBy>("IsEquippedBy"),
  });
}

}  // namespace veyrune::script::bindings
