#include "protocol/framing.h"

#include <algorithm>
#include <cstring>

namespace veyrune::protocol {

namespace {
constexpr size_t kReadChunk = 16 * 1024;
}

size_t DeclaredLength(std::span<const uint8_t, kHeaderLength> header) {
  if (header[1] == 1) return kLoginPacketLength;
  return (size_t{header[2]} << 8) | header[3];
}

bool PacketReader::Fill(size_t count) {
  while (end_ - start_ < count) {
    // Move what is left to the front before the buffer would have to grow.
    if (start_ > 0 && buffer_.size() - start_ < std::max(count, kReadChunk)) {
      std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
      end_ -= start_;
      start_ = 0;
    }
    size_t wanted = std::max(count - (end_ - start_), kReadChunk);
    if (buffer_.size() < end_ + wanted) buffer_.resize(end_ + wanted);
    size_t got = source_(std::span<uint8_t>(buffer_.data() + end_, buffer_.size() - end_));
    if (got == 0) return false;
    end_ += std::min(got, buffer_.size() - end_);
  }
  return true;
}

PacketReader::Status PacketReader::Next(std::vector<uint8_t>& packet) {
  if (!Fill(kHeaderLength)) return Status::kEnd;
  size_t length = DeclaredLength(std::span<const uint8_t, kHeaderLength>(buffer_.data() + start_, kHeaderLength));
  if (length < kHeaderLength) return Status::kBadLength;
  if (!Fill(length)) return Status::kEnd;
  packet.assign(buffer_.begin() + static_cast<std::ptrdiff_t>(start_),
                buffer_.begin() + static_cast<std::ptrdiff_t>(start_ + length));
  start_ += length;
  if (start_ == end_) start_ = end_ = 0;
  return Status::kPacket;
}

}  // namespace veyrune::protocol
