/*
 * Appends headers and key lines to one growing buffer in call order. A name is checked before any
 * of its bytes are written, so a refused one leaves the text as it was. Key writes only the name
 * and '=', and its caller must finish the line.
 */
#include <charconv>

#include "ini/ini.h"

namespace veyrune {

namespace {

inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// One pass, no table: the names and values are short and written by the
// million.
inline bool HoldsAny(std::string_view text, char a, char b, char c) {
  for (char ch : text) {
    if (ch == a || ch == b || ch == c) return true;
  }
  return false;
}

}  // namespace

void IniWriter::Section(std::string_view name) {
  if (HoldsAny(name, ']', '\r', '\n')) throw IniNameError("INI section name holds ']' or a line break");
  // The four extra bytes are '[' and the three of "]\r\n".
  char* out = Room(name.size() + 4);
  *out++ = '[';
  std::memcpy(out, name.data(), name.size());
  std::memcpy(out + name.size(), "]\r\n", 3);
  size_ += name.size() + 4;
  in_section_ = true;
}

void IniWriter::Key(std::string_view key) {
  if (!in_section_) throw IniNameError("INI key written before any section");
  // Such names would not survive reading: the key ends at the first '=', blanks around it are
  // trimmed, and a leading '[' or ';' makes the line a header or a comment.
  if (key.empty() || HoldsAny(key, '=', '\r', '\n') || key.front() == '[' || key.front() == ';' ||
      IsBlank(key.front()) || IsBlank(key.back())) {
    throw IniNameError("INI key name cannot be stored as it is");
  }
  char* out = Room(key.size() + 1);
  std::memcpy(out, key.data(), key.size());
  out[key.size()] = '=';
  size_ += key.size() + 1;
}

void IniWriter::WriteString(std::string_view key, std::string_view value) {
  Key(key);
  if (IniValueNeedsEncoding(value)) {
    Append(EncodeIniValue(value));
  } else {
    Append(value);
  }
  Append("\r\n");
}

void IniWriter::WriteInteger(std::string_view key, int64_t value) {
  Key(key);
  // The longest number, -9223372036854775808, takes 20 characters, so with CR LF 22 bytes are
  // enough.
  char* out = Room(24);
  char* end = std::to_chars(out, out + 22, value).ptr;
  end[0] = '\r';
  end[1] = '\n';
  size_ += size_t(end + 2 - out);
}

}  // namespace veyrune
