// Moving objects, walking NPCs, turning, doors, and what the map says of a
// place.

#include "rules/movement.h"

#include <string_view>
#include <utility>

#include "map/map_files.h"
#include "rules/terrain.h"
#include "script/bindings/binding.h"
#include "script/bindings/bindings.h"
#include "script/declarations.h"
#include "world/ids.h"

namespace veyrune::script::bindings {

namespace {

using namespace rules;

// A map query whose range error ("The given coordinates are out of
// range!") becomes the script's run-time error, which the script may catch.
template <auto Fn>
Binding MapQuery(std::string_view name) {
  return {std::string(name), Ruled(
                                  [](pascal::NativeCall& call) {
                                    try {
                                      CallPlain<Fn>(call);
                                    } catch (const MapRangeError& error) {
                                      call.Fail(error.what());
                                    }
                                  },
                                  HostFunctionRules{})};
}

// IsWalkable answers DFNONE, not 0, while the server is not active: the
// primitive gives that answer itself.
constexpr HostFunctionRules kAnswersInactive{.needs_active = false, .reaches_world = true};

}  // namespace

void BindMovement(ScriptHost& host) {
  BindAll(host, {
      Plain<&PrimitiveMoveObject>("PrimitiveMoveObject"),
      Plain<&PrimitiveWalk>("PrimitiveWalk"),
      Plain<&PrimitiveGetFacing>("PrimitiveGetFacing"),
      Plain<&PrimitiveSetFacing>("PrimitiveSetFacing"),
      Plain<&PrimitiveOpenOrCloseDoor>("PrimitiveOpenOrCloseDoor"),
      Plain<&PrimitiveIsWalkable>("PrimitiveIsWalkable", kAnswersInactive),
      Plain<&PrimitiveSetWalkable>("PrimitiveSetWalkable"),

      Forward<&PrimitiveMoveObject>("MoveObject"),
      Forward<&PrimitiveWalk>("Walk", {.tests = {{"NPC", OTNPC}}}),
      Forward<&PrimitiveGetFacing>("GetFacing"),
      Forward<&PrimitiveSetFacing>("SetFacing"),
      Forward<&PrimitiveOpenOrCloseDoor>("OpenOrCloseDoor", {.tests = {{"Door", OTITEM}}}),
      Forward<&PrimitiveIsWalkable>(
          "IsWalkable", {.tests = {{"Item", OTITEM}}, .fallback = Fallback::Int(codes::DFALL), .needs_active = false}),
      Forward<&PrimitiveSetWalkable>("SetWalkable", {.tests = {{"Item", OTITEM}}}),

      MapQuery<&CheckLOS>("CheckLOS"),
      MapQuery<&GetTileGraphic>("GetTileGraphic"),
      MapQuery<&GetStaticsGraphics>("GetStaticsGraphics"),
  });
}

}  // namespace veyrune::script::bindings
