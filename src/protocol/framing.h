#pragma once

// Cutting the byte stream of a connection into packets. A read may bring
// part of a packet or several; a packet is handed on only once all of its
// declared length is there, and the bytes after it begin the next one.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace veyrune::protocol {

// The login packet's length, whatever its length field says.
inline constexpr size_t kLoginPacketLength = 10099;
inline constexpr size_t kHeaderLength = 4;

// The length a packet declares in its header (bytes 0-3).
size_t DeclaredLength(std::span<const uint8_t, kHeaderLength> header);

class PacketReader {
 public:
  // Reads up to `buffer.size()` bytes, blocking; 0 at the end of the stream.
  using Source = std::function<size_t(std::span<uint8_t>)>;

  explicit PacketReader(Source source) : source_(std::move(source)) {}

  enum class Status {
    kPacket,     // `packet` holds one whole packet
    kEnd,        // the stream ended (or failed), possibly inside a packet
    kBadLength,  // a declared length below the header's: the stream is garbage
  };
  Status Next(std::vector<uint8_t>& packet);

 private:
  // Until `count` bytes are buffered; false when the stream ends first.
  bool Fill(size_t count);

  Source source_;
  std::vector<uint8_t> buffer_;
  size_t start_ = 0;  // first unconsumed byte
  size_t end_ = 0;    // one past the last buffered byte
};

}  // namespace veyrune::protocol
