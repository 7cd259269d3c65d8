#pragma once

// The compiled scripts of one start, one catalogue per kind. A catalogue is
// built whole by the compile step and never changed afterwards; the host
// swaps in a new set at each start and an empty one at the erase, so any
// thread may read the set it holds without a lock.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pascal/executor.h"
#include "pascal/program.h"
#include "script/script_kind.h"

namespace veyrune::script {

// Where a run's globals live in a compiled program, found once at compile
// time so that starting a run costs no name lookups.
struct RunGlobals {
  std::array<std::optional<int32_t>, 5> parameters;  // PARAMETER1 to PARAMETER5
  // Each assigned constant the program has, with its value, in the order of
  // the constants table.
  std::vector<std::pair<int32_t, int32_t>> constants;
  // The same constants checked and ready for an executor of the program.
  pascal::IntegerPreset preset;
};

RunGlobals FindRunGlobals(const pascal::Program& program);

// One compiled script (`tscript`): its name as the file gives it, less the
// ".pas", and its immutable program, shared by every run.
struct CompiledScript {
  std::string name;
  std::string display_name;  // DisplayName of the name and the kind, made once
  std::shared_ptr<const pascal::Program> program;
  RunGlobals globals;
  // The full paths of the files its code comes from, by the file numbers
  // its run-time errors carry: the script itself, then scripts/global.pas
  // when the shard has one.
  std::vector<std::string> files;
};

class ScriptCatalogues {
 public:
  std::vector<CompiledScript>& Of(ScriptKind kind) { return kinds_[KindSlot(kind)]; }
  const std::vector<CompiledScript>& Of(ScriptKind kind) const { return kinds_[KindSlot(kind)]; }

  // The first entry of that exact name (case counts), or null.
  const CompiledScript* Find(ScriptKind kind, std::string_view name) const;

 private:
  std::array<std::vector<CompiledScript>, kScriptKinds.size()> kinds_;
};

}  // namespace veyrune::script
