#include "script/bindings/bindings.h"

namespace veyrune::script::bindings {

void BindWorldFunctions(ScriptHost& host) {
  // The lookup's own names tell whether this host has them already.
  if (host.IsBound("PrimitiveGetObject")) return;
  BindLookup(host);
  BindCreation(host);
  BindContainers(host);
  BindEquipment(host);
  BindMovement(host);
  BindCombat(host);
  BindHost(host);
  BindEffects(host);
  BindVisibility(host);
  BindProperties(host);
  BindCustomProperties(host);
}

}  // namespace veyrune::script::bindings
