/*
 * Turns player, NPC and item records into finished byte packets for the client. Each builder
 * starts a PacketWriter, which lays down a four-byte header with an empty length, chains the
 * fields in wire order and ends with Finish, which fills the length in and gives the bytes away.
 * The order of the chained calls is therefore the packet's layout, and the capacity passed in is
 * only a reservation that nothing checks against the result. Players and NPCs share templates, so
 * a change there alters the packets of both.
 */
#include "protocol/packets.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "map/map_files.h"
#include "script/declarations.h"
#include "world/ids.h"

namespace veyrune::protocol {

namespace {

// Byte 0 marker, byte 1 type, bytes 2-3 length.
constexpr size_t kLengthOffset = 2;

// The spell each scroll type teaches, in scroll order; the scroll types are
// consecutive.
constexpr std::array<uint16_t, 7> kScrollSpells{
    codes::SIDLIGHTSOURCE, codes::SIDDARKSOURCE, codes::SIDGREATLIGHT, codes::SIDLIGHT,
    codes::SIDHEALING,     codes::SIDFIREBALL,   codes::SIDCREATEFOOD,
};
// AmountField indexes the table by distance from the first scroll type, so a scroll type added to
// the range without its spell must not compile.
static_assert(codes::ITIDSOCREATEFOOD - codes::ITIDSOLIGHTSOURCE + 1 == kScrollSpells.size());

template <class Character>
Packet DrawCharacter(const Character& character) {
  // Characters use the same 21-byte layout as items: the amount and colour words are 0 here, and
  // the facing stands where an item has its lighting. Z goes out as its two's-complement byte, so
  // -5 becomes 0xFB.
  return PacketWriter(kDrawObjectType, kDrawObjectLength)
      .DWord(character.ID())
      .Word(character.Graphic())
      .Byte(0)
      .Word(0)
      .Word(character.X())
      .Word(character.Y())
      .Byte(character.Facing())
      .Byte(static_cast<uint8_t>(character.Z()))
      .Word(0)
      .Finish();
}

template <class Character>
Packet OtherStatus(uint32_t id, const Character& character) {
  // These 43 bytes have the field order of the first 43 of the 68-byte own status, which shares
  // the packet type; the header's length tells the two forms apart.
  return PacketWriter(kStatusType, kOtherStatusLength)
      .DWord(id)
      .Text(character.Name(), 30)
      .Word(character.Hits())
      .Word(character.Strength())
      .Byte(1)
      .Finish();
}

// The ten skills, in the order of their skill IDs, as tenths.
template <class Character>
Packet Skills(const Character& character) {
  PacketWriter writer(kSkillsType, kSkillsLength);
  writer.Byte(0);
  // The list order is the wire order: the packet carries no skill IDs, so swapping two entries
  // would show one skill's value under another.
  for (uint8_t value : {character.MagicDefense(), character.BattleDefense(), character.Stealing(),
                        character.Hiding(), character.FirstAid(), character.DetectTrap(), character.Peek(),
                        character.Magic(), character.Melee(), character.RangedWeapons()}) {
    // The product is computed as an int, and even 255 gives 2550, which fits the word.
    writer.Word(static_cast<uint16_t>(value * 10));
  }
  return writer.Finish();
}

}  // namespace

// --- PacketWriter -------------------------------------------------------------

PacketWriter::PacketWriter(uint8_t type, size_t capacity) {
  // Room for at least the header; a packet that outgrows `capacity` still works, at the cost of a
  // reallocation.
  bytes_.reserve(std::max<size_t>(capacity, 4));
  bytes_.push_back(kOutgoingMarker);
  bytes_.push_back(type);
  bytes_.push_back(0);
  bytes_.push_back(0);
}

PacketWriter& PacketWriter::Byte(uint8_t value) {
  bytes_.push_back(value);
  return *this;
}

PacketWriter& PacketWriter::Word(uint16_t value) {
  // The high byte goes first whatever the host's byte order: 0x1234 is appended as 12 34.
  bytes_.push_back(static_cast<uint8_t>(value >> 8));
  bytes_.push_back(static_cast<uint8_t>(value));
  return *this;
}

PacketWriter& PacketWriter::DWord(uint32_t value) {
  Word(static_cast<uint16_t>(value >> 16));
  return Word(static_cast<uint16_t>(value));
}

PacketWriter& PacketWriter::Zeros(size_t count) {
  bytes_.insert(bytes_.end(), count, 0);
  return *this;
}

PacketWriter& PacketWriter::Text(std::string_view text, size_t width) {
  text = text.substr(0, std::min(text.size(), width));
  bytes_.insert(bytes_.end(), text.begin(), text.end());
  // A 5-byte name in a 30-byte field gets 25 NULs, but one of 30 bytes or more fills the field and
  // leaves no NUL at its end.
  return Zeros(width - text.size());
}

PacketWriter& PacketWriter::TerminatedText(std::string_view text) {
  bytes_.insert(bytes_.end(), text.begin(), text.end());
  return Byte(0);
}

Packet PacketWriter::Finish() {
  // Checked before the length is stored, since 65536 cut to 16 bits would read as 0.
  if (bytes_.size() > kMaxPacketLength) {
    throw std::length_error("An outgoing packet of type " + std::to_string(bytes_[1]) + " would be " +
                            std::to_string(bytes_.size()) + " bytes long.");
  }
  // A packet of 300 bytes, header included, stores 01 2C.
  bytes_[kLengthOffset] = static_cast<uint8_t>(bytes_.size() >> 8);
  bytes_[kLengthOffset + 1] = static_cast<uint8_t>(bytes_.size());
  // The buffer is moved out, header and all, so a writer can be finished only once and must not be
  // appended to afterwards.
  return std::move(bytes_);
}

// --- Field helpers -------------------------------------------------------------

uint32_t WireId(uint8_t type, uint32_t id) { return type == OTITEM ? id | kItemIdFlag : id; }

uint16_t AmountField(const titem& item) {
  const uint32_t type = item.ItemType();
  // Both ends of the range are scroll types, so the index runs from 0 to 6 and stays inside the
  // table.
  if (type >= uint32_t(codes::ITIDSOLIGHTSOURCE) && type <= uint32_t(codes::ITIDSOCREATEFOOD)) {
    return kScrollSpells[type - codes::ITIDSOLIGHTSOURCE];
  }
  return item.Amount();
}

uint8_t EquipmentLayer(uint16_t graphic) { return CurrentMap()->StaticTileData(graphic).layer(); }

// --- Drawing -------------------------------------------------------------------

Packet DrawObjectPacket(const tplayer& player) { return DrawCharacter(player); }
Packet DrawObjectPacket(const tnpc& npc) { return DrawCharacter(npc); }

Packet DrawObjectPacket(const titem& item) {
  return PacketWriter(kDrawObjectType, kDrawObjectLength)
      .DWord(item.ID() | kItemIdFlag)
      .Word(item.Graphic())
      .Byte(0)
      .Word(item.Stackable() == 1 ? item.Amount() : 0)
      .Word(item.X())
      .Word(item.Y())
      .Byte(item.Lighting())
      .Byte(static_cast<uint8_t>(item.Z()))
      .Word(item.Color())
      .Finish();
}

Packet DrawSelfPacket(const tplayer& player) {
  return PacketWriter(kDrawSelfType, kDrawSelfLength)
      .DWord(player.ID())
      .Word(player.Graphic())
      .Byte(0)
      .Word(player.X())
      .Word(player.Y())
      .Zeros(2)
      .Byte(player.Facing())
      .Byte(static_cast<uint8_t>(player.Z()))
      .Finish();
}

Packet RemoveObjectPacket(uint32_t wire_id) {
  return PacketWriter(kRemoveObjectType, kRemoveObjectLength).DWord(wire_id).Finish();
}

// --- Equipment -------------------------------------------------------------------

Packet EquipPacket(const titem& item, uint32_t holder_id) {
  // Read once, so that the graphic sent and the layer looked up from it agree even if the record
  // changes in between.
  const uint16_t graphic = item.Graphic();
  return PacketWriter(kEquipType, kEquipLength)
      .DWord(item.ID() | kItemIdFlag)
      .Word(graphic)
      .Byte(0)
      .Byte(EquipmentLayer(graphic))
      .DWord(holder_id)
      .Word(item.Color())
      .Finish();
}

Packet AppearanceRefreshPair(uint32_t character_id) {
  Packet on = PacketWriter(kAppearanceRefreshType, kAppearanceRefreshLength).DWord(character_id).Byte(1).Finish();
  Packet off = PacketWriter(kAppearanceRefreshType, kAppearanceRefreshLength).DWord(character_id).Byte(0).Finish();
  // Each half keeps its own header and length of 9, so the 18 bytes are still two packets to the
  // client.
  on.insert(on.end(), off.begin(), off.end());
  return on;
}

Packet OpenGumpPacket(uint32_t wire_id, uint16_t gump) {
  return PacketWriter(kOpenGumpType, kOpenGumpLength).DWord(wire_id).Word(gump).Finish();
}

// --- Containers --------------------------------------------------------------------

Packet ContainerItemPacket(const titem& item) {
  return PacketWriter(kContainerItemType, kContainerItemLength)
      .DWord(item.ID() | kItemIdFlag)
      .Word(item.Graphic())
      .Byte(0)
      .Word(AmountField(item))
      .Word(item.X())
      .Word(item.Y())
      .DWord(item.Contained() | kItemIdFlag)
      .Word(item.Color())
      .Finish();
}

Packet ContainerContentsPacket(std::span<const std::shared_ptr<titem>> items, uint32_t container_id) {
  // Cut before the writer is made, so that the reserved size, the count word and the records
  // written all agree. The limit works out at 3448 items, or 65518 bytes; one more would make
  // 65537.
  items = items.first(std::min(items.size(), kMaxContentsItems));
  PacketWriter writer(kContainerContentsType,
                      kContainerContentsHeader + kContainerContentsRecord * items.size());
  writer.Word(static_cast<uint16_t>(items.size()));
  for (const std::shared_ptr<titem>& item : items) {
    writer.DWord(item->ID() | kItemIdFlag)
        .Word(item->Graphic())
        .Byte(0)
        .Word(AmountField(*item))
        .Word(item->X())
        .Word(item->Y())
        .DWord(container_id | kItemIdFlag)
        .Word(item->Color());
  }
  return writer.Finish();
}

// --- Status and skills ---------------------------------------------------------------

Packet OwnStatusPacket(const tplayer& player) {
  // The level and the three attributes are each used more than once below; a single read keeps
  // their copies within the packet equal.
  const uint8_t level = player.Level();
  const uint8_t strength = player.Strength();
  const uint8_t dexterity = player.Dexterity();
  const uint8_t intelligence = player.Intelligence();
  return PacketWriter(kStatusType, kOwnStatusLength)
      .DWord(player.ID())
      .Text(player.Name(), 30)
      .Word(player.Hits())
      .Word(strength)
      .Byte(1)
      .Byte(player.Sex())
      .Word(strength)
      .Word(dexterity)
      .Word(intelligence)
      .Word(player.Mana())
      .Word(intelligence)
      .Word(player.Fatigue())
      .Word(dexterity)
      .DWord(player.Experience())
      .DWord(100u * level * level)
      // Level 0 has no level before it: the field stays 0 instead of
      // wrapping to 65535.
      .Word(level == 0 ? 0 : static_cast<uint16_t>(level - 1))
      .Finish();
}

Packet OtherStatusPacket(uint32_t id, const tplayer& player) { return OtherStatus(id, player); }
Packet OtherStatusPacket(uint32_t id, const tnpc& npc) { return OtherStatus(id, npc); }
Packet SkillsPacket(const tplayer& player) { return Skills(player); }
Packet SkillsPacket(const tnpc& npc) { return Skills(npc); }

}  // namespace veyrune::protocol
