#pragma once

// Byte order and text fields of the game protocol: every number wider than a
// byte is big-endian, fixed-width texts are padded with NUL bytes and end at
// the first NUL.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace veyrune::testclient {

// A text colour as the senders give it; the packets store blue, green, red.
struct Colour {
  uint8_t red = 255;
  uint8_t green = 255;
  uint8_t blue = 255;

  bool operator==(const Colour&) const = default;
};

inline uint16_t ReadU16(std::span<const uint8_t> bytes, size_t offset) {
  return static_cast<uint16_t>((bytes[offset] << 8) | bytes[offset + 1]);
}

inline uint32_t ReadU32(std::span<const uint8_t> bytes, size_t offset) {
  return (uint32_t{bytes[offset]} << 24) | (uint32_t{bytes[offset + 1]} << 16) |
         (uint32_t{bytes[offset + 2]} << 8) | uint32_t{bytes[offset + 3]};
}

inline void WriteU16(std::vector<uint8_t>& bytes, size_t offset, uint16_t value) {
  bytes[offset] = static_cast<uint8_t>(value >> 8);
  bytes[offset + 1] = static_cast<uint8_t>(value);
}

inline void WriteU32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
  bytes[offset] = static_cast<uint8_t>(value >> 24);
  bytes[offset + 1] = static_cast<uint8_t>(value >> 16);
  bytes[offset + 2] = static_cast<uint8_t>(value >> 8);
  bytes[offset + 3] = static_cast<uint8_t>(value);
}

// The text of a field of `width` bytes at `offset`, up to its first NUL.
inline std::string ReadText(std::span<const uint8_t> bytes, size_t offset, size_t width) {
  std::string text;
  for (size_t i = offset; i < offset + width && bytes[i] != 0; ++i) text.push_back(static_cast<char>(bytes[i]));
  return text;
}

}  // namespace veyrune::testclient
