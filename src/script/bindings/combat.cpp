// NPC events, fighting, death and the points scripts set.

#include "rules/combat.h"

#include "rules/events.h"
#include "script/bindings/binding.h"
#include "script/bindings/bindings.h"
#include "world/ids.h"

namespace veyrune::script::bindings {

using namespace rules;

// Gives scripts the operations on NPC events, attacks, death, hits, mana and fatigue. Most go in
// twice: Plain exposes the primitive under its own name with raw arguments, while Forward exposes
// it under a short name that takes an object reference. The GetEvent... field readers go in once,
// since they work on an event already fetched and not on an object.
void BindCombat(ScriptHost& host) {
  // A type test stands where the operation fits one kind only; the entries without one leave the
  // kind to the primitive. IsAlive falls back to 1, so a reference that is no player, such as {5,
  // OTNPC}, reads as alive.
  BindAll(host, {
      Plain<&PrimitiveGetEvent>("PrimitiveGetEvent"),
      Plain<&PrimitiveSetEvent>("PrimitiveSetEvent"),
      Plain<&GetEventType>("GetEventType"),
      Plain<&GetEventIntegerValue>("GetEventIntegerValue"),
      Plain<&GetEventStringValue>("GetEventStringValue"),
      Plain<&GetEventCardinalValue>("GetEventCardinalValue"),
      Plain<&PrimitiveAttack>("PrimitiveAttack"),
      Plain<&PrimitiveSetDead>("PrimitiveSetDead"),
      Plain<&PrimitiveSetAlive>("PrimitiveSetAlive"),
      Plain<&PrimitiveIsAlive>("PrimitiveIsAlive"),
      Plain<&PrimitiveIsPrivileged>("PrimitiveIsPrivileged"),
      Plain<&PrimitiveSetHits>("PrimitiveSetHits"),
      Plain<&PrimitiveSetMana>("PrimitiveSetMana"),
      Plain<&PrimitiveSetFatigue>("PrimitiveSetFatigue"),

      // An event of any other reference is ETNONE: every field 0 or empty.
      Forward<&PrimitiveGetEvent>("GetEvent", {.tests = {{"NPC", OTNPC}}}),
      Forward<&PrimitiveSetEvent>("SetEvent", {.tests = {{"NPC", OTNPC}}}),
      // The target may be any reference.
      Forward<&PrimitiveAttack>("Attack", {.tests = {{"NPC", OTNPC}}}),
      Forward<&PrimitiveSetDead>("SetDead", {.tests = {{"Player", OTPLAYER}}}),
      Forward<&PrimitiveSetAlive>("SetAlive", {.tests = {{"Player", OTPLAYER}}}),
      Forward<&PrimitiveIsAlive>("IsAlive", {.tests = {{"Player", OTPLAYER}}, .fallback = Fallback::Int(1)}),
      Forward<&PrimitiveIsPrivileged>("IsPrivileged"),
      Forward<&PrimitiveSetHits>("SetHits"),
      Forward<&PrimitiveSetMana>("SetMana"),
      Forward<&PrimitiveSetFatigue>("SetFatigue"),
  });
}

}  // namespace veyrune::script::bindings
