/*
 * Compares and hashes names, parses integers and converts values to and from their escaped form.
 * The name functions share one case folding, so names that compare equal also have the same hash
 * and signature; a change to the folding must reach all of them. IniValueNeedsEncoding decides
 * which values go through EncodeIniValue, and DecodeIniValue undoes it.
 */
#include <charconv>
#include <cstring>
#include <limits>

#include "ini/ini.h"

namespace veyrune {

namespace {

// Only A to Z change; bytes above 127, such as those of UTF-8 letters, must match exactly.
inline unsigned char FoldCase(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

std::string_view TrimBlanks(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  return text.substr(begin, end - begin);
}

}  // namespace

bool IniNamesEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Names are nearly always spelled as the program writes them.
  if (std::memcmp(a.data(), b.data(), a.size()) == 0) return true;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldCase(static_cast<unsigned char>(a[i])) != FoldCase(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

uint32_t IniNameHash(std::string_view name) {
  uint32_t hash = 2166136261u;
  for (char c : name) {
    hash ^= FoldCase(static_cast<unsigned char>(c));
    hash *= 16777619u;
  }
  return hash;
}

// "Name" packs the length 4 and the letters 'n', 'm' and 'e'. "Nome" packs the same, so equal
// signatures still need IniNamesEqual.
uint32_t IniKeySignature(std::string_view key) {
  if (key.empty()) return 0;
  return uint32_t(key.size() & 0xFF) | uint32_t(FoldCase(uint8_t(key.front()))) << 8 |
         uint32_t(FoldCase(uint8_t(key[key.size() / 2]))) << 16 | uint32_t(FoldCase(uint8_t(key.back()))) << 24;
}

std::optional<int64_t> ParseIniInteger(std::string_view text) {
  text = TrimBlanks(text);
  // from_chars accepts a '-' but no '+', so the plus sign is taken off here.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    // "+-5" is not a number.
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  // Parsing must reach the end of the text: "12a" stops at the 'a' and is refused. A number too
  // large for 64 bits sets error.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<uint32_t> ParseIniInteger32(std::string_view text) {
  auto value = ParseIniInteger(text);
  if (!value || *value < std::numeric_limits<int32_t>::min() || *value > std::numeric_limits<uint32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<uint32_t>(*value);
}

bool IniValueNeedsEncoding(std::string_view value) {
  // Stored as it stands, such a value would be taken for an encoded one and lose its first two
  // characters when read.
  if (value.starts_with(kIniEncodedPrefix)) return true;
  for (char c : value) {
    if (c == '\r' || c == '\n') return true;
  }
  return false;
}

std::string EncodeIniValue(std::string_view value) {
  std::string out;
  out.reserve(value.size() + kIniEncodedPrefix.size() + 8);
  out += kIniEncodedPrefix;
  for (char c : value) {
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      // Doubling the backslash keeps a value's own backslash followed by 'n' from being decoded as
      // a line break.
      case '\\': out += "\\\\"; break;
      default: out += c;
    }
  }
  return out;
}

std::string DecodeIniValue(std::string_view stored) {
  if (!stored.starts_with(kIniEncodedPrefix)) return std::string(stored);
  stored.remove_prefix(kIniEncodedPrefix.size());
  std::string out;
  out.reserve(stored.size());
  for (size_t i = 0; i < stored.size(); ++i) {
    char c = stored[i];
    if (c != '\\' || i + 1 == stored.size()) {
      out += c;
      continue;
    }
    char next = stored[i + 1];
    switch (next) {
      case 'n': out += '\n'; ++i; break;
      case 'r': out += '\r'; ++i; break;
      case '\\': out += '\\'; ++i; break;
      default: out += c;  // kept as written; the next byte follows as itself
    }
  }
  return out;
}

}  // namespace veyrune
