/*
 * Turns requests for texts, animations, sounds and light into sends to clients. Texts go to the
 * protocol's own text senders, while the other effects are first built as packets by the small
 * helpers at the top. The private operations address one player index; the broadcasting ones
 * gather their receivers by location, or take every online player for the light level, and send to
 * each in turn. No state is kept here between calls.
 */
#include "rules/effects.h"

#include <array>
#include <cstddef>

#include "protocol/packets.h"
#include "protocol/send.h"
#include "protocol/text.h"
#include "protocol/view.h"
#include "rules/combat.h"
#include "rules/lookup.h"
#include "script/declarations.h"
#include "world/ids.h"

namespace veyrune::rules {

namespace {

constexpr uint8_t kAnimationType = 0x4E;
// Counts the whole packet: four header bytes (marker, type, two of length) and the payload of 1 +
// 4 + 4 bytes, so 13.
constexpr size_t kAnimationLength = 13;
constexpr uint8_t kSoundEffectType = 0xB8;
// Four header bytes and a payload of 1 + 2 + 8 bytes, so 15.
constexpr size_t kSoundEffectLength = 15;
constexpr uint8_t kLightLevelType = 0xA9;

protocol::Packet AnimationPacket(uint32_t type, uint32_t object, int32_t animation) {
  // Only characters animate; anything else names ID 0.
  const uint32_t id = type == OTPLAYER || type == OTNPC ? PrimitiveGetObjectID(type, object) : 0;
  // The cast keeps the low byte only: animation 300 goes out as 44.
  return protocol::PacketWriter(kAnimationType, kAnimationLength)
      .Byte(static_cast<uint8_t>(animation))
      .DWord(id)
      .DWord(id)
      .Finish();
}

protocol::Packet SoundEffectPacket(uint16_t sound) {
  return protocol::PacketWriter(kSoundEffectType, kSoundEffectLength).Byte(0).Word(sound).Zeros(8).Finish();
}

// Five bytes, although the length field says 15: the packet goes out as
// clients have always received it.
std::array<uint8_t, 5> LightLevelPacket(uint8_t level) {
  // The length field is written high byte first, so 0x00, 0x0F reads as 15.
  return {protocol::kOutgoingMarker, kLightLevelType, 0x00, 0x0F, level};
}

// Every player within view of the object's main location, online or not
// (a send to an offline player does nothing).
TPrimitiveObjectArray PlayersAround(uint32_t type, uint32_t object) {
  const Location at = MainLocation(type, object);
  return PrimitiveListObjectsNearLocation(OTPLAYER, at.x, at.y, kViewRange);
}

}  // namespace

void PrimitiveSendText(int32_t text_type, uint32_t type, uint32_t object, uint32_t player, const std::string& text,
                       uint8_t red, uint8_t green, uint8_t blue) {
  if (!IsServerActive()) return;
  const auto object_type = static_cast<uint8_t>(type);
  // `player` counts only for the system message and the two private types; the others ignore it
  // and find their listeners around the object. The system message in turn ignores `type` and
  // `object`.
  switch (text_type) {
    case codes::TTSYSTEMMESSAGE:
      protocol::SendSystemMessage(player, text, red, green, blue);
      break;
    case codes::TTSPEECHPRIVATE:
      protocol::SendSpeech(player, text, red, green, blue, object_type, object);
      break;
    case codes::TTSPEECH:
      for (uint32_t listener : PlayersAround(type, object)) {
        protocol::SendSpeech(listener, text, red, green, blue, object_type, object);
      }
      break;
    case codes::TTTEXTABOVEPRIVATE:
      protocol::SendTextAbove(player, text, red, green, blue, object_type, object);
      break;
    case codes::TTTEXTABOVE:
      for (uint32_t listener : PlayersAround(type, object)) {
        protocol::SendTextAbove(listener, text, red, green, blue, object_type, object);
      }
      break;
    default:
      break;
  }
}

void PrimitivePlayAnimationPrivate(uint32_t player, uint32_t type, uint32_t object, int32_t animation) {
  if (!IsServerActive()) return;
  // A failed send changes nothing for the script: the animation is only
  // for show.
  protocol::SendToPlayer(player, AnimationPacket(type, object, animation));
}

void PrimitivePlayAnimation(uint32_t type, uint32_t object, int32_t animation) {
  if (!IsServerActive()) return;
  // Built once, before the loop, so that every viewer gets the same bytes.
  const protocol::Packet packet = AnimationPacket(type, object, animation);
  // Only a visible character is animated for everyone; CharacterHidden
  // counts every other object as hidden.
  const bool concealed = CharacterHidden(type, object);
  const uint16_t x = PrimitiveGetObjectX(type, object);
  const uint16_t y = PrimitiveGetObjectY(type, object);
  for (uint32_t viewer : OnlinePlayersInView(x, y)) {
    // Concealment belongs to the object and is tested once above; privilege belongs to the viewer
    // and is tested for each.
    if (concealed && !PrimitiveIsPrivileged(OTPLAYER, viewer)) continue;
    protocol::SendToPlayer(viewer, packet);
  }
}

void PrimitivePlaySoundEffectPrivate(uint32_t player, uint16_t sound) {
  if (!IsServerActive()) return;
  protocol::SendToPlayer(player, SoundEffectPacket(sound));
}

void PlaySoundEffect(uint16_t x, uint16_t y, uint16_t sound) {
  if (!IsServerActive()) return;
  const protocol::Packet packet = SoundEffectPacket(sound);
  for (uint32_t listener : OnlinePlayersInView(x, y)) protocol::SendToPlayer(listener, packet);
}

void PrimitiveSetLightLevelPrivate(uint32_t player, uint8_t level) {
  if (!IsServerActive()) return;
  protocol::SendToPlayer(player, LightLevelPacket(level));
  // Has to come after the light packet, since the redraw is what makes the client apply the level.
  protocol::DrawSelf(player);
}

void SetLightLevel(uint8_t level) {
  // The server-active gate is tested inside each private call, which also redraws that player's
  // own character.
  for (uint32_t player : PrimitiveListOnlinePlayers()) PrimitiveSetLightLevelPrivate(player, level);
}

}  // namespace veyrune::rules
