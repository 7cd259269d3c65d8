#pragma once

// Cutting a TCP byte stream into packets. A read may bring part of a packet
// or several; the assembler hands out each packet once all of it is there and
// keeps the rest for the next.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace veyrune::testclient {

// One whole packet as it came off the wire, header included.
struct Packet {
  uint8_t type = 0;
  std::vector<uint8_t> bytes;

  operator std::span<const uint8_t>() const { return bytes; }
  bool operator==(const Packet&) const = default;
};

// "0x40 walk-accept (5 bytes): FE 40 00 05 07", for test failure messages.
std::string Describe(const Packet& packet);
std::ostream& operator<<(std::ostream& out, const Packet& packet);

// The name of a server packet type, or "unknown".
const char* ServerPacketName(uint8_t type);

class PacketAssembler {
 public:
  enum class Direction {
    // Server to client: every packet starts with 0xFE. The drag-refused
    // packet 0x45 is its four header bytes. The light-level packet 0xA9 is
    // five bytes whatever its header declares (the server may announce 15);
    // zero bytes that follow it are padding of the same packet, since no
    // server packet starts with 0.
    kFromServer,
    // Client to server: any marker; the login packet (type 1) is always
    // 10099 bytes. What the game port reads, and what an echo sends back.
    kFromClient,
  };

  explicit PacketAssembler(Direction direction = Direction::kFromServer) : direction_(direction) {}

  // Adds bytes as they arrived. Returns false once the stream is garbage (a
  // declared length below 4, or a server packet not starting with 0xFE); the
  // assembler then takes nothing more and `error()` says why.
  bool Feed(std::span<const uint8_t> bytes);

  // The next whole packet, in arrival order.
  std::optional<Packet> Next();

  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }
  // Bytes received that do not yet make a whole packet.
  size_t pending_bytes() const { return buffer_.size() - start_; }

 private:
  void Cut();

  Direction direction_;
  std::vector<uint8_t> buffer_;
  size_t start_ = 0;           // first byte not yet cut into a packet
  size_t light_padding_ = 0;   // zero bytes still allowed after a light-level packet
  std::deque<Packet> ready_;
  std::string error_;
};

}  // namespace veyrune::testclient
