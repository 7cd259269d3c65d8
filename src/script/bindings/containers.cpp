// Items inside items, and stacks.

#include "rules/containers.h"

#include "script/bindings/binding.h"
#include "script/bindings/bindings.h"
#include "world/ids.h"

namespace veyrune::script::bindings {

namespace {

using namespace rules;

TObjectArray ListItemsInContainer(TObjectReference container) {
  if (container.objtype != OTITEM) return {};
  TObjectArray items;
  for (uint32_t index : PrimitiveListItemsInContainer(container.pobjref)) items.push_back({index, OTITEM});
  return items;
}

// An item container answers with an item reference even when nothing is
// found, so that the script can tell "searched, none" from "no container".
TObjectReference FindItemInContainer(TObjectReference container, uint32_t type_id, bool deep) {
  if (container.objtype != OTITEM) return {0, OTNONE};
  return {PrimitiveFindItemInContainer(container.pobjref, type_id, deep), OTITEM};
}

TObjectReference IsContainedIn(TObjectReference item) {
  if (item.objtype != OTITEM) return {0, OTNONE};
  const uint32_t container = PrimitiveIsContainedIn(item.pobjref);
  if (container == 0) return {0, OTNONE};
  return {container, OTITEM};
}

}  // namespace

void BindContainers(ScriptHost& host) {
  BindAll(host, {
      Plain<&PrimitiveInsertItem>("PrimitiveInsertItem"),
      Plain<&PrimitiveRemoveItem>("PrimitiveRemoveItem"),
      Plain<&PrimitiveUnstack>("PrimitiveUnstack"),
      Plain<&PrimitiveOpenContainer>("PrimitiveOpenContainer"),
      Plain<&PrimitiveListItemsInContainer>("PrimitiveListItemsInContainer"),
      Plain<&PrimitiveFindItemInContainer>("PrimitiveFindItemInContainer"),
      Plain<&PrimitiveIsContainedIn>("PrimitiveIsContainedIn"),
      Plain<&PrimitiveGetAmount>("PrimitiveGetAmount"),
      Plain<&PrimitiveSetAmount>("PrimitiveSetAmount"),
      Plain<&PrimitiveIsStackable>("PrimitiveIsStackable"),
      // Answers whatever the server's state.
      Plain<&PrimitiveIsContainer>("PrimitiveIsContainer", {.needs_active = false, .reaches_world = true}),

      Forward<&PrimitiveInsertItem>("InsertItem", {.tests = {{"Item", OTITEM}, {"Container", OTITEM}}}),
      Forward<&PrimitiveRemoveItem>("RemoveItem", {.tests = {{"Item", OTITEM}, {"Container", OTITEM}}}),
      Forward<&PrimitiveUnstack>("Unstack", {.tests = {{"Item", OTITEM}}}),
      // The player is tested too: any other reference's index would be
      // read as a player's.
      Forward<&PrimitiveOpenContainer>("OpenContainer", {.tests = {{"Player", OTPLAYER}, {"Container", OTITEM}}}),
      Forward<&PrimitiveSetAmount>("SetAmount", {.tests = {{"Item", OTITEM}}}),
      Forward<&PrimitiveGetAmount>("GetAmount", {.tests = {{"Item", OTITEM}}}),
      Forward<&PrimitiveIsStackable>("IsStackable", {.tests = {{"Item", OTITEM}}, .fallback = Fallback::Int(1)}),
      Forward<&PrimitiveIsContainer>("IsContainer", {.tests = {{"Item", OTITEM}}, .needs_active = false}),
      Plain<&ListItemsInContainer>("ListItemsInContainer"),
      // The primitive applies the gate: an item container gets an item
      // reference in any state.
      Plain<&FindItemInContainer>("FindItemInContainer", {.needs_active = false, .reaches_world = true}),
      Plain<&IsContainedIn>("IsContainedIn"),
  });
}

}  // namespace veyrune::script::bindings
