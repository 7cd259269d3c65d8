#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "server/map_paths.h"
#include "server/steps.h"

namespace veyrune {

// config.ini of the program directory: the four map file paths ("Paths"),
// the HTTP service's settings ("HTTP Service"), the game port's limits
// ("Limits", server/limits.h) and the saves ("Saves"). A missing or
// unreadable file reads as all defaults, and so does a value that is no
// value of its key.
MapPaths ReadMapPaths(const std::filesystem::path& config_file);
HttpSettings ReadHttpSettings(const std::filesystem::path& config_file);
// The "Saves" section: "Autosave Minutes" (a decimal number, 0 or more) and
// "Backups Kept" (0 or more); a value that is no such number keeps its
// default.
SaveSettings ReadSaveSettings(const std::filesystem::path& config_file);

// What a start says about config.ini, one line each: a file that cannot be
// read, a value that is no value of its key (with the default used), a key
// that its section does not know, a section that is none of ours, and a
// section or key written twice (only the first counts). Empty when there
// is nothing to say.
std::vector<std::string> ConfigWarnings(const std::filesystem::path& config_file);

// Writes the "Paths" section, keeping every other line of the file. Throws
// std::runtime_error when the file cannot be written.
void WriteMapPaths(const std::filesystem::path& config_file, const MapPaths& paths);

}  // namespace veyrune
