/*
 * Builds text packets and sends each to one player. Speech, system messages and text above an
 * object all pass through TextPacket and then SendToPlayer, differing in mode, speaker ID and
 * name. IDs and names are read from the world data on every call, and the send result is dropped,
 * so callers don't learn of a missed packet.
 */
#include "protocol/text.h"

#include <algorithm>
#include <string>

#include "protocol/packets.h"
#include "protocol/send.h"
#include "world/ids.h"
#include "world/world.h"

namespace veyrune::protocol {

namespace {

constexpr uint8_t kSpeechMode = 0;
// Shared by system messages, which carry speaker ID 0, and text above an object, which carries
// that object's ID.
constexpr uint8_t kMessageMode = 6;
constexpr size_t kNameField = 30;

// The ID and name a character speaks with; 0 and no name for anything else.
std::pair<uint32_t, std::string> Speaker(uint8_t type, uint32_t index) {
  const tdatah& data = TheWorld().data;
  if (type == OTPLAYER) {
    auto player = data.PlayerAt(index);
    return {player->ID(), player->Name()};
  }
  if (type == OTNPC) {
    auto npc = data.NpcAt(index);
    return {npc->ID(), npc->Name()};
  }
  return {0, {}};
}

}  // namespace

std::vector<uint8_t> TextPacket(uint32_t speaker_id, uint8_t mode, uint8_t red, uint8_t green, uint8_t blue,
                                std::string_view speaker_name, std::string_view text) {
  // Must come before the size is computed: a text cut to 65489 bytes gives 46 + 65489 = 65535, the
  // most a 16-bit length can hold.
  text = text.substr(0, std::min(text.size(), kMaxPacketText));
  return PacketWriter(0x37, 46 + text.size())
      .DWord(speaker_id)
      .Word(0)
      .Byte(mode)
      .Byte(0)
      .Byte(blue)
      .Byte(green)
      .Byte(red)
      .Text(speaker_name, kNameField)
      .TerminatedText(text)
      .Finish();
}

void SendSystemMessage(uint32_t player, std::string_view text, uint8_t red, uint8_t green, uint8_t blue) {
  SendToPlayer(player, TextPacket(0, kMessageMode, red, green, blue, {}, text));
}

void SendWhiteMessage(uint32_t player, std::string_view text) { SendSystemMessage(player, text, 255, 255, 255); }

void SendSpeech(uint32_t listener, std::string_view text, uint8_t red, uint8_t green, uint8_t blue,
                uint8_t speaker_type, uint32_t speaker_index) {
  auto [id, name] = Speaker(speaker_type, speaker_index);
  SendToPlayer(listener, TextPacket(id, kSpeechMode, red, green, blue, name, text));
}

void SendTextAbove(uint32_t listener, std::string_view text, uint8_t red, uint8_t green, uint8_t blue,
                   uint8_t object_type, uint32_t object_index) {
  // Unlike every other packet, an item's ID goes out here without the item
  // bit.
  uint32_t id = 0;
  // A type that matches none of the three leaves the ID at 0, and the text still goes out.
  const tdatah& data = TheWorld().data;
  if (object_type == OTPLAYER) id = data.PlayerAt(object_index)->ID();
  if (object_type == OTNPC) id = data.NpcAt(object_index)->ID();
  if (object_type == OTITEM) id = data.ItemAt(object_index)->ID();
  SendToPlayer(listener, TextPacket(id, kMessageMode, red, green, blue, {}, text));
}

}  // namespace veyrune::protocol
