/*
 * Checks how PacketReader cuts a byte stream into packets and which status it stops with. Tests
 * build a stream with Packet and Join, ChunkedSource hands it to the reader in pieces of chosen
 * sizes, and ReadAll collects packets until Next returns something other than kPacket. Piece sizes
 * must not influence the result; only the header bytes and the end of the stream may.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "protocol/framing.h"

namespace veyrune::protocol {
namespace {

using Bytes = std::vector<uint8_t>;

// A stream handed out in pieces of the given sizes (the last size repeats).
class ChunkedSource {
 public:
  ChunkedSource(Bytes data, std::vector<size_t> chunks) : data_(std::move(data)), chunks_(std::move(chunks)) {}
  size_t operator()(std::span<uint8_t> buffer) {
    // Sizes {2, 9999, 1} give 2 bytes, then up to 9999, then 1 at a time. The list must not be
    // empty, or size() - 1 would wrap around.
    size_t chunk = chunks_[std::min(reads_, chunks_.size() - 1)];
    ++reads_;
    // Once the data is used up this is 0, which is how the reader learns that the stream has
    // ended.
    size_t count = std::min({chunk, buffer.size(), data_.size() - offset_});
    std::memcpy(buffer.data(), data_.data() + offset_, count);
    offset_ += count;
    return count;
  }

 private:
  Bytes data_;
  std::vector<size_t> chunks_;
  size_t reads_ = 0;
  size_t offset_ = 0;
};

// `length` counts the 4 header bytes too and must be at least 4, since the header is written over
// the filler: 300 is stored as 0x01, 0x2C.
Bytes Packet(uint8_t marker, uint8_t type, size_t length, uint8_t fill) {
  Bytes packet(length, fill);
  packet[0] = marker;
  packet[1] = type;
  packet[2] = static_cast<uint8_t>(length >> 8);
  packet[3] = static_cast<uint8_t>(length);
  return packet;
}

Bytes Join(const std::vector<Bytes>& packets) {
  Bytes stream;
  for (const Bytes& packet : packets) stream.insert(stream.end(), packet.begin(), packet.end());
  return stream;
}

// `last` is overwritten by each Next, so afterwards it holds the status that ended the loop.
std::vector<Bytes> ReadAll(PacketReader& reader, PacketReader::Status& last) {
  std::vector<Bytes> packets;
  Bytes packet;
  while ((last = reader.Next(packet)) == PacketReader::Status::kPacket) packets.push_back(packet);
  return packets;
}

TEST(Framing, PacketsComeOutWholeHoweverTheStreamIsCut) {
  Bytes login = Packet(0x01, 0x01, 10099, 0xAB);
  login[2] = 0x00;  // the login's length field says nothing: it is 10099 bytes anyway
  login[3] = 0x05;
  std::vector<Bytes> packets = {Packet(0x01, 0x06, 12, 'a'), login, Packet(0x7F, 0xEE, 300, 'x'),
                                Packet(0x01, 0x04, 4, 0), Packet(0x01, 0x04, 7, 2)};
  // Pieces of 1 and 3 split the 4-byte header, 4 ends exactly on it and 5 runs one byte into what
  // follows; 4096 still splits the login, while 1 << 20 exceeds the whole stream.
  for (std::vector<size_t> chunks : {std::vector<size_t>{1}, {3}, {4}, {5}, {4096}, {1 << 20}, {2, 9999, 1}}) {
    SCOPED_TRACE(chunks.front());
    PacketReader reader(ChunkedSource(Join(packets), chunks));
    PacketReader::Status last;
    EXPECT_EQ(ReadAll(reader, last), packets);
    EXPECT_EQ(last, PacketReader::Status::kEnd);
  }
}

TEST(Framing, LoginLengthIgnoresTheLengthField) {
  for (uint16_t field : {0, 1, 3, 4, 10099, 0xFFFF}) {
    Bytes header = {0x01, 0x01, static_cast<uint8_t>(field >> 8), static_cast<uint8_t>(field)};
    EXPECT_EQ(DeclaredLength(std::span<const uint8_t, 4>(header.data(), 4)), kLoginPacketLength) << field;
  }
  // The counterpart: for another type the field is believed, header included.
  Bytes walk = {0x01, 0x04, 0x00, 0x07};
  EXPECT_EQ(DeclaredLength(std::span<const uint8_t, 4>(walk.data(), 4)), 7u);
}

TEST(Framing, ALengthBelowTheHeaderStopsTheStream) {
  for (uint8_t length : {0, 1, 2, 3}) {
    // Four more bytes follow the bad header, so the stop comes from the length and not from
    // running out of data.
    Bytes stream = Join({Packet(0x01, 0x06, 8, 'a'), Bytes{0x01, 0x06, 0x00, length, 'z', 'z', 'z', 'z'}});
    PacketReader reader(ChunkedSource(stream, {2}));
    PacketReader::Status last;
    EXPECT_EQ(ReadAll(reader, last).size(), 1u);
    EXPECT_EQ(last, PacketReader::Status::kBadLength) << int{length};
  }
}

TEST(Framing, AStreamEndingInsideAPacketGivesNothingOfIt) {
  Bytes whole = Packet(0x01, 0x06, 40, 'q');
  // Cuts after 1 and 3 bytes fall inside the header, 4 leaves a header without its body, and 39 is
  // one byte short of complete.
  for (size_t cut : {size_t{1}, size_t{3}, size_t{4}, size_t{39}}) {
    Bytes stream = Join({Packet(0x01, 0x04, 7, 1)});
    stream.insert(stream.end(), whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
    PacketReader reader(ChunkedSource(stream, {5}));
    PacketReader::Status last;
    EXPECT_EQ(ReadAll(reader, last), std::vector<Bytes>{Packet(0x01, 0x04, 7, 1)}) << cut;
    // A truncated packet ends with the same status as a stream that stops between packets.
    EXPECT_EQ(last, PacketReader::Status::kEnd);
  }
}

}  // namespace
}  // namespace veyrune::protocol
