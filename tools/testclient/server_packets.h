#pragma once

// Packets the server sends, decoded into plain structs. Offsets count from
// the packet's first byte (0xFE); numbers are big-endian. A decoder returns
// nothing for a packet of another type, of the wrong length or whose length
// field disagrees with its size, so it never reads past a packet's end.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "wire.h"

namespace veyrune::testclient {

inline constexpr uint8_t kServerMarker = 0xFE;

// Server packet types.
inline constexpr uint8_t kStatusType = 0x33;
inline constexpr uint8_t kDrawObjectType = 0x35;
inline constexpr uint8_t kLoginConfirmType = 0x36;
inline constexpr uint8_t kTextType = 0x37;
inline constexpr uint8_t kRemoveObjectType = 0x3A;
inline constexpr uint8_t kDrawSelfType = 0x3E;
inline constexpr uint8_t kWalkRefuseType = 0x3F;
inline constexpr uint8_t kWalkAcceptType = 0x40;
inline constexpr uint8_t kOpenGumpType = 0x42;
inline constexpr uint8_t kContainerItemType = 0x43;
inline constexpr uint8_t kDragRefusedType = 0x45;
inline constexpr uint8_t kLoginSettingsType = 0x4C;
inline constexpr uint8_t kEquipPacketType = 0x4D;
inline constexpr uint8_t kAnimationType = 0x4E;
inline constexpr uint8_t kSkillsType = 0x6F;
inline constexpr uint8_t kContainerContentsType = 0x71;
inline constexpr uint8_t kNameAnnounceType = 0xA6;
inline constexpr uint8_t kAppearanceRefreshType = 0xA8;
inline constexpr uint8_t kLightLevelType = 0xA9;
inline constexpr uint8_t kBoardHeaderType = 0xB4;
inline constexpr uint8_t kBoardPostPacketType = 0xB5;
inline constexpr uint8_t kLoginRefusedType = 0xB7;
inline constexpr uint8_t kSoundEffectType = 0xB8;

// Text packet modes.
inline constexpr uint8_t kSpeechMode = 0;
inline constexpr uint8_t kSystemMode = 6;  // system message or text above an object

// Login-refused codes.
inline constexpr uint8_t kRefusedPasswordOrOnline = 0;
inline constexpr uint8_t kRefusedNoSuchPlayer = 1;

// The paperdoll's gump number.
inline constexpr uint16_t kPaperdollGump = 10;

// 0x33, 68 bytes for the player's own character, 43 for anyone else. The
// fields after `status_flag` are read only from the own form (`own`).
struct Status {
  bool own = false;
  uint32_t id = 0;
  std::string name;
  uint16_t hits = 0;
  uint16_t max_hits = 0;  // Strength
  uint8_t status_flag = 0;  // 1 in both forms
  uint8_t sex = 0;
  uint16_t strength = 0;
  uint16_t dexterity = 0;
  uint16_t intelligence = 0;
  uint16_t mana = 0;
  uint16_t max_mana = 0;  // Intelligence
  uint16_t fatigue = 0;
  uint16_t max_fatigue = 0;  // Dexterity
  uint32_t experience = 0;
  uint32_t level_experience = 0;  // 100 x Level x Level
  uint16_t level_minus_one = 0;
};

// 0x35, 21 bytes: a player, NPC or ground item (item IDs with kItemIdBit).
struct DrawObject {
  uint32_t id = 0;
  uint16_t graphic = 0;
  uint16_t amount = 0;  // items that are Stackable, else 0
  uint16_t x = 0;
  uint16_t y = 0;
  uint8_t facing = 0;  // Facing of a character, Lighting of an item
  int8_t z = 0;
  uint16_t color = 0;
};

// 0x36, 26 bytes.
struct LoginConfirm {
  uint32_t id = 0;
  uint16_t graphic = 0;
};

// 0x37, 46 + text length.
struct Text {
  uint32_t speaker_id = 0;
  uint8_t mode = 0;
  Colour colour;
  std::string speaker_name;
  std::string text;
};

// 0x3A, 8 bytes.
struct RemoveObject {
  uint32_t id = 0;
};

// 0x3E, 19 bytes.
struct DrawSelf {
  uint32_t id = 0;
  uint16_t graphic = 0;
  uint16_t x = 0;
  uint16_t y = 0;
  uint8_t facing = 0;
  int8_t z = 0;
};

// 0x3F, 11 bytes: where the character stands after the refusal.
struct WalkRefuse {
  uint8_t sequence = 0;
  uint16_t x = 0;
  uint16_t y = 0;
  uint8_t facing = 0;
  int8_t z = 0;
};

// 0x40, 5 bytes.
struct WalkAccept {
  uint8_t sequence = 0;
};

// 0x42, 10 bytes.
struct OpenGump {
  uint32_t id = 0;
  uint16_t gump = 0;
};

// 0x43, 23 bytes. `amount` holds the spell number for the spell scrolls.
struct ContainerItem {
  uint32_t id = 0;
  uint16_t graphic = 0;
  uint16_t amount = 0;
  uint16_t x = 0;
  uint16_t y = 0;
  uint32_t container_id = 0;
  uint16_t color = 0;
};

// 0x45, the four header bytes alone.
struct DragRefused {};

// 0x4C, 20 bytes.
struct LoginSettings {
  uint32_t id = 0;
  uint8_t last_byte = 0;  // byte 19, 5
};

// 0x4D, 18 bytes.
struct Equip {
  uint32_t item_id = 0;
  uint16_t graphic = 0;
  uint8_t layer = 0;
  uint32_t holder_id = 0;
  uint16_t color = 0;
};

// 0x6F, 25 bytes: each skill's value x 10, in this order.
enum class Skill {
  kMagicDefense,
  kBattleDefense,
  kStealing,
  kHiding,
  kFirstAid,
  kDetectTrap,
  kPeek,
  kMagic,
  kMelee,
  kRangedWeapons,
};
struct Skills {
  std::array<uint16_t, 10> values{};
  uint16_t operator[](Skill skill) const { return values[static_cast<size_t>(skill)]; }
};

// 0x71, 6 + 19 per item.
struct ContainerContents {
  std::vector<ContainerItem> items;
};

// 0xA6, 13 + name length.
struct NameAnnounce {
  std::string name;
};

// 0xA8, one of the two 9-byte packets of the appearance-refresh pair: flag 1
// in the first, 0 in the second.
struct AppearanceRefresh {
  uint32_t id = 0;
  uint8_t flag = 0;
};

// 0xB4, 9 + subject length.
struct BoardHeader {
  uint32_t post_number = 0;
  std::string subject;
};

// 0xB5, 6 + subject and text length: subject, CR, text, NUL.
struct BoardPost {
  std::string subject;
  std::string text;
};

// 0xB7, 5 bytes.
struct LoginRefused {
  uint8_t code = 0;
};

// 0x4E, 13 bytes.
struct Animation {
  uint8_t animation = 0;
  uint32_t id = 0;
  uint32_t repeated_id = 0;  // the same ID again
};

// 0xB8, 15 bytes.
struct SoundEffect {
  uint16_t effect = 0;
};

// 0xA9, 5 bytes on the wire (the header may announce 15).
struct LightLevel {
  uint8_t level = 0;
};

std::optional<Status> DecodeStatus(std::span<const uint8_t> packet);
std::optional<DrawObject> DecodeDrawObject(std::span<const uint8_t> packet);
std::optional<LoginConfirm> DecodeLoginConfirm(std::span<const uint8_t> packet);
std::optional<Text> DecodeText(std::span<const uint8_t> packet);
std::optional<RemoveObject> DecodeRemoveObject(std::span<const uint8_t> packet);
std::optional<DrawSelf> DecodeDrawSelf(std::span<const uint8_t> packet);
std::optional<WalkRefuse> DecodeWalkRefuse(std::span<const uint8_t> packet);
std::optional<WalkAccept> DecodeWalkAccept(std::span<const uint8_t> packet);
std::optional<OpenGump> DecodeOpenGump(std::span<const uint8_t> packet);
std::optional<ContainerItem> DecodeContainerItem(std::span<const uint8_t> packet);
std::optional<DragRefused> DecodeDragRefused(std::span<const uint8_t> packet);
std::optional<LoginSettings> DecodeLoginSettings(std::span<const uint8_t> packet);
std::optional<Equip> DecodeEquip(std::span<const uint8_t> packet);
std::optional<Skills> DecodeSkills(std::span<const uint8_t> packet);
std::optional<ContainerContents> DecodeContainerContents(std::span<const uint8_t> packet);
std::optional<NameAnnounce> DecodeNameAnnounce(std::span<const uint8_t> packet);
std::optional<AppearanceRefresh> DecodeAppearanceRefresh(std::span<const uint8_t> packet);
std::optional<BoardHeader> DecodeBoardHeader(std::span<const uint8_t> packet);
std::optional<BoardPost> DecodeBoardPost(std::span<const uint8_t> packet);
std::optional<LoginRefused> DecodeLoginRefused(std::span<const uint8_t> packet);
std::optional<Animation> DecodeAnimation(std::span<const uint8_t> packet);
std::optional<SoundEffect> DecodeSoundEffect(std::span<const uint8_t> packet);
std::optional<LightLevel> DecodeLightLevel(std::span<const uint8_t> packet);

}  // namespace veyrune::testclient
