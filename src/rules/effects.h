#pragma once

// What scripts put on the clients directly: texts, animations, sound
// effects and the light level. The animation (0x4E), sound (0xB8) and light
// (0xA9) packets are sent by these operations only. Every operation does
// nothing while the server is not active; a player without a connection
// simply misses what is sent to him.

#include <cstdint>
#include <string>

namespace veyrune::rules {

// A text in colour R, G, B, by text type:
//   TTSYSTEMMESSAGE     a system message to the player;
//   TTSPEECHPRIVATE     the object's speech, to the player;
//   TTSPEECH            the object's speech, to every player in view of the
//                       object's main location;
//   TTTEXTABOVEPRIVATE  text above the object, for the player;
//   TTTEXTABOVE         text above the object, for every player in view.
// What is said aloud is heard by all around, the viewer rule untested (a
// hidden NPC's words included). Any other type sends nothing.
void PrimitiveSendText(int32_t text_type, uint32_t type, uint32_t object, uint32_t player, const std::string& text,
                       uint8_t red, uint8_t green, uint8_t blue);

// The animation (low byte of `animation`) of a player or NPC, for one
// player. Any other object type plays with ID 0.
void PrimitivePlayAnimationPrivate(uint32_t player, uint32_t type, uint32_t object, int32_t animation);
// The animation for every online player within view of the object's own
// X, Y (not its main location). A hidden character, or any object that is
// not a character, is animated for privileged players only.
void PrimitivePlayAnimation(uint32_t type, uint32_t object, int32_t animation);

void PrimitivePlaySoundEffectPrivate(uint32_t player, uint16_t sound);
// The sound for every online player within view of X, Y.
void PlaySoundEffect(uint16_t x, uint16_t y, uint16_t sound);

// The light level for one player, then his own character drawn again so
// that the client applies it.
void PrimitiveSetLightLevelPrivate(uint32_t player, uint8_t level);
// The light level for every online player of the world, however far.
void SetLightLevel(uint8_t level);

}  // namespace veyrune::rules
