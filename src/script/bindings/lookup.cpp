// Finding objects, listing them, and where they are.

#include "rules/lookup.h"

#include "script/bindings/bindings.h"
#include "script/bindings/binding.h"

namespace veyrune::script::bindings {

namespace {

using namespace rules;

// Lets scripts find objects by ID, list them by kind or place, and ask for positions and
// distances. The primitives deal in bare indices, which mean nothing without a kind, so the list
// helpers pass their results through Typed to turn them into references. The near-location lists
// also go through ListEachKind, which splits a request for all kinds into one query per kind.
TObjectArray Typed(const TPrimitiveObjectArray& indices, int32_t objtype) {
  TObjectArray references;
  references.reserve(indices.size());
  // Every index gets the same type, so the list must hold one kind only: {4, 9} with OTNPC becomes
  // {4, OTNPC}, {9, OTNPC}.
  for (uint32_t index : indices) references.push_back({index, objtype});
  return references;
}

// The type comes with the ID; the type the script names is not needed.
TObjectReference GetObject(int32_t, uint32_t id) {
  // The type must be known first, because the primitive looks the ID up within one kind.
  const uint8_t type = CheckObjectType(id);
  const uint32_t index = PrimitiveGetObject(type, id);
  // An unknown ID gives the none reference, so the type found above never travels with index 0.
  if (index == 0) return {0, OTNONE};
  return {index, type};
}

// Unlike the near-location lists, this one does not merge the kinds.
TObjectArray ListObjects(int32_t type) {
  // A single call returns bare indices, which could not be told apart by kind afterwards; asking
  // for OTALL therefore gives an empty list.
  if (type == OTALL) return {};
  return Typed(PrimitiveListObjects(static_cast<uint32_t>(type)), type);
}

// Every kind, players first, each entry with its own type; or one kind.
template <class List>
TObjectArray ListEachKind(int32_t type, List list) {
  // One kind needs no merging. The type is passed on as it came, so the callback also has to cope
  // with values that name no kind.
  if (type != OTALL) return Typed(list(static_cast<uint32_t>(type)), type);
  TObjectArray all;
  // Scripts see this order in the result: with 2 players, 1 NPC and 3 items nearby, entries 0 and
  // 1 are players, 2 is the NPC and 3 to 5 are items.
  for (int32_t kind : {int32_t{OTPLAYER}, int32_t{OTNPC}, int32_t{OTITEM}}) {
    // The callback gets the single kind here and never OTALL, so each batch can be typed before it
    // joins the others.
    TObjectArray some = Typed(list(static_cast<uint32_t>(kind)), kind);
    all.insert(all.end(), some.begin(), some.end());
  }
  return all;
}

TObjectArray ListObjectsNearLocation(int32_t type, uint16_t x, uint16_t y, uint32_t distance) {
  // Capturing by reference is fine because ListEachKind calls the lambda before it returns and
  // does not keep it.
  return ListEachKind(type, [&](uint32_t kind) { return PrimitiveListObjectsNearLocation(kind, x, y, distance); });
}

TObjectArray ListObjectsNearLocationAccurate(int32_t type, uint16_t x, uint16_t y, int8_t z, uint32_t distance) {
  // Differs from the function above in passing the height z to the primitive as well.
  return ListEachKind(type, [&](uint32_t kind) {
    return PrimitiveListObjectsNearLocationAccurate(kind, x, y, z, distance);
  });
}

TObjectArray ListOnlinePlayers() { return Typed(PrimitiveListOnlinePlayers(), OTPLAYER); }

uint32_t GetPrimitiveObjectReference(TObjectReference reference) { return reference.pobjref; }
int32_t GetObjectType(TObjectReference reference) { return reference.objtype; }
// Nothing is looked up, so the result may name an object that does not exist. The script gives the
// type first, while the reference holds the index first.
TObjectReference GetObjectReference(int32_t type, uint32_t index) { return {index, type}; }

}  // namespace

void BindLookup(ScriptHost& host) {
  // Position queries are open to references of any kind, but GetMainContainer is tested for items.
  // The list and lookup functions use Plain even under their short names, since the helpers above
  // already speak in references.
  BindAll(host, {
      Plain<&PrimitiveGetObject>("PrimitiveGetObject"),
      Plain<&ObjectExistsByID>("ObjectExistsByID"),
      Plain<&CheckObjectType>("CheckObjectType"),
      Plain<&PrimitiveObjectExists>("PrimitiveObjectExists"),
      Plain<&PrimitiveGetObjectID>("PrimitiveGetObjectID"),
      Plain<&PrimitiveListObjects>("PrimitiveListObjects"),
      Plain<&PrimitiveListObjectsNearLocation>("PrimitiveListObjectsNearLocation"),
      Plain<&PrimitiveListObjectsNearLocationAccurate>("PrimitiveListObjectsNearLocationAccurate"),
      Plain<&PrimitiveListOnlinePlayers>("PrimitiveListOnlinePlayers"),
      Plain<&PrimitiveGetObjectX>("PrimitiveGetObjectX"),
      Plain<&PrimitiveGetObjectY>("PrimitiveGetObjectY"),
      Plain<&PrimitiveGetObjectZ>("PrimitiveGetObjectZ"),
      Plain<&PrimitiveGetObjectXMain>("PrimitiveGetObjectXMain"),
      Plain<&PrimitiveGetObjectYMain>("PrimitiveGetObjectYMain"),
      Plain<&PrimitiveGetObjectZMain>("PrimitiveGetObjectZMain"),
      Plain<&PrimitiveGetMainContainer>("PrimitiveGetMainContainer"),
      Plain<&CheckDistance>("CheckDistance"),
      Plain<&PrimitiveCheckObjectDistance>("PrimitiveCheckObjectDistance"),
      Plain<&PrimitiveCheckObjectToCoordinatesDistance>("PrimitiveCheckObjectToCoordinatesDistance"),
      Plain<&GetDirectionTo>("GetDirectionTo"),

      Plain<&GetObject>("GetObject"),
      Plain<&ListObjects>("ListObjects"),
      Plain<&ListObjectsNearLocation>("ListObjectsNearLocation"),
      Plain<&ListObjectsNearLocationAccurate>("ListObjectsNearLocationAccurate"),
      Plain<&ListOnlinePlayers>("ListOnlinePlayers"),
      Forward<&PrimitiveGetObjectX>("GetObjectX"),
      Forward<&PrimitiveGetObjectY>("GetObjectY"),
      Forward<&PrimitiveGetObjectZ>("GetObjectZ"),
      Forward<&PrimitiveGetObjectXMain>("GetObjectXMain"),
      Forward<&PrimitiveGetObjectYMain>("GetObjectYMain"),
      Forward<&PrimitiveGetObjectZMain>("GetObjectZMain"),
      Forward<&PrimitiveGetMainContainer>("GetMainContainer", {.tests = {{"Item", OTITEM}}}),
      Forward<&PrimitiveCheckObjectDistance>("CheckObjectDistance"),
      Forward<&PrimitiveCheckObjectToCoordinatesDistance>("CheckObjectToCoordinatesDistance"),
      Forward<&PrimitiveGetObjectID>("GetObjectID"),
      Forward<&PrimitiveObjectExists>("ObjectExists"),

      // The reference helpers answer in any state.
      Plain<&GetPrimitiveObjectReference>("GetPrimitiveObjectReference", kPure),
      Plain<&GetObjectType>("GetObjectType", kPure),
      Plain<&GetObjectReference>("GetObjectReference", kPure),
  });
}

}  // namespace veyrune::script::bindings
