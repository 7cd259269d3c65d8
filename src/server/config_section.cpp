#include "server/config_section.h"

#include <charconv>
#include <cstdint>
#include <limits>

namespace veyrune {

namespace {

// The value without the blanks and tabs around it: a value of nothing but
// blanks is no value at all and keeps the default without a word.
std::string_view Trimmed(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  return value;
}

// "2.5", "30": the shortest text that reads back as the same number.
std::string DecimalText(double value) {
  char text[64];
  auto [end, error] = std::to_chars(text, text + sizeof text, value);
  return error == std::errc() ? std::string(text, end) : std::to_string(value);
}

}  // namespace

IniDocument LoadConfigFile(const std::filesystem::path& config_file) {
  try {
    return IniDocument::Load(config_file);
  } catch (const IniFileError&) {
    return IniDocument();
  }
}

std::string ConfigWarningPrefix(std::string_view section) { return "config.ini: [" + std::string(section) + "] "; }

ConfigSection::ConfigSection(const IniDocument& config, std::string_view name, std::vector<std::string>* warnings)
    : section_(config.OpenSection(name)), name_(name), warnings_(warnings) {
  if (section_) {
    name_ = section_->name();
    taken_.assign(section_->KeyCount(), false);
  }
}

std::string ConfigSection::Prefix() const { return ConfigWarningPrefix(name_); }

const IniEntry* ConfigSection::Take(std::string_view key) {
  asked_.emplace_back(key);
  if (!section_) return nullptr;
  const IniEntry* entry = section_->Find(key);
  if (!entry) return nullptr;
  taken_[static_cast<size_t>(entry - section_->entries().data())] = true;
  return Trimmed(entry->stored_value).empty() ? nullptr : entry;
}

void ConfigSection::Warn(const IniEntry& entry, std::string_view what_it_is_not, std::string_view fallback) {
  if (!warnings_) return;
  warnings_->push_back(Prefix() + std::string(entry.key) + "=" + entry.Value() + " " + std::string(what_it_is_not) +
                       ": " + std::string(fallback) + " is used.");
}

std::optional<int64_t> ConfigSection::Number(std::string_view key, int64_t low, int64_t high,
                                             const std::string& fallback) {
  const IniEntry* entry = Take(key);
  if (!entry) return std::nullopt;
  // The 32-bit reading of every number in the server's INI files.
  if (auto bits = ParseIniInteger32(entry->Value())) {
    const int64_t value = static_cast<int32_t>(*bits);
    if (value >= low && value <= high) return value;
  }
  const bool open_ended = high >= std::numeric_limits<int32_t>::max();
  Warn(*entry,
       open_ended ? "is not a number of " + std::to_string(low) + " or more"
                  : "is not a number from " + std::to_string(low) + " to " + std::to_string(high),
       fallback);
  return std::nullopt;
}

void ConfigSection::Decimal(std::string_view key, double& field, double low, double high) {
  const IniEntry* entry = Take(key);
  if (!entry) return;
  const std::string text = entry->Value();
  // from_chars reads the same whatever the process's locale.
  double value = -1;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error == std::errc() && end == text.data() + text.size() && value >= low && value <= high) {
    field = value;
    return;
  }
  Warn(*entry, "is not a number from " + DecimalText(low) + " to " + DecimalText(high), DecimalText(field));
}

void ConfigSection::Switch(std::string_view key, bool& field, bool (*on)(int64_t value)) {
  const IniEntry* entry = Take(key);
  if (!entry) return;
  if (auto bits = ParseIniInteger32(entry->Value())) {
    field = on(static_cast<int32_t>(*bits));
    return;
  }
  field = false;
  Warn(*entry, "is not 0 or 1", "0");
}

void ConfigSection::Text(std::string_view key, std::string& field) {
  Take(key);
  if (section_) {
    if (const IniEntry* entry = section_->Find(key)) field = entry->Value();
  }
}

void ConfigSection::WarnAboutTheRest() {
  if (!warnings_ || !section_) return;
  const auto& entries = section_->entries();
  for (size_t i = 0; i < entries.size(); ++i) {
    if (taken_[i]) continue;
    const IniEntry& entry = entries[i];
    bool asked = false;
    for (const std::string& key : asked_) asked = asked || IniNamesEqual(key, entry.key);
    if (asked) {
      warnings_->push_back(Prefix() + std::string(entry.key) + "=" + entry.Value() + " is a second " +
                           std::string(entry.key) + ": only the first one is used.");
    } else {
      warnings_->push_back(Prefix() + std::string(entry.key) + " is no key of this section: it is ignored.");
    }
  }
}

}  // namespace veyrune
