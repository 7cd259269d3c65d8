// Moving objects and asking where they face.

#include "rules/movement.h"

#include "script/bindings/binding.h"
#include "script/bindings/bindings.h"

namespace veyrune::script::bindings {

using namespace rules;

void BindMovement(ScriptHost& host) {
  BindAll(host, {
      Plain<&PrimitiveGetFacing>("PrimitiveGetFacing"),
      Forward<&PrimitiveGetFacing>("GetFacing"),
  });
}

}  // namespace veyrune::script::bindings
