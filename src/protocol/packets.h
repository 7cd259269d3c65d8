#pragma once

// The packets that show objects to a client: drawing and removing them,
// their equipment, container windows, status and skills. Each builder reads
// the record's fields one locked access at a time and returns the whole
// packet, header included, ready for SendToPlayer.
//
// Outgoing packets start with FE, the packet type and the total length as a
// big-endian word; every wider field is big-endian too. PacketWriter lays
// them out, so that the builders of other packet groups look the same.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "world/ids.h"
#include "world/records.h"

namespace veyrune::protocol {

using Packet = std::vector<uint8_t>;

inline constexpr uint8_t kOutgoingMarker = 0xFE;
// Set in every item ID the server sends (one text form excepted), so that
// the client tells items from characters.
inline constexpr uint32_t kItemIdFlag = 0x40000000;
// The largest total length the 16-bit length field can carry.
inline constexpr size_t kMaxPacketLength = 0xFFFF;

// Outgoing packet types of this group.
inline constexpr uint8_t kStatusType = 0x33;
inline constexpr uint8_t kDrawObjectType = 0x35;
inline constexpr uint8_t kRemoveObjectType = 0x3A;
inline constexpr uint8_t kDrawSelfType = 0x3E;
inline constexpr uint8_t kOpenGumpType = 0x42;
inline constexpr uint8_t kContainerItemType = 0x43;
inline constexpr uint8_t kDragRefusedType = 0x45;
inline constexpr uint8_t kEquipType = 0x4D;
inline constexpr uint8_t kSkillsType = 0x6F;
inline constexpr uint8_t kContainerContentsType = 0x71;
inline constexpr uint8_t kAppearanceRefreshType = 0xA8;

inline constexpr size_t kOwnStatusLength = 68;
inline constexpr size_t kOtherStatusLength = 43;
inline constexpr size_t kDrawObjectLength = 21;
inline constexpr size_t kRemoveObjectLength = 8;
inline constexpr size_t kDrawSelfLength = 19;
inline constexpr size_t kOpenGumpLength = 10;
inline constexpr size_t kContainerItemLength = 23;
inline constexpr size_t kEquipLength = 18;
inline constexpr size_t kSkillsLength = 25;
inline constexpr size_t kAppearanceRefreshLength = 9;  // each of the pair
inline constexpr size_t kContainerContentsHeader = 6;
inline constexpr size_t kContainerContentsRecord = 19;
// A container-contents packet carries at most this many items: one more
// would pass the length field's 65535 bytes.
inline constexpr size_t kMaxContentsItems = (kMaxPacketLength - kContainerContentsHeader) / kContainerContentsRecord;

// A character's paperdoll window.
inline constexpr uint16_t kPaperdollGump = 10;

// The refusal of a pick-up: a header without a body.
inline constexpr std::array<uint8_t, 4> kDragRefusedPacket{kOutgoingMarker, kDragRefusedType, 0x00, 0x04};

// Lays out one outgoing packet: the header first, then each field appended
// in wire order, most significant byte first.
class PacketWriter {
 public:
  // FE, the type and a length that Finish fills in. `capacity` is the
  // expected total length (one allocation for fixed-size packets).
  explicit PacketWriter(uint8_t type, size_t capacity = 0);

  PacketWriter& Byte(uint8_t value);
  PacketWriter& Word(uint16_t value);
  PacketWriter& DWord(uint32_t value);
  PacketWriter& Zeros(size_t count);
  // A fixed-width text field: the text cut to `width` bytes, NUL-padded.
  PacketWriter& Text(std::string_view text, size_t width);
  // A variable-length text and the NUL that ends it.
  PacketWriter& TerminatedText(std::string_view text);

  size_t Size() const { return bytes_.size(); }

  // Stores the total length at bytes 2-3 and hands the packet over. A
  // packet longer than the length field can say is a builder's fault; it
  // throws std::length_error rather than go out with a wrapped length that
  // would desynchronise the client's stream.
  Packet Finish();

 private:
  Packet bytes_;
};

// The ID as the client knows the object: an item's with kItemIdFlag.
uint32_t WireId(uint8_t type, uint32_t id);

// What the amount field of the container packets carries: a spell scroll's
// spell number, any other item's amount.
uint16_t AmountField(const titem& item);

// The equipment layer of an item graphic: the layer byte of its static tile
// data in the current map (0 when no map is loaded).
uint8_t EquipmentLayer(uint16_t graphic);

// --- Drawing ---------------------------------------------------------------
Packet DrawObjectPacket(const tplayer& player);
Packet DrawObjectPacket(const tnpc& npc);
Packet DrawObjectPacket(const titem& item);
Packet DrawSelfPacket(const tplayer& player);
// `wire_id` as WireId gives it.
Packet RemoveObjectPacket(uint32_t wire_id);

// --- Equipment -------------------------------------------------------------
Packet EquipPacket(const titem& item, uint32_t holder_id);
// Two 9-byte packets (redraw on, then off) that go out in one send.
Packet AppearanceRefreshPair(uint32_t character_id);
Packet OpenGumpPacket(uint32_t wire_id, uint16_t gump);

// --- Containers ------------------------------------------------------------
// The item at its place inside the window of the container its `Contained`
// names.
Packet ContainerItemPacket(const titem& item);
// The first kMaxContentsItems items of a container's window, in the given
// order; the others stay out (the client gets them one by one when they
// change).
Packet ContainerContentsPacket(std::span<const std::shared_ptr<titem>> items, uint32_t container_id);

// --- Status and skills -------------------------------------------------------
Packet OwnStatusPacket(const tplayer& player);
// `id` is the ID the viewer asked about.
Packet OtherStatusPacket(uint32_t id, const tplayer& player);
Packet OtherStatusPacket(uint32_t id, const tnpc& npc);
Packet SkillsPacket(const tplayer& player);
Packet SkillsPacket(const tnpc& npc);

}  // namespace veyrune::protocol
