#include "server/config.h"

#include <charconv>
#include <stdexcept>

#include "ini/ini.h"

namespace veyrune {

namespace {

constexpr std::string_view kPaths = "Paths";
constexpr std::string_view kHttp = "HTTP Service";
constexpr std::string_view kSaves = "Saves";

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
  settings.use = config.ReadInteger(kHttp, "Use", 0) == 1;
  settings.port = config.ReadString(kHttp, "Port", "80");
  settings.log = config.ReadInteger(kHttp, "Log", 0) != 0;
  // A limit below 1 (or no number) keeps its default.
  auto limit = [&](std::string_view key, auto fallback) {
    const auto value = config.ReadInteger(kHttp, key, 0);
    return value >= 1 ? static_cast<decltype(fallback)>(value) : fallback;
  };
  settings.request_time_limit = std::chrono::seconds(limit("Request Time Limit", settings.request_time_limit.count()));
  settings.page_time_limit = std::chrono::seconds(limit("Page Time Limit", settings.page_time_limit.count()));
  settings.pages_in_progress = limit("Pages In Progress", settings.pages_in_progress);
  return settings;
}

SaveSettings ReadSaveSettings(const std::filesystem::path& config_file) {
  SaveSettings settings;
  IniDocument config;
  try {
    config = IniDocument::Load(config_file);
  } catch (const IniFileError&) {
    return settings;
  }
  // At most a year between saves; what is beyond is no interval anyone means.
  constexpr double kLongestInterval = 366.0 * 24 * 60;
  std::string minutes = config.ReadString(kSaves, "Autosave Minutes");
  if (!minutes.empty()) {
    // from_chars reads the same whatever the process's locale.
    double value = -1;
    auto [end, error] = std::from_chars(minutes.data(), minutes.data() + minutes.size(), value);
    if (error == std::errc() && end == minutes.data() + minutes.size() && value >= 0 && value <= kLongestInterval) {
      settings.autosave_minutes = value;
    }
  }
  const int32_t kept = config.ReadInteger(kSaves, "Backups Kept", -1);
  if (kept >= 0 && kept <= 100000) settings.backups_kept = static_cast<unsigned>(kept);
  return settings;
}

void WriteMapPaths(const std::filesystem::path& config_file, const MapPaths& paths) {
  std::vector<std::pair<std::string, std::string>> values;
  for (MapFile file : kMapFiles) values.emplace_back(MapFileConfigKey(file), paths[file]);
  try {
    UpdateIniFile(config_file, kPaths, values);
  } catch (const IniFileError& e) {
    throw std::runtime_error(e.what());
  }
}

}  // namespace veyrune
