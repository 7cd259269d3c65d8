#include "server/console.h"

#include <cstdint>
#include <optional>

namespace veyrune {

std::vector<std::string> SplitConsoleText(std::string_view text) {
  std::vector<std::string> lines;
  if (text.empty()) return lines;
  size_t start = 0;
  for (;;) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      // The rest after the last LF is a line even when empty: "a\n" gives "a" and "".
      lines.emplace_back(text.substr(start));
      return lines;
    }
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
}

std::string JoinConsoleLines(const std::vector<std::string>& lines) {
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    // The break goes before every line but the first, so none trails.
    if (i != 0) text += '\n';
    text += lines[i];
  }
  return text;
}

std::string Console::LineAt(size_t index) const {
  std::vector<std::string> lines = SplitConsoleText(Text());
  return index < lines.size() ? lines[index] : std::string();
}

void Console::AppendToLine(size_t index, std::string_view text) {
  std::vector<std::string> lines = SplitConsoleText(Text());
  if (index >= lines.size()) return;
  lines[index] += text;
  SetText(JoinConsoleLines(lines));
}

void Console::AppendToLastLine(std::string_view text) {
  const size_t count = LineCount();
  if (count == 0) {
    AddLine(text);
  } else {
    AppendToLine(count - 1, text);
  }
}

namespace {

// The code point of a well-formed UTF-8 sequence at the start of `text`,
// and its length; none for a byte that does not begin one (a Latin-1
// letter, say).
struct Decoded {
  uint32_t code_point;
  size_t length;
};
std::optional<Decoded> DecodeUtf8(std::string_view text) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  size_t length;
  uint32_t code_point;
  uint32_t least;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code_point = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code_point = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code_point = lead & 0x07, least = 0x10000;
  } else {
    return std::nullopt;
  }
  if (text.size() < length) return std::nullopt;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
    code_point = (code_point << 6) | (byte(i) & 0x3F);
  }
  if (code_point < least || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) {
    return std::nullopt;
  }
  return Decoded{code_point, length};
}

// Characters that break a line or change how it reads, when they come as
// UTF-8: the C1 codes, the line and paragraph separators (a new line in the
// desktop's view), and the bidirectional controls (text that reads in
// another order than it was written).
bool IsLineBreakingCharacter(uint32_t code_point) {
  return (code_point >= 0x80 && code_point <= 0x9F) || code_point == 0x2028 || code_point == 0x2029 ||
         (code_point >= 0x202A && code_point <= 0x202E) || (code_point >= 0x2066 && code_point <= 0x2069);
}

constexpr char kHexDigits[] = "0123456789abcdef";

// How many bytes at the start of `text` stand as they are (0: the first
// needs an escape), and the escape of what follows them.
size_t CleanPrefix(std::string_view text, std::string* escape) {
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      std::optional<Decoded> decoded = DecodeUtf8(text.substr(i));
      if (decoded && !IsLineBreakingCharacter(decoded->code_point)) {
        i += decoded->length;
        continue;
      }
      if (decoded) {
        *escape = "\\u";
        for (int shift = 12; shift >= 0; shift -= 4) *escape += kHexDigits[(decoded->code_point >> shift) & 0xF];
        return i;
      }
      // A byte outside UTF-8: a Latin-1 letter stands; 0x80 to 0x9F are
      // the C1 codes there.
      if (c >= 0xA0) {
        ++i;
        continue;
      }
    }
    switch (c) {
      case '\n':
        *escape = "\\n";
        break;
      case '\r':
        *escape = "\\r";
        break;
      case '\t':
        *escape = "\\t";
        break;
      default:
        *escape = {'\\', 'x', kHexDigits[c >> 4], kHexDigits[c & 0xF]};
    }
    return i;
  }
  return i;
}

// Bytes one escape stands for at the start of `text` (which needs one).
size_t EscapedLength(std::string_view text) {
  std::optional<Decoded> decoded = DecodeUtf8(text);
  return decoded ? decoded->length : 1;
}

}  // namespace

std::string EscapeConsoleText(std::string text) {
  std::string escape;
  size_t clean = CleanPrefix(text, &escape);
  if (clean == text.size()) return text;
  std::string out;
  out.reserve(text.size() + 8);
  std::string_view rest = text;
  while (!rest.empty()) {
    out.append(rest.substr(0, clean));
    rest.remove_prefix(clean);
    if (rest.empty()) break;
    out += escape;
    rest.remove_prefix(EscapedLength(rest));
    clean = CleanPrefix(rest, &escape);
  }
  return out;
}

}  // namespace veyrune
