#pragma once

// Reading the fields of a client's packet. The dispatch hands a handler no
// packet shorter than its fixed fields, so these readers only take care of
// the texts: a text ends where a client would stop showing it, at its first
// NUL, and never runs past the packet.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace veyrune::protocol {

// The big-endian 16-bit number at `offset`.
inline uint16_t WordAt(std::span<const uint8_t> packet, size_t offset) {
  return static_cast<uint16_t>((packet[offset] << 8) | packet[offset + 1]);
}

// The big-endian 32-bit number at `offset`.
inline uint32_t DWordAt(std::span<const uint8_t> packet, size_t offset) {
  return (uint32_t{packet[offset]} << 24) | (uint32_t{packet[offset + 1]} << 16) |
         (uint32_t{packet[offset + 2]} << 8) | packet[offset + 3];
}

// A text from `offset` to its first NUL, at most `width` bytes and never
// past the packet's end.
inline std::string_view TextAt(std::span<const uint8_t> packet, size_t offset, size_t width) {
  if (offset >= packet.size()) return {};
  std::string_view text(reinterpret_cast<const char*>(packet.data()) + offset,
                        std::min(width, packet.size() - offset));
  return text.substr(0, text.find('\0'));
}

// The text that runs from `offset` to the packet's last byte, which closes
// it and is not part of it (whatever it holds).
inline std::string_view ClosedTextAt(std::span<const uint8_t> packet, size_t offset) {
  if (offset + 1 >= packet.size()) return {};
  return TextAt(packet, offset, packet.size() - 1 - offset);
}

}  // namespace veyrune::protocol
