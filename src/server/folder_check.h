#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace veyrune {

// Whether files can be made and written in `folder`, which is created when
// it is missing: the system's reason when not ("Permission denied", "No
// space left on device"), nothing when they can.
std::optional<std::string> FolderWriteProblem(const std::filesystem::path& folder);

}  // namespace veyrune
