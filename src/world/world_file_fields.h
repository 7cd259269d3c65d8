#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "ini/ini.h"
#include "world/records.h"

namespace veyrune {

// A world or type file that cannot be loaded as it stands.
class WorldFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The longest list a section may declare. A count above it could never be
// held in memory by a real world, and taking it at its word would make the
// loader allocate and walk billions of entries.
inline constexpr int64_t kMaxListCount = 1 << 20;

// The number a section is named by: its second blank-separated word ("NPC 7"
// -> 7), split at single blanks, read as a decimal number whose low 32 bits
// count (so "-1" reads as 4294967295). Throws WorldFileError when that word
// is missing or not a number ("NPC  7", "NPC x").
uint32_t SectionNumber(std::string_view section_name);

// A number key stored into a field of type T: missing or malformed reads as
// the default; a wider value keeps its low bits.
template <class T>
T ReadField(const IniSection& section, std::string_view key, T fallback = T{}) {
  static_assert(std::is_integral_v<T>);
  int64_t value = section.ReadInteger64(key, static_cast<int64_t>(fallback));
  return static_cast<T>(static_cast<std::make_unsigned_t<T>>(static_cast<uint64_t>(value)));
}

// A list's count key: 0 when missing; throws WorldFileError when negative or
// above kMaxListCount.
uint32_t ReadListCount(const IniSection& section, std::string_view count_key);

// "<count key>", then "<element prefix>0", "<element prefix>1", ...
std::vector<uint32_t> ReadNumberList(const IniSection& section, std::string_view count_key,
                                     std::string_view element_prefix);

// "CProp count", then "CProp <i> name", "... string value", "... integer
// value" and "... cardinal value" for each property.
std::vector<tcprop> ReadCProps(const IniSection& section);

}  // namespace veyrune
