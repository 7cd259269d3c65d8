#include "world/world_file_fields.h"

namespace veyrune {

uint32_t SectionNumber(std::string_view section_name) {
  // Words are split at single blanks: two blanks in a row make an empty word.
  size_t first_blank = section_name.find(' ');
  std::string_view second;
  if (first_blank != std::string_view::npos) {
    second = section_name.substr(first_blank + 1);
    size_t next_blank = second.find(' ');
    if (next_blank != std::string_view::npos) second = second.substr(0, next_blank);
  }
  bool digits_only = !second.empty();
  for (size_t i = 0; i < second.size(); ++i) {
    char c = second[i];
    bool sign = (i == 0 && (c == '-' || c == '+') && second.size() > 1);
    if (!sign && (c < '0' || c > '9')) digits_only = false;
  }
  auto number = digits_only ? ParseIniInteger(second) : std::nullopt;
  if (!number) throw WorldFileError("the section name [" + std::string(section_name) + "] has no number as its second word");
  return static_cast<uint32_t>(static_cast<uint64_t>(*number));
}

uint32_t ReadListCount(const IniSection& section, std::string_view count_key) {
  int64_t count = section.ReadInteger64(count_key, 0);
  if (count < 0 || count > kMaxListCount) {
    throw WorldFileError("[" + std::string(section.name()) + "] " + std::string(count_key) + "=" +
                         std::to_string(count) + " is not a count from 0 to " + std::to_string(kMaxListCount));
  }
  return static_cast<uint32_t>(count);
}

std::vector<uint32_t> ReadNumberList(const IniSection& section, std::string_view count_key,
                                     std::string_view element_prefix) {
  uint32_t count = ReadListCount(section, count_key);
  std::vector<uint32_t> list(count);
  std::string key(element_prefix);
  size_t prefix_length = key.size();
  for (uint32_t i = 0; i < count; ++i) {
    // Cuts off the previous index, so "Contained item 9" becomes "Contained item 10" and not
    // "Contained item 910".
    key.resize(prefix_length);
    key += std::to_string(i);
    // A missing element reads as 0 and keeps its place, so later ones do not move up.
    list[i] = ReadField<uint32_t>(section, key);
  }
  return list;
}

std::vector<tcprop> ReadCProps(const IniSection& section) {
  uint32_t count = ReadListCount(section, "CProp count");
  std::vector<tcprop> cprops(count);
  for (uint32_t i = 0; i < count; ++i) {
    std::string prefix = "CProp " + std::to_string(i) + " ";
    cprops[i].name = section.ReadString(prefix + "name");
    cprops[i].string_value = section.ReadString(prefix + "string value");
    cprops[i].integer_value = ReadField<int32_t>(section, prefix + "integer value");
    cprops[i].cardinal_value = ReadField<uint32_t>(section, prefix + "cardinal value");
  }
  return cprops;
}

}  // namespace veyrune
