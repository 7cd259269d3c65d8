#pragma once

// The six kinds of script, each with a folder of its own under scripts/ and
// a catalogue of its own. Lookups always name the kind, so an NPC script and
// an Item script may share a name.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace veyrune::script {

// In the order the folders are compiled at each start.
enum class ScriptKind { kNpc, kItem, kMisc, kSkill, kHttp, kCommand };

inline constexpr std::array<ScriptKind, 6> kScriptKinds = {ScriptKind::kNpc,   ScriptKind::kItem, ScriptKind::kMisc,
                                                           ScriptKind::kSkill, ScriptKind::kHttp, ScriptKind::kCommand};

struct ScriptKindInfo {
  std::string_view folder;  // below the program directory, ending in '/'
  std::string_view word;    // in display names and messages: "NPC", "Miscellaneous"
};

constexpr ScriptKindInfo KindInfo(ScriptKind kind) {
  switch (kind) {
    case ScriptKind::kNpc: return {"scripts/npc/", "NPC"};
    case ScriptKind::kItem: return {"scripts/item/", "Item"};
    case ScriptKind::kMisc: return {"scripts/misc/", "Miscellaneous"};
    case ScriptKind::kSkill: return {"scripts/skill/", "Skill"};
    case ScriptKind::kHttp: return {"scripts/http/", "HTTP"};
    case ScriptKind::kCommand: return {"scripts/cmd/", "Command"};
  }
  return {};
}

constexpr size_t KindSlot(ScriptKind kind) { return static_cast<size_t>(kind); }

// How run lines name a script: "onstart (Miscellaneous)".
std::string DisplayName(std::string_view name, ScriptKind kind);

// The kind a script's StartScript names with its ScriptType (STMISC ...
// STSKILL); none for any other value, HTTP included: scripts cannot start
// pages.
std::optional<ScriptKind> KindOfScriptType(int64_t script_type);

}  // namespace veyrune::script
