#pragma once

#include <filesystem>
#include <string>

namespace veyrune {

// The program directory as console lines show it: its path ending in a
// separator, so that "Loading " + it + "types/npcs.ini..." reads right.
std::string ProgramDirectoryText(const std::filesystem::path& home);

}  // namespace veyrune
