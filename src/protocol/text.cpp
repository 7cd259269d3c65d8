#include "protocol/text.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "protocol/send.h"
#include "world/ids.h"
#include "world/world.h"

namespace veyrune::protocol {

namespace {

constexpr uint8_t kSpeechMode = 0;
constexpr uint8_t kMessageMode = 6;
constexpr size_t kNameField = 30;

void PutWord(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value >> 8);
  at[1] = static_cast<uint8_t>(value);
}

void PutDWord(uint8_t* at, uint32_t value) {
  PutWord(at, static_cast<uint16_t>(value >> 16));
  PutWord(at + 2, static_cast<uint16_t>(value));
}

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
  text = text.substr(0, std::min(text.size(), kMaxPacketText));
  std::vector<uint8_t> packet(46 + text.size(), 0);
  packet[0] = 0xFE;
  packet[1] = 0x37;
  PutWord(&packet[2], static_cast<uint16_t>(packet.size()));
  PutDWord(&packet[4], speaker_id);
  packet[10] = mode;
  packet[12] = blue;
  packet[13] = green;
  packet[14] = red;
  std::memcpy(&packet[15], speaker_name.data(), std::min(speaker_name.size(), kNameField));
  if (!text.empty()) std::memcpy(&packet[45], text.data(), text.size());
  return packet;
}

void SendSystemMessage(uint32_t player, std::string_view text, uint8_t red, uint8_t green, uint8_t blue) {
  SendToPlayer(player, TextPacket(0, kMessageMode, red, green, blue, {}, text));
}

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
  const tdatah& data = TheWorld().data;
  if (object_type == OTPLAYER) id = data.PlayerAt(object_index)->ID();
  if (object_type == OTNPC) id = data.NpcAt(object_index)->ID();
  if (object_type == OTITEM) id = data.ItemAt(object_index)->ID();
  SendToPlayer(listener, TextPacket(id, kMessageMode, red, green, blue, {}, text));
}

}  // namespace veyrune::protocol
