/*
 * Builds client packets as byte vectors. The typed builders get a zero-filled packet with a
 * finished header from Start and then write their fields at fixed offsets, so a byte they do not
 * write goes out as 0. Start refuses a zero marker and an oversized packet, and PutText refuses a
 * text wider than its field, both by throwing before anything is returned. The two BuildRaw
 * functions go past Start, so that tests can send headers the other builders refuse.
 */
#include "client_packets.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "wire.h"

namespace veyrune::testclient {

namespace {

constexpr size_t kHeader = 4;
constexpr size_t kMaxLength = 0xFFFF;

void CheckMarker(uint8_t marker) {
  // A zero marker is a deliberate framing case; BuildRaw sends it.
  if (marker == 0) throw std::invalid_argument("a packet's marker byte must not be 0 (use BuildRaw)");
}

// A packet of `length` bytes with its header filled in and a zero body.
std::vector<uint8_t> Start(uint8_t marker, uint8_t type, size_t length) {
  // Both checks run before the buffer is allocated. The length must be at least 4, since the
  // header is written without a further check; each caller here passes 6 or more.
  CheckMarker(marker);
  if (length > kMaxLength) {
    throw std::invalid_argument("packet of type " + std::to_string(type) + " would be " + std::to_string(length) +
                                " bytes, more than a length field can hold");
  }
  std::vector<uint8_t> bytes(length, 0);
  bytes[0] = marker;
  bytes[1] = type;
  // The cast loses nothing after the limit check above. A login of 10099 bytes is 0x2773 and is
  // announced as 27 73.
  WriteU16(bytes, 2, static_cast<uint16_t>(length));
  return bytes;
}

// Copies the text without adding a NUL: the zero bytes already in the packet end it. A text that
// fills its whole width has no NUL inside the field. The field, offset plus width, must lie within
// the packet.
void PutText(std::vector<uint8_t>& bytes, size_t offset, size_t width, std::string_view text, const char* field) {
  if (text.size() > width) {
    throw std::invalid_argument(std::string(field) + " is " + std::to_string(text.size()) +
                                " bytes long; its field holds " + std::to_string(width));
  }
  for (size_t i = 0; i < text.size(); ++i) bytes[offset + i] = static_cast<uint8_t>(text[i]);
}

// The shared layout of the attack and click packets: the header and one 32-bit ID, 8 bytes in all.
std::vector<uint8_t> IdPacket(uint8_t marker, uint8_t type, uint32_t id) {
  auto bytes = Start(marker, type, 8);
  WriteU32(bytes, 4, id);
  return bytes;
}

}  // namespace

std::vector<uint8_t> BuildLogin(const LoginForm& form, uint8_t marker) {
  auto bytes = Start(marker, kLoginType, kLoginLength);
  WriteU32(bytes, 4, form.player_id);
  PutText(bytes, 12, 30, form.name, "name");
  PutText(bytes, 42, 128, form.homepage, "homepage");
  // The homepage field ends at 42 + 128 = 170, so bytes 170 to 173 stay zero before this one.
  PutText(bytes, 174, 128, form.email, "e-mail address");
  PutText(bytes, 302, 128, form.real_name, "real name");
  PutText(bytes, 430, 128, form.pc_info, "PC information");
  PutText(bytes, 558, 30, form.password, "password");
  bytes[588] = form.sex;
  bytes[589] = form.strength;
  bytes[590] = form.dexterity;
  bytes[591] = form.intelligence;
  // Byte 592 is skipped and stays 0, as does everything from 595 to the end of the 10099 bytes.
  bytes[593] = form.choice_a;
  bytes[594] = form.choice_b;
  return bytes;
}

std::vector<uint8_t> BuildWalk(uint8_t direction, uint8_t sequence, uint8_t marker) {
  auto bytes = Start(marker, kWalkType, 6);
  bytes[4] = direction;
  bytes[5] = sequence;
  return bytes;
}

std::vector<uint8_t> BuildSpeech(std::string_view text, Colour colour, uint8_t marker) {
  // Nine bytes stand before the text and one NUL after it: "hello" makes 15 bytes, with the text
  // at 9 to 13 and the NUL at 14. The longest text that fits is 65525 bytes.
  auto bytes = Start(marker, kSpeechType, 10 + text.size());
  bytes[6] = colour.blue;
  bytes[7] = colour.green;
  bytes[8] = colour.red;
  // The width is the text's own size, so this call cannot refuse it; the limit is the packet
  // length checked in Start.
  PutText(bytes, 9, text.size(), text, "speech");
  return bytes;
}

std::vector<uint8_t> BuildAttack(uint32_t target_id, uint8_t marker) {
  return IdPacket(marker, kAttackType, target_id);
}

std::vector<uint8_t> BuildDoubleClick(uint32_t target_id, uint8_t marker) {
  return IdPacket(marker, kDoubleClickType, target_id);
}

std::vector<uint8_t> BuildSingleClick(uint32_t target_id, uint8_t marker) {
  return IdPacket(marker, kSingleClickType, target_id);
}

std::vector<uint8_t> BuildPickUp(uint32_t item_id, uint16_t amount, uint8_t marker) {
  auto bytes = Start(marker, kPickUpType, 10);
  WriteU32(bytes, 4, item_id);
  WriteU16(bytes, 8, amount);
  return bytes;
}

std::vector<uint8_t> BuildDrop(uint32_t item_id, uint16_t x, uint16_t y, int8_t z, uint32_t target_id,
                               uint8_t marker) {
  auto bytes = Start(marker, kDropType, 17);
  WriteU32(bytes, 4, item_id);
  WriteU16(bytes, 8, x);
  WriteU16(bytes, 10, y);
  // Keeps the bit pattern of a negative height: -1 is sent as FF.
  bytes[12] = static_cast<uint8_t>(z);
  WriteU32(bytes, 13, target_id);
  return bytes;
}

std::vector<uint8_t> BuildCommandText(char kind, std::string_view text, uint8_t marker) {
  // The kind at 4, the text from 5 and a closing NUL. An empty text still gives a 6-byte packet.
  auto bytes = Start(marker, kCommandTextType, 6 + text.size());
  bytes[4] = static_cast<uint8_t>(kind);
  PutText(bytes, 5, text.size(), text, "command text");
  return bytes;
}

std::vector<uint8_t> BuildEquip(uint32_t item_id, uint32_t wearer_id, uint8_t marker) {
  auto bytes = Start(marker, kEquipType, 13);
  WriteU32(bytes, 4, item_id);
  // The second ID starts at 9, not 8; byte 8 stays zero.
  WriteU32(bytes, 9, wearer_id);
  return bytes;
}

std::vector<uint8_t> BuildObjectQuery(uint8_t kind, uint32_t object_id, uint8_t marker) {
  auto bytes = Start(marker, kObjectQueryType, 9);
  bytes[4] = kind;
  WriteU32(bytes, 5, object_id);
  return bytes;
}

std::vector<uint8_t> BuildAdClick(uint32_t object_id, uint8_t marker) {
  // Bytes 4 to 7 stay zero; the ID fills the last four.
  auto bytes = Start(marker, kAdClickType, 12);
  WriteU32(bytes, 8, object_id);
  return bytes;
}

std::vector<uint8_t> BuildBoardPost(std::string_view subject, std::string_view text, uint8_t marker) {
  // The subject has bytes 4 to 82, and byte 83 stays zero, so even a subject of 79 bytes is ended
  // by a NUL. The text starts at 84 and has its own NUL: "Hi" makes 87 bytes.
  auto bytes = Start(marker, kBoardPostType, 85 + text.size());
  PutText(bytes, 4, 79, subject, "subject");
  PutText(bytes, 84, text.size(), text, "post text");
  return bytes;
}

std::vector<uint8_t> BuildRaw(uint8_t marker, uint8_t type, uint16_t declared_length, std::span<const uint8_t> body) {
  // The size comes from the body alone and the declared length is not compared with it. No marker
  // check either, so a marker of 0 goes through.
  std::vector<uint8_t> bytes(kHeader + body.size(), 0);
  bytes[0] = marker;
  bytes[1] = type;
  WriteU16(bytes, 2, declared_length);
  std::copy(body.begin(), body.end(), bytes.begin() + kHeader);
  return bytes;
}

std::vector<uint8_t> BuildRaw(uint8_t type, uint16_t length, uint8_t marker) {
  // Has to come before the subtraction, which is unsigned and would wrap to a huge size for a
  // length below 4.
  if (length < kHeader) throw std::invalid_argument("a packet holds at least its 4 header bytes");
  std::vector<uint8_t> body(length - kHeader, 0);
  return BuildRaw(marker, type, length, body);
}

}  // namespace veyrune::testclient
