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

// The login packet's type, and its length whatever its length field says.
inline constexpr uint8_t kLoginType = 1;
inline constexpr size_t kLoginPacketLength = 10099;
inline constexpr size_t kHeaderLength = 4;

// The length a packet declares in its header (bytes 0-3).
size_t DeclaredLength(std::span<const uint8_t, kHeaderLength> header);

// The push form: bytes are fed as they arrive and whole packets taken out.
// A connection served by the event loop feeds what each read brought; what
// is left of a packet not yet whole waits here for the next read.
class PacketAssembler {
 public:
  enum class Status {
    kPacket,     // `packet` holds one whole packet
    kNeedMore,   // no whole packet is buffered
    kBadLength,  // a declared length below the header's: the stream is garbage
  };

  void Feed(std::span<const uint8_t> bytes);
  // Room for at least `count` more bytes, to read into in place; `Commit`
  // then says how many came.
  std::span<uint8_t> Space(size_t count);
  void Commit(size_t count) { end_ += count; }
  Status Next(std::vector<uint8_t>& packet);
  // Bytes fed and not yet taken out as packets.
  size_t Buffered() const { return end_ - start_; }

 private:
  std::vector<uint8_t> buffer_;
  size_t start_ = 0;  // first unconsumed byte
  size_t end_ = 0;    // one past the last buffered byte
};

// The pull form, over a source that blocks until bytes come.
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
  Source source_;
  PacketAssembler assembler_;
};

}  // namespace veyrune::protocol
