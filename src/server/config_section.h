#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ini/ini.h"

namespace veyrune {

// One section of config.ini as its reader takes it. The reader asks for
// each key of the section in one line, with the rule its value must follow
// ("a number from 1 to 1000000"); a missing or empty value, or one that
// breaks the rule, leaves the field at its default. So the reader is the
// section's table of keys: what it asks for is what the section knows.
//
// With a list of warnings, every value that breaks its rule adds a line
// that names the key, the value and the default used instead, and
// WarnAboutTheRest adds one for each key of the section that the reader
// never asked for. An operator who wrote "Conections=100" or "Use=yes"
// learns at the start that it changed nothing.
class ConfigSection {
 public:
  // The first section of that name in `config`, the one config.ini's
  // readers read (ConfigWarnings speaks of the others). The document must
  // outlive this object.
  ConfigSection(const IniDocument& config, std::string_view name, std::vector<std::string>* warnings = nullptr);

  // A whole number from `low` to `high`, in the 32-bit reading of the INI
  // files ("4294967295" reads as -1).
  template <class Field>
  void Integer(std::string_view key, Field& field, int64_t low, int64_t high) {
    if (auto value = Number(key, low, high, std::to_string(field))) field = static_cast<Field>(*value);
  }
  void Seconds(std::string_view key, std::chrono::seconds& field, int64_t low, int64_t high) {
    if (auto value = Number(key, low, high, std::to_string(field.count()))) field = std::chrono::seconds(*value);
  }
  // A decimal number from `low` to `high` ("0.5"), read the same in every
  // locale.
  void Decimal(std::string_view key, double& field, double low, double high);
  // A switch: any whole number is a value of the key, and `on` says which
  // ones mean on ("Use" is exactly 1, "Log" is any but 0). Anything else
  // is no value: the switch stays off.
  void Switch(std::string_view key, bool& field, bool (*on)(int64_t value));
  // Any text, as it stands after the '=' (an empty one too).
  void Text(std::string_view key, std::string& field);

  // After the reader: a line for each key the reader never asked for, and
  // for each key written a second time (only the first counts).
  void WarnAboutTheRest();

 private:
  // The key's entry, marked as known; nullptr when missing or empty.
  const IniEntry* Take(std::string_view key);
  std::optional<int64_t> Number(std::string_view key, int64_t low, int64_t high, const std::string& fallback);
  void Warn(const IniEntry& entry, std::string_view what_it_is_not, std::string_view fallback);
  std::string Prefix() const;

  std::optional<IniSection> section_;
  std::string name_;
  std::vector<std::string>* warnings_;
  std::vector<bool> taken_;              // per entry of section_
  std::vector<std::string> asked_;       // the keys the reader asked for
};

// config.ini, or an empty document when it cannot be read: every setting
// then keeps its default (the start's warnings say why).
IniDocument LoadConfigFile(const std::filesystem::path& config_file);

// "config.ini: [Limits] " (the section as the file names it): the start of
// every warning about config.ini.
std::string ConfigWarningPrefix(std::string_view section);

}  // namespace veyrune
