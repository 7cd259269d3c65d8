/*
 * Resolves the slots of a program's script globals by name, and finds compiled scripts by a linear
 * search.
 */
#include "script/catalogue.h"

#include "script/declarations.h"

namespace veyrune::script {

RunGlobals FindRunGlobals(const pascal::Program& program) {
  RunGlobals found;
  auto slot_of = [&](std::string_view name) -> std::optional<int32_t> {
    for (const pascal::GlobalInfo& global : program.globals) {
      // The match is exact, so the case used in program.globals has to agree with the tables'
      // spelling.
      if (global.name == name) return global.slot;
    }
    return std::nullopt;
  };
  static constexpr std::string_view kParameters[] = {"PARAMETER1", "PARAMETER2", "PARAMETER3", "PARAMETER4",
                                                     "PARAMETER5"};
  for (size_t i = 0; i < found.parameters.size(); ++i) found.parameters[i] = slot_of(kParameters[i]);
  // VREL is a fixed entry of the units table, so the pointer is used without a null test.
  const UnitDecl* vrel = FindUnit("VREL");
  for (const ConstantDecl& constant : vrel->constants) {
    if (!constant.value) continue;
    if (auto slot = slot_of(constant.name)) found.constants.emplace_back(*slot, *constant.value);
  }
  // IntegerPreset is given 64-bit values, hence this widened copy.
  const std::vector<std::pair<int32_t, int64_t>> values(found.constants.begin(), found.constants.end());
  found.preset = pascal::IntegerPreset(program, values);
  return found;
}

const CompiledScript* ScriptCatalogues::Find(ScriptKind kind, std::string_view name) const {
  for (const CompiledScript& script : Of(kind)) {
    if (script.name == name) return &script;
  }
  return nullptr;
}

}  // namespace veyrune::script
