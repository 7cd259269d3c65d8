/*
 * Checks one whole packet and copies its fields into a plain struct, or gives nothing when a check
 * fails. Size, marker, type and declared length are tested first, mostly by Fixed or TextTail, and
 * the fields are then read at offsets inside the tested size. The functions keep no state, so they
 * can be called in any order.
 */
#include "server_packets.h"

namespace veyrune::testclient {

namespace {

using Bytes = std::span<const uint8_t>;

// The size test comes first, so the marker and type bytes exist when they are read and callers may
// go on to the length field at offset 2.
bool HeaderIs(Bytes p, uint8_t type) { return p.size() >= 4 && p[0] == kServerMarker && p[1] == type; }

// A packet of one fixed length whose header says so.
bool Fixed(Bytes p, uint8_t type, size_t length) {
  // Real size and declared length must both match: a walk-accept needs five bytes and 00 05 at
  // offset 2.
  return p.size() == length && HeaderIs(p, type) && ReadU16(p, 2) == length;
}

// A packet of at least `minimum` bytes whose header gives its true length and
// whose last byte is the NUL closing its text.
bool TextTail(Bytes p, uint8_t type, size_t minimum) {
  // The minimum counts the closing NUL, so an empty text is valid: a text packet of 46 bytes has
  // its text start and end at 45. HeaderIs has ruled out an empty packet before back() runs.
  return p.size() >= minimum && HeaderIs(p, type) && ReadU16(p, 2) == p.size() && p.back() == 0;
}

std::string Slice(Bytes p, size_t from, size_t to) { return std::string(p.begin() + from, p.begin() + to); }

// Needs 19 bytes, since the last read covers offsets 17 and 18. Byte 6 is not read.
ContainerItem ReadContainerItem(Bytes record) {
  ContainerItem item;
  item.id = ReadU32(record, 0);
  item.graphic = ReadU16(record, 4);
  item.amount = ReadU16(record, 7);
  item.x = ReadU16(record, 9);
  item.y = ReadU16(record, 11);
  item.container_id = ReadU32(record, 13);
  item.color = ReadU16(record, 17);
  return item;
}

}  // namespace

std::optional<Status> DecodeStatus(Bytes p) {
  bool own = Fixed(p, kStatusType, 68);
  if (!own && !Fixed(p, kStatusType, 43)) return std::nullopt;
  Status s;
  s.own = own;
  s.id = ReadU32(p, 4);
  s.name = ReadText(p, 8, 30);
  s.hits = ReadU16(p, 38);
  s.max_hits = ReadU16(p, 40);
  s.status_flag = p[42];
  // In the 43-byte form offset 42 is the last byte, so these offsets exist only in the own form;
  // otherwise the fields keep their zeros.
  if (own) {
    s.sex = p[43];
    s.strength = ReadU16(p, 44);
    s.dexterity = ReadU16(p, 46);
    s.intelligence = ReadU16(p, 48);
    s.mana = ReadU16(p, 50);
    s.max_mana = ReadU16(p, 52);
    s.fatigue = ReadU16(p, 54);
    s.max_fatigue = ReadU16(p, 56);
    s.experience = ReadU32(p, 58);
    s.level_experience = ReadU32(p, 62);
    s.level_minus_one = ReadU16(p, 66);
  }
  return s;
}

std::optional<DrawObject> DecodeDrawObject(Bytes p) {
  if (!Fixed(p, kDrawObjectType, 21)) return std::nullopt;
  DrawObject d;
  d.id = ReadU32(p, 4);
  d.graphic = ReadU16(p, 8);
  d.amount = ReadU16(p, 11);
  d.x = ReadU16(p, 13);
  d.y = ReadU16(p, 15);
  d.facing = p[17];
  // The byte is signed: 0xFB becomes -5.
  d.z = static_cast<int8_t>(p[18]);
  d.color = ReadU16(p, 19);
  return d;
}

std::optional<LoginConfirm> DecodeLoginConfirm(Bytes p) {
  if (!Fixed(p, kLoginConfirmType, 26)) return std::nullopt;
  return LoginConfirm{ReadU32(p, 4), ReadU16(p, 12)};
}

std::optional<Text> DecodeText(Bytes p) {
  if (!TextTail(p, kTextType, 46)) return std::nullopt;
  Text t;
  t.speaker_id = ReadU32(p, 4);
  t.mode = p[10];
  // The bytes come in the order blue, green, red: 10 20 30 gives red 0x30 and blue 0x10.
  t.colour = Colour{.red = p[14], .green = p[13], .blue = p[12]};
  t.speaker_name = ReadText(p, 15, 30);
  // The name field fills offsets 15 to 44, so the text starts at 45; the closing NUL is left out.
  t.text = Slice(p, 45, p.size() - 1);
  return t;
}

std::optional<RemoveObject> DecodeRemoveObject(Bytes p) {
  if (!Fixed(p, kRemoveObjectType, 8)) return std::nullopt;
  return RemoveObject{ReadU32(p, 4)};
}

std::optional<DrawSelf> DecodeDrawSelf(Bytes p) {
  if (!Fixed(p, kDrawSelfType, 19)) return std::nullopt;
  DrawSelf d;
  d.id = ReadU32(p, 4);
  d.graphic = ReadU16(p, 8);
  d.x = ReadU16(p, 11);
  d.y = ReadU16(p, 13);
  d.facing = p[17];
  d.z = static_cast<int8_t>(p[18]);
  return d;
}

std::optional<WalkRefuse> DecodeWalkRefuse(Bytes p) {
  if (!Fixed(p, kWalkRefuseType, 11)) return std::nullopt;
  // The values go in by position, so their order must follow the struct's fields.
  return WalkRefuse{p[4], ReadU16(p, 5), ReadU16(p, 7), p[9], static_cast<int8_t>(p[10])};
}

std::optional<WalkAccept> DecodeWalkAccept(Bytes p) {
  if (!Fixed(p, kWalkAcceptType, 5)) return std::nullopt;
  return WalkAccept{p[4]};
}

std::optional<OpenGump> DecodeOpenGump(Bytes p) {
  if (!Fixed(p, kOpenGumpType, 10)) return std::nullopt;
  return OpenGump{ReadU32(p, 4), ReadU16(p, 8)};
}

std::optional<ContainerItem> DecodeContainerItem(Bytes p) {
  if (!Fixed(p, kContainerItemType, 23)) return std::nullopt;
  // The packet's fields from offset 4 are laid out as one contents record.
  return ReadContainerItem(p.subspan(4));
}

std::optional<DragRefused> DecodeDragRefused(Bytes p) {
  if (!Fixed(p, kDragRefusedType, 4)) return std::nullopt;
  return DragRefused{};
}

std::optional<LoginSettings> DecodeLoginSettings(Bytes p) {
  if (!Fixed(p, kLoginSettingsType, 20)) return std::nullopt;
  return LoginSettings{ReadU32(p, 4), p[19]};
}

std::optional<Equip> DecodeEquip(Bytes p) {
  if (!Fixed(p, kEquipPacketType, 18)) return std::nullopt;
  return Equip{ReadU32(p, 4), ReadU16(p, 8), p[11], ReadU32(p, 12), ReadU16(p, 16)};
}

std::optional<Skills> DecodeSkills(Bytes p) {
  if (!Fixed(p, kSkillsType, 25)) return std::nullopt;
  Skills s;
  // Ten two-byte values fill offsets 5 to 24, the end of the 25 bytes.
  for (size_t i = 0; i < s.values.size(); ++i) s.values[i] = ReadU16(p, 5 + 2 * i);
  return s;
}

std::optional<ContainerContents> DecodeContainerContents(Bytes p) {
  constexpr size_t kRecord = 19;
  if (p.size() < 6 || !HeaderIs(p, kContainerContentsType) || ReadU16(p, 2) != p.size()) return std::nullopt;
  size_t count = ReadU16(p, 4);
  // Division rounds down, so the remainder is tested too: two items need 44 bytes, and 45 would
  // otherwise pass as two. The count must agree with the size before reserve and the loop rely on
  // it.
  if ((p.size() - 6) % kRecord != 0 || (p.size() - 6) / kRecord != count) return std::nullopt;
  ContainerContents c;
  c.items.reserve(count);
  for (size_t i = 0; i < count; ++i) c.items.push_back(ReadContainerItem(p.subspan(6 + kRecord * i, kRecord)));
  return c;
}

std::optional<NameAnnounce> DecodeNameAnnounce(Bytes p) {
  if (!TextTail(p, kNameAnnounceType, 13)) return std::nullopt;
  return NameAnnounce{Slice(p, 12, p.size() - 1)};
}

std::optional<AppearanceRefresh> DecodeAppearanceRefresh(Bytes p) {
  if (!Fixed(p, kAppearanceRefreshType, 9)) return std::nullopt;
  return AppearanceRefresh{ReadU32(p, 4), p[8]};
}

std::optional<BoardHeader> DecodeBoardHeader(Bytes p) {
  if (!TextTail(p, kBoardHeaderType, 9)) return std::nullopt;
  return BoardHeader{ReadU32(p, 4), Slice(p, 8, p.size() - 1)};
}

std::optional<BoardPost> DecodeBoardPost(Bytes p) {
  if (!TextTail(p, kBoardPostPacketType, 6)) return std::nullopt;
  size_t end = p.size() - 1;
  for (size_t i = 4; i < end; ++i) {
    // The first carriage return splits the two; later ones stay in the text. With Hi, CR, Yo, NUL
    // after the header, the return is at 6, so the subject is bytes 4 to 5 and the text 7 to 8.
    if (p[i] == '\r') return BoardPost{Slice(p, 4, i), Slice(p, i + 1, end)};
  }
  return std::nullopt;  // no carriage return between subject and text
}

std::optional<LoginRefused> DecodeLoginRefused(Bytes p) {
  if (!Fixed(p, kLoginRefusedType, 5)) return std::nullopt;
  return LoginRefused{p[4]};
}

std::optional<Animation> DecodeAnimation(Bytes p) {
  if (!Fixed(p, kAnimationType, 13)) return std::nullopt;
  return Animation{p[4], ReadU32(p, 5), ReadU32(p, 9)};
}

std::optional<SoundEffect> DecodeSoundEffect(Bytes p) {
  if (!Fixed(p, kSoundEffectType, 15)) return std::nullopt;
  return SoundEffect{ReadU16(p, 5)};
}

std::optional<LightLevel> DecodeLightLevel(Bytes p) {
  // Fixed does not fit here, because the header may declare 15 while the packet holds five bytes.
  if (p.size() != 5 || !HeaderIs(p, kLightLevelType)) return std::nullopt;
  uint16_t declared = ReadU16(p, 2);
  if (declared != 5 && declared != 15) return std::nullopt;
  return LightLevel{p[4]};
}

}  // namespace veyrune::testclient
