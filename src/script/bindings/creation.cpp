// Bringing objects into the world and taking them out.

#include "rules/creation.h"

#include "script/bindings/binding.h"
#include "script/bindings/bindings.h"
#include "world/ids.h"

namespace veyrune::script::bindings {

namespace {

using namespace rules;

// Lets scripts create and delete objects, wrapping a new object's index and type into one
// reference that the other host functions accept.
TObjectReference CreateObject(int32_t type, uint32_t type_id, uint16_t x, uint16_t y, int8_t z) {
  const uint32_t index = PrimitiveCreateObject(static_cast<uint32_t>(type), type_id, x, y, z);
  // Index 0 means no object came into being; without this test the script would get {0, type},
  // which passes type tests.
  if (index == 0) return {0, OTNONE};
  return {index, type};
}

}  // namespace

void BindCreation(ScriptHost& host) {
  BindAll(host, {
      Plain<&PrimitiveCreateObject>("PrimitiveCreateObject"),
      Plain<&PrimitiveDeleteObject>("PrimitiveDeleteObject"),
      Plain<&CreateObject>("CreateObject"),
      Forward<&PrimitiveDeleteObject>("DeleteObject"),
  });
}

}  // namespace veyrune::script::bindings
