/*
 * Carries settings between config.ini and the server's structs. Each read loads the file again, so
 * nothing is cached here. ReadMapPaths absorbs an IniFileError, while ReadHttpSettings lets it
 * reach the caller.
 */
#include "server/config.h"

#include <stdexcept>

#include "ini/ini.h"

namespace veyrune {

namespace {

constexpr std::string_view kPaths = "Paths";
constexpr std::string_view kHttp = "HTTP Service";

}  // namespace

MapPaths ReadMapPaths(const std::filesystem::path& config_file) {
  MapPaths paths;
  try {
    IniDocument config = IniDocument::Load(config_file);
    for (MapFile file : kMapFiles) paths[file] = config.ReadString(kPaths, MapFileConfigKey(file));
  } catch (const IniFileError&) {
    // An unreadable config.ini reads as empty paths; Start then says which.
  }
  return paths;
}

HttpSettings ReadHttpSettings(const std::filesystem::path& config_file) {
  HttpSettings settings;
  IniDocument config = IniDocument::Load(config_file);
  // Only exactly 1 turns the service on, whereas any nonzero "Log" turns logging on.
  settings.use = config.ReadInteger(kHttp, "Use", 0) == 1;
  settings.port = config.ReadString(kHttp, "Port", "80");
  settings.log = config.ReadInteger(kHttp, "Log", 0) != 0;
  // A limit below 1 (or no number) keeps its default.
  auto limit = [&](std::string_view key, auto fallback) {
    // A missing key reads as 0 and so falls under the same test as a limit set too low.
    const auto value = config.ReadInteger(kHttp, key, 0);
    return value >= 1 ? static_cast<decltype(fallback)>(value) : fallback;
  };
  // The struct's own initial value is the fallback, passed as a bare count of seconds and wrapped
  // again afterwards.
  settings.request_time_limit = std::chrono::seconds(limit("Request Time Limit", settings.request_time_limit.count()));
  settings.page_time_limit = std::chrono::seconds(limit("Page Time Limit", settings.page_time_limit.count()));
  settings.pages_in_progress = limit("Pages In Progress", settings.pages_in_progress);
  return settings;
}

void WriteMapPaths(const std::filesystem::path& config_file, const MapPaths& paths) {
  std::vector<std::pair<std::string, std::string>> values;
  for (MapFile file : kMapFiles) values.emplace_back(MapFileConfigKey(file), paths[file]);
  try {
    UpdateIniFile(config_file, kPaths, values);
  } catch (const IniFileError& e) {
    // Rethrown as the type the header promises, with the message kept.
    throw std::runtime_error(e.what());
  }
}

}  // namespace veyrune
