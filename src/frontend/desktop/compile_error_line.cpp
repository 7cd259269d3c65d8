#include "frontend/desktop/compile_error_line.h"

#include "script/script_kind.h"

namespace veyrune::desktop {

namespace {

// The text between `prefix` and `suffix` when the line is made of the three.
std::optional<std::string> Between(std::string_view line, std::string_view prefix, std::string_view suffix) {
  // Keeps prefix and suffix from overlapping and the length below from wrapping: with an
  // 18-character prefix and " (5)." a line needs at least 23 characters, and exactly 23 gives an
  // empty message.
  if (line.size() < prefix.size() + suffix.size()) return std::nullopt;
  if (!line.starts_with(prefix) || !line.ends_with(suffix)) return std::nullopt;
  return std::string(line.substr(prefix.size(), line.size() - prefix.size() - suffix.size()));
}

}  // namespace

std::optional<std::string> CompileErrorMessage(std::string_view line, const std::filesystem::path& path,
                                               int position) {
  const std::string offset = std::to_string(position);
  const std::string folder = path.parent_path().filename().string();
  if (path.filename() == "global.pas" && folder == "scripts") {
    // Its own check, or its text as a script's compilation met it.
    if (auto message = Between(line, "An error occured: ", " (" + offset + ").")) return message;
    return Between(line, "An error occured in global.pas: ", " (" + offset + ").");
  }
  const std::string name = path.stem().string();
  for (script::ScriptKind kind : script::kScriptKinds) {
    const script::ScriptKindInfo info = script::KindInfo(kind);
    if (info.folder != "scripts/" + folder + "/") continue;
    const std::string display_name = name + " (" + std::string(info.word) + ")";
    if (auto message = Between(line, "A script compilation error occured: ", " (" + display_name + ", " + offset + ").")) {
      return message;
    }
    if (position == 0 && Between(line, "A script compilation error occured in script: " + display_name + ".", "")) {
      return std::string(line);
    }
  }
  return std::nullopt;
}

}  // namespace veyrune::desktop
