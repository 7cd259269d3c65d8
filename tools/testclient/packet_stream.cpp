/*
 * Cuts a byte stream into packets and describes packets as text. Feed appends the bytes to a
 * buffer, Cut moves each complete packet from there into a queue, and Next hands them out in the
 * order they arrived. start_ marks the first byte not yet cut, so a packet may be spread over
 * several feeds. A framing error is final: later feeds are refused, but packets queued before it
 * can still be taken.
 */
#include "packet_stream.h"

#include <cstdio>
#include <ostream>

#include "client_packets.h"
#include "server_packets.h"
#include "wire.h"

namespace veyrune::testclient {

namespace {
constexpr size_t kHeader = 4;
// The light-level packet is five bytes on the wire; the header of the one the
// server sends may claim 15, and a server that honours that claim pads it.
constexpr size_t kLightLevelBytes = 5;
constexpr size_t kLightLevelAnnounced = 15;
}  // namespace

// Covers server types only. Describe uses it for any packet, so one from a client gets the name of
// the server type with the same number, or "unknown".
const char* ServerPacketName(uint8_t type) {
  switch (type) {
    case kStatusType: return "status";
    case kDrawObjectType: return "draw-object";
    case kLoginConfirmType: return "login-confirm";
    case kTextType: return "text";
    case kRemoveObjectType: return "remove-object";
    case kDrawSelfType: return "draw-self";
    case kWalkRefuseType: return "walk-refuse";
    case kWalkAcceptType: return "walk-accept";
    case kOpenGumpType: return "open-gump";
    case kContainerItemType: return "container-item";
    case kDragRefusedType: return "drag-refused";
    case kLoginSettingsType: return "login-settings";
    case kEquipPacketType: return "equip";
    case kAnimationType: return "animation";
    case kSkillsType: return "skills";
    case kContainerContentsType: return "container-contents";
    case kNameAnnounceType: return "name-announce";
    case kAppearanceRefreshType: return "appearance-refresh";
    case kLightLevelType: return "light-level";
    case kBoardHeaderType: return "board-header";
    case kBoardPostPacketType: return "board-post";
    case kLoginRefusedType: return "login-refused";
    case kSoundEffectType: return "sound-effect";
    default: return "unknown";
  }
}

std::string Describe(const Packet& packet) {
  char head[64];
  std::snprintf(head, sizeof head, "0x%02X %s (%zu bytes):", packet.type, ServerPacketName(packet.type),
                packet.bytes.size());
  std::string text = head;
  // Long packets (the login form) are cut; the head of a packet is what tells.
  constexpr size_t kShown = 48;
  // A packet of 60 bytes shows its first 48 and then " ..."; the head line still gives the full
  // size.
  for (size_t i = 0; i < packet.bytes.size() && i < kShown; ++i) {
    char hex[4];
    std::snprintf(hex, sizeof hex, " %02X", packet.bytes[i]);
    text += hex;
  }
  if (packet.bytes.size() > kShown) text += " ...";
  return text;
}

std::ostream& operator<<(std::ostream& out, const Packet& packet) { return out << Describe(packet); }

bool PacketAssembler::Feed(std::span<const uint8_t> bytes) {
  if (failed()) return false;
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  Cut();
  // Keep the buffer from growing without end: drop what has been cut.
  if (start_ > 0 && (start_ == buffer_.size() || start_ >= 64 * 1024)) {
    // Cut bytes stay in front until all are used up or 65536 have gathered, which saves moving the
    // rest on each feed. With 60 of 100 bytes cut, nothing moves yet. start_ is an index into the
    // buffer and must be reset together with the erase.
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
  }
  return !failed();
}

// Runs until the bytes run out or an error is set. The buffer is not changed in here, so the head
// pointer stays valid while its packet is copied.
void PacketAssembler::Cut() {
  while (!failed()) {
    // Padding is skipped as it arrives, across feeds if need be, and at most as many bytes as were
    // announced. A server packet cannot start with 0, so the first other byte belongs to the next
    // packet and ends the padding, even when less of it came.
    if (light_padding_ > 0) {
      while (light_padding_ > 0 && start_ < buffer_.size() && buffer_[start_] == 0) {
        ++start_;
        --light_padding_;
      }
      if (start_ == buffer_.size()) return;  // more padding may follow
      light_padding_ = 0;
    }
    size_t available = buffer_.size() - start_;
    if (available < kHeader) return;
    const uint8_t* head = buffer_.data() + start_;
    uint8_t type = head[1];
    // Big-endian: 01 2C gives 300. The length includes the header.
    size_t length = (size_t{head[2]} << 8) | head[3];
    if (direction_ == Direction::kFromServer) {
      if (head[0] != kServerMarker) {
        char text[96];
        std::snprintf(text, sizeof text, "server packet starts with 0x%02X instead of 0xFE (type 0x%02X)", head[0],
                      type);
        error_ = text;
        return;
      }
      // Takes 5 bytes as the packet and leaves 15 - 5 = 10 as possible padding. A light-level
      // packet that declares any other length is cut as declared.
      if (type == kLightLevelType && length == kLightLevelAnnounced) {
        length = kLightLevelBytes;
        light_padding_ = kLightLevelAnnounced - kLightLevelBytes;
      }
    } else if (type == kLoginType) {
      // The declared length is ignored for a login, which has a fixed size.
      length = kLoginLength;
    }
    // A length of 0 would leave start_ where it is and loop forever; 1 to 3 would start the next
    // packet inside this header.
    if (length < kHeader) {
      char text[96];
      std::snprintf(text, sizeof text, "packet of type 0x%02X declares %zu bytes, fewer than its header", type,
                    length);
      error_ = text;
      return;
    }
    if (available < length) {
      // The padding count may stand only while start_ is just behind a light-level packet. Here
      // that packet is still incomplete, and the count is set anew on the next try.
      light_padding_ = 0;  // the packet is cut again once the rest is here
      return;
    }
    Packet packet;
    packet.type = type;
    packet.bytes.assign(head, head + length);
    ready_.push_back(std::move(packet));
    start_ += length;
  }
}

// Does not look at the error state, so an empty result means only that no complete packet is
// waiting.
std::optional<Packet> PacketAssembler::Next() {
  if (ready_.empty()) return std::nullopt;
  Packet packet = std::move(ready_.front());
  ready_.pop_front();
  return packet;
}

}  // namespace veyrune::testclient
