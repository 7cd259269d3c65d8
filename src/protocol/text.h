#pragma once

// The text packet (0x37) in its three forms: speech from an object, a
// system message, and text above an object. Colours are given as red,
// green, blue; the packet stores them the other way round.

#include <cstdint>
#include <string_view>
#include <vector>

namespace veyrune::protocol {

// The longest text one packet can carry: its 16-bit length counts the
// 46 bytes around the text.
inline constexpr size_t kMaxPacketText = 0xFFFF - 46;

// The packet itself; a text longer than kMaxPacketText is cut there.
std::vector<uint8_t> TextPacket(uint32_t speaker_id, uint8_t mode, uint8_t red, uint8_t green, uint8_t blue,
                                std::string_view speaker_name, std::string_view text);

void SendSystemMessage(uint32_t player, std::string_view text, uint8_t red, uint8_t green, uint8_t blue);
// A refusal or warning to the player: a system message in white.
void SendWhiteMessage(uint32_t player, std::string_view text);
void SendSpeech(uint32_t listener, std::string_view text, uint8_t red, uint8_t green, uint8_t blue,
                uint8_t speaker_type, uint32_t speaker_index);
void SendTextAbove(uint32_t listener, std::string_view text, uint8_t red, uint8_t green, uint8_t blue,
                   uint8_t object_type, uint32_t object_index);

}  // namespace veyrune::protocol
