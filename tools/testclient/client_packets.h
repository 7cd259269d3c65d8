#pragma once

// Packets a game client sends. Every packet starts with a marker byte (any
// value but 0), the type and the total length as a big-endian 16-bit number;
// the login packet is always 10099 bytes whatever its length field says.
//
// Builders refuse input the wire cannot carry (a text longer than its field,
// a packet longer than 65535 bytes) with std::invalid_argument, so that a test
// never sends something other than what it asked for.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wire.h"

namespace veyrune::testclient {

inline constexpr uint8_t kDefaultMarker = 0x01;

// Client packet types.
inline constexpr uint8_t kLoginType = 1;
inline constexpr uint8_t kWalkType = 4;
inline constexpr uint8_t kSpeechType = 6;
inline constexpr uint8_t kAttackType = 11;
inline constexpr uint8_t kDoubleClickType = 12;
inline constexpr uint8_t kPickUpType = 14;
inline constexpr uint8_t kDropType = 15;
inline constexpr uint8_t kSingleClickType = 17;
inline constexpr uint8_t kCommandTextType = 23;
inline constexpr uint8_t kEquipType = 24;
inline constexpr uint8_t kObjectQueryType = 100;
inline constexpr uint8_t kAdClickType = 110;
inline constexpr uint8_t kBoardPostType = 182;

inline constexpr size_t kLoginLength = 10099;

// The drop target that means the ground, and the container position that
// means "the container's default insert position".
inline constexpr uint32_t kGroundTarget = 0x0FFFFFFF;
inline constexpr uint16_t kDefaultInsertPosition = 0xFFFF;

// The bit an item's ID carries on the wire.
inline constexpr uint32_t kItemIdBit = 0x40000000;

// Kinds of the command-text packet.
inline constexpr char kSpecialActionKind = '/';
inline constexpr char kSpellWordsKind = '\'';
inline constexpr char kOpenSpellbookKind = 'C';
inline constexpr char kBoardCommandKind = ' ';

// Kinds of the object query.
inline constexpr uint8_t kQueryStatus = 4;
inline constexpr uint8_t kQuerySkills = 254;

// Directions, 0 north clockwise to 7 north-west; running adds 0x80.
inline constexpr uint8_t kRunningFlag = 0x80;

// The fields of the login-or-create packet (type 1). Player ID 0 asks for a
// new character; the login of an existing one reads only ID and password.
struct LoginForm {
  uint32_t player_id = 0;
  std::string name;          // 30 bytes
  std::string homepage;      // 128 bytes
  std::string email;         // 128 bytes
  std::string real_name;     // 128 bytes
  std::string pc_info;       // 128 bytes
  std::string password;      // 30 bytes
  uint8_t sex = 0;           // 0 male, 1 female
  uint8_t strength = 0;
  uint8_t dexterity = 0;
  uint8_t intelligence = 0;
  uint8_t choice_a = 0;      // creation choice A, "oncreate" parameter 3
  uint8_t choice_b = 0;      // creation choice B, "oncreate" parameter 2
};

std::vector<uint8_t> BuildLogin(const LoginForm& form, uint8_t marker = kDefaultMarker);

// Walk request: direction 0-7 (plus kRunningFlag when running) and the
// sequence number the answer echoes.
std::vector<uint8_t> BuildWalk(uint8_t direction, uint8_t sequence, uint8_t marker = kDefaultMarker);

// Speech: the typed line in the given colour.
std::vector<uint8_t> BuildSpeech(std::string_view text, Colour colour = {}, uint8_t marker = kDefaultMarker);

std::vector<uint8_t> BuildAttack(uint32_t target_id, uint8_t marker = kDefaultMarker);
std::vector<uint8_t> BuildDoubleClick(uint32_t target_id, uint8_t marker = kDefaultMarker);
std::vector<uint8_t> BuildSingleClick(uint32_t target_id, uint8_t marker = kDefaultMarker);

// Pick up: the amount asked for, 0 when not given.
std::vector<uint8_t> BuildPickUp(uint32_t item_id, uint16_t amount, uint8_t marker = kDefaultMarker);

// Drop at (x, y, z) onto `target_id`; kGroundTarget drops on the ground, and
// kDefaultInsertPosition in x or y asks for the container's default place.
std::vector<uint8_t> BuildDrop(uint32_t item_id, uint16_t x, uint16_t y, int8_t z, uint32_t target_id,
                               uint8_t marker = kDefaultMarker);

// Command text: the kind byte, then the text and its NUL.
std::vector<uint8_t> BuildCommandText(char kind, std::string_view text, uint8_t marker = kDefaultMarker);
inline std::vector<uint8_t> BuildSpecialAction(std::string_view text) {
  return BuildCommandText(kSpecialActionKind, text);
}
inline std::vector<uint8_t> BuildSpellWords(std::string_view text) { return BuildCommandText(kSpellWordsKind, text); }
inline std::vector<uint8_t> BuildOpenSpellbook() { return BuildCommandText(kOpenSpellbookKind, {}); }
inline std::vector<uint8_t> BuildBoardCommand(std::string_view text) {
  return BuildCommandText(kBoardCommandKind, text);
}

// Equip: the item onto the character `wearer_id`.
std::vector<uint8_t> BuildEquip(uint32_t item_id, uint32_t wearer_id, uint8_t marker = kDefaultMarker);

// Object query: kQueryStatus or kQuerySkills (any other kind byte is sent as given).
std::vector<uint8_t> BuildObjectQuery(uint8_t kind, uint32_t object_id, uint8_t marker = kDefaultMarker);

std::vector<uint8_t> BuildAdClick(uint32_t object_id, uint8_t marker = kDefaultMarker);

// Board post: a subject of at most 79 bytes and the text.
std::vector<uint8_t> BuildBoardPost(std::string_view subject, std::string_view text,
                                    uint8_t marker = kDefaultMarker);

// Any header and body, for framing tests: the declared length is written as
// given and need not match the body.
std::vector<uint8_t> BuildRaw(uint8_t marker, uint8_t type, uint16_t declared_length,
                              std::span<const uint8_t> body = {});

// A packet of `length` bytes (at least 4) that declares that length, with a
// zero body.
std::vector<uint8_t> BuildRaw(uint8_t type, uint16_t length, uint8_t marker = kDefaultMarker);

}  // namespace veyrune::testclient
