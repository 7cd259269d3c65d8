#include "protocol/framing.h"

#include <algorithm>
#include <cstring>

namespace veyrune::protocol {

namespace {
constexpr size_t kReadChunk = 16 * 1024;
// What an assembler keeps of its buffer once it holds nothing: enough for
// the packets of play, not for a login or a burst.
constexpr size_t kKeptCapacity = 4096;
}

size_t DeclaredLength(std::span<const uint8_t, kHeaderLength> header) {
  if (header[1] == kLoginType) return kLoginPacketLength;
  return (size_t{header[2]} << 8) | header[3];
}

std::span<uint8_t> PacketAssembler::Space(size_t count) {
  if (start_ == end_) start_ = end_ = 0;
  // Move what is left to the front before the buffer would have to grow.
  if (start_ > 0 && buffer_.size() - end_ < count) {
    std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  if (buffer_.size() < end_ + count) buffer_.resize(end_ + count);
  return std::span<uint8_t>(buffer_.data() + end_, buffer_.size() - end_);
}

void PacketAssembler::Feed(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return;
  std::memcpy(Space(bytes.size()).data(), bytes.data(), bytes.size());
  Commit(bytes.size());
}

PacketAssembler::Status PacketAssembler::Next(std::vector<uint8_t>& packet) {
  if (end_ - start_ < kHeaderLength) return Status::kNeedMore;
  size_t length = DeclaredLength(std::span<const uint8_t, kHeaderLength>(buffer_.data() + start_, kHeaderLength));
  if (length < kHeaderLength) return Status::kBadLength;
  if (end_ - start_ < length) return Status::kNeedMore;
  packet.assign(buffer_.begin() + static_cast<std::ptrdiff_t>(start_),
                buffer_.begin() + static_cast<std::ptrdiff_t>(start_ + length));
  start_ += length;
  if (start_ == end_) {
    start_ = end_ = 0;
    // An idle connection keeps no large buffer (a login is 10 KB).
    if (buffer_.capacity() > kKeptCapacity) std::vector<uint8_t>().swap(buffer_);
  }
  return Status::kPacket;
}

PacketReader::Status PacketReader::Next(std::vector<uint8_t>& packet) {
  for (;;) {
    switch (assembler_.Next(packet)) {
      case PacketAssembler::Status::kPacket: return Status::kPacket;
      case PacketAssembler::Status::kBadLength: return Status::kBadLength;
      case PacketAssembler::Status::kNeedMore: break;
    }
    std::span<uint8_t> space = assembler_.Space(kReadChunk);
    size_t got = source_(space);
    if (got == 0) return Status::kEnd;
    assembler_.Commit(std::min(got, space.size()));
  }
}

}  // namespace veyrune::protocol
