/*
 * Builds the label a script is shown under and maps ScriptType numbers to script kinds.
 */
#include "script/script_kind.h"

#include "script/declarations.h"

namespace veyrune::script {

std::string DisplayName(std::string_view name, ScriptKind kind) {
  const std::string_view word = KindInfo(kind).word;
  std::string text;
  // The 3 covers " (" and ")": "onstart" with "Miscellaneous" takes 7 + 13 + 3 = 23 characters.
  text.reserve(name.size() + word.size() + 3);
  text.append(name).append(" (").append(word).append(")");
  return text;
}

std::optional<ScriptKind> KindOfScriptType(int64_t script_type) {
  switch (script_type) {
    case codes::STMISC: return ScriptKind::kMisc;
    case codes::STNPC: return ScriptKind::kNpc;
    case codes::STITEM: return ScriptKind::kItem;
    case codes::STCMD: return ScriptKind::kCommand;
    case codes::STSKILL: return ScriptKind::kSkill;
    // Empty instead of a fallback kind, so callers must check.
    default: return std::nullopt;
  }
}

}  // namespace veyrune::script
