#include "server/config.h"

#include <stdexcept>

#include "ini/ini.h"
#include "server/config_section.h"
#include "server/limits.h"

namespace veyrune {

namespace {

constexpr std::string_view kPaths = "Paths";
constexpr std::string_view kHttp = "HTTP Service";
constexpr std::string_view kSaves = "Saves";

// The readers of the sections: one line per key, which is also the list
// of the keys the section knows (see ConfigSection).

void ReadPaths(ConfigSection& section, MapPaths& paths) {
  for (MapFile file : kMapFiles) section.Text(MapFileConfigKey(file), paths[file]);
}

void ReadHttp(ConfigSection& section, HttpSettings& settings) {
  section.Switch("Use", settings.use, [](int64_t value) { return value == 1; });
  // The HTTP service refuses a port that is no port number with its own
  // line when it starts, and only then: with "Use" off it is never read.
  section.Text("Port", settings.port);
  section.Switch("Log", settings.log, [](int64_t value) { return value != 0; });
  constexpr int64_t kNoEnd = INT32_MAX;
  section.Seconds("Request Time Limit", settings.request_time_limit, 1, kNoEnd);
  section.Seconds("Page Time Limit", settings.page_time_limit, 1, kNoEnd);
  section.Integer("Pages In Progress", settings.pages_in_progress, 1, kNoEnd);
}

void ReadSaves(ConfigSection& section, SaveSettings& settings) {
  // At most a year between saves; what is beyond is no interval anyone means.
  section.Decimal("Autosave Minutes", settings.autosave_minutes, 0, 366.0 * 24 * 60);
  section.Integer("Backups Kept", settings.backups_kept, 0, 100000);
}

// The sections of config.ini, each with its reader; a section not listed
// here is none of ours.
struct KnownSection {
  std::string_view name;
  void (*read)(ConfigSection& section);
};
const KnownSection kSections[] = {
    {kPaths, [](ConfigSection& s) { MapPaths ignored; ReadPaths(s, ignored); }},
    {kHttp, [](ConfigSection& s) { HttpSettings ignored; ReadHttp(s, ignored); }},
    {kLimitsSection, [](ConfigSection& s) { ReadLimits(s); }},
    {kSaves, [](ConfigSection& s) { SaveSettings ignored; ReadSaves(s, ignored); }},
};

template <class Settings, class Reader>
Settings ReadSection(const std::filesystem::path& config_file, std::string_view name, Reader read) {
  Settings settings;
  IniDocument config = LoadConfigFile(config_file);
  ConfigSection section(config, name);
  read(section, settings);
  return settings;
}

}  // namespace

MapPaths ReadMapPaths(const std::filesystem::path& config_file) {
  return ReadSection<MapPaths>(config_file, kPaths, ReadPaths);
}

HttpSettings ReadHttpSettings(const std::filesystem::path& config_file) {
  return ReadSection<HttpSettings>(config_file, kHttp, ReadHttp);
}

SaveSettings ReadSaveSettings(const std::filesystem::path& config_file) {
  return ReadSection<SaveSettings>(config_file, kSaves, ReadSaves);
}

std::vector<std::string> ConfigWarnings(const std::filesystem::path& config_file) {
  std::vector<std::string> warnings;
  IniDocument config;
  try {
    config = IniDocument::Load(config_file);
  } catch (const IniFileError& e) {
    warnings.push_back("config.ini cannot be read (" + e.reason() + "): every setting keeps its default.");
    return warnings;
  }
  for (size_t k = 0; k < config.SectionCount(); ++k) {
    const std::string_view name = config.SectionName(k);
    const KnownSection* known = nullptr;
    for (const KnownSection& section : kSections) {
      if (IniNamesEqual(section.name, name)) known = &section;
    }
    if (!known) {
      warnings.push_back(ConfigWarningPrefix(name) + "is no section this server reads: it is ignored.");
    } else if (config.FindSection(name) != k) {
      warnings.push_back(ConfigWarningPrefix(name) + "is a second [" + std::string(name) +
                         "]: only the first one is read, this one is ignored.");
    } else {
      ConfigSection section(config, name, &warnings);
      known->read(section);
      section.WarnAboutTheRest();
    }
  }
  return warnings;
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
