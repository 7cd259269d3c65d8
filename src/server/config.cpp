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
  settings.use = config.ReadInteger(kHttp, "Use", 0) == 1;
  settings.port = config.ReadString(kHttp, "Port", "80");
  settings.log = config.ReadInteger(kHttp, "Log", 0) != 0;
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
