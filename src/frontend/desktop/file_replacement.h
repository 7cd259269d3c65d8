#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace veyrune::desktop {

// Replaces the file at `path` by `bytes` so that it is either the old file
// or the whole new one: the bytes go into a temporary file beside it, which
// is flushed to disk and then renamed over the old file (keeping its
// permissions). On a failure the old file is untouched, the temporary file
// is removed, and the reason is returned.
std::optional<std::string> ReplaceFile(const std::filesystem::path& path, std::string_view bytes);

}  // namespace veyrune::desktop
