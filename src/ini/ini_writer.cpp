#include <charconv>

#include "ini/ini.h"

namespace veyrune {

namespace {

inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

void IniWriter::Section(std::string_view name) {
  if (name.find_first_of("]\r\n") != std::string_view::npos) {
    throw IniNameError("INI section name holds ']' or a line break");
  }
  text_ += '[';
  text_ += name;
  text_ += "]\r\n";
  in_section_ = true;
}

void IniWriter::Key(std::string_view key) {
  if (!in_section_) throw IniNameError("INI key written before any section");
  if (key.empty() || key.find_first_of("=\r\n") != std::string_view::npos || key.front() == '[' ||
      key.front() == ';' || IsBlank(key.front()) || IsBlank(key.back())) {
    throw IniNameError("INI key name cannot be stored as it is");
  }
  text_ += key;
  text_ += '=';
}

void IniWriter::WriteString(std::string_view key, std::string_view value) {
  Key(key);
  if (IniValueNeedsEncoding(value)) {
    text_ += EncodeIniValue(value);
  } else {
    text_ += value;
  }
  text_ += "\r\n";
}

void IniWriter::WriteInteger(std::string_view key, int64_t value) {
  Key(key);
  char digits[24];
  auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
  text_.append(digits, end);
  text_ += "\r\n";
}

}  // namespace veyrune
