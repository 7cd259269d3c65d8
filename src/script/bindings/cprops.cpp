// Custom properties of objects and global properties of the world.

#include "rules/cprops.h"

#include "script/bindings/binding.h"
#include "script/bindings/bindings.h"

namespace veyrune::script::bindings {

using namespace rules;

// Gives scripts named values kept on single objects and on the world as a whole. Object properties
// go in twice, as primitives with raw arguments and as short names taking a reference; global ones
// belong to no object, so a single Plain entry serves.
void BindCustomProperties(ScriptHost& host) {
  // None of the Forward entries has a type test, so references of every kind reach the primitive,
  // and what happens for a kind it does not know is settled there.
  BindAll(host, {
      Plain<&PrimitiveSetCProp>("PrimitiveSetCProp"),
      Plain<&PrimitiveGetCPropStringValue>("PrimitiveGetCPropStringValue"),
      Plain<&PrimitiveGetCPropCardinalValue>("PrimitiveGetCPropCardinalValue"),
      Plain<&PrimitiveGetCPropIntegerValue>("PrimitiveGetCPropIntegerValue"),
      Plain<&PrimitiveCPropExists>("PrimitiveCPropExists"),
      Plain<&PrimitiveEraseCProp>("PrimitiveEraseCProp"),
      Forward<&PrimitiveSetCProp>("SetCProp"),
      Forward<&PrimitiveGetCPropStringValue>("GetCPropStringValue"),
      Forward<&PrimitiveGetCPropCardinalValue>("GetCPropCardinalValue"),
      Forward<&PrimitiveGetCPropIntegerValue>("GetCPropIntegerValue"),
      Forward<&PrimitiveCPropExists>("CPropExists"),
      Forward<&PrimitiveEraseCProp>("EraseCProp"),

      Plain<&SetGProp>("SetGProp"),
      Plain<&GetGPropStringValue>("GetGPropStringValue"),
      Plain<&GetGPropCardinalValue>("GetGPropCardinalValue"),
      Plain<&GetGPropIntegerValue>("GetGPropIntegerValue"),
      Plain<&GPropExists>("GPropExists"),
      Plain<&EraseGProp>("EraseGProp"),
  });
}

}  // namespace veyrune::script::bindings
