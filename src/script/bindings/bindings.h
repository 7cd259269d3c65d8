#pragma once

// The host functions over the world operations, one group per area of the
// world's rules.

#include "script/script_host.h"

namespace veyrune::script::bindings {

// Every group below, once per host (a second call changes nothing).
void BindWorldFunctions(ScriptHost& host);

void BindLookup(ScriptHost& host);
void BindCreation(ScriptHost& host);
void BindContainers(ScriptHost& host);
void BindEquipment(ScriptHost& host);
void BindMovement(ScriptHost& host);
void BindCombat(ScriptHost& host);
void BindHost(ScriptHost& host);
void BindEffects(ScriptHost& host);
void BindVisibility(ScriptHost& host);
void BindProperties(ScriptHost& host);
void BindCustomProperties(ScriptHost& host);

}  // namespace veyrune::script::bindings
