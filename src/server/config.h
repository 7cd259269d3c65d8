#pragma once

#include <filesystem>

#include "server/map_paths.h"
#include "server/steps.h"

namespace veyrune {

// config.ini of the program directory: the four map file paths ("Paths") and
// the HTTP service's settings ("HTTP Service"). A missing file reads as all
// defaults.
MapPaths ReadMapPaths(const std::filesystem::path& config_file);
HttpSettings ReadHttpSettings(const std::filesystem::path& config_file);
// The "Saves" section: "Autosave Minutes" (a decimal number, 0 or more) and
// "Backups Kept" (0 or more); a value that is no such number keeps its
// default.
SaveSettings ReadSaveSettings(const std::filesystem::path& config_file);

// Writes the "Paths" section, keeping every other line of the file. Throws
// std::runtime_error when the file cannot be written.
void WriteMapPaths(const std::filesystem::path& config_file, const MapPaths& paths);

}  // namespace veyrune
