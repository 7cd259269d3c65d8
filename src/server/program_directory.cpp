/*
 * Adds a slash only where missing: "/srv/game" becomes "/srv/game/", and empty becomes "/".
 */
#include "server/program_directory.h"

namespace veyrune {

std::string ProgramDirectoryText(const std::filesystem::path& home) {
  std::string text = home.string();
  if (text.empty() || text.back() != '/') text += '/';
  return text;
}

}  // namespace veyrune
