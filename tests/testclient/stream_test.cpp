// Cutting the byte stream into packets, wherever the reads happen to split it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client_packets.h"
#include "packet_stream.h"

namespace veyrune::testclient {
namespace {

using Bytes = std::vector<uint8_t>;

// A walk-accept, the appearance-refresh pair (two packets in one piece), the
// drag-refused packet, a text packet and a login-confirm.
const Bytes kStream = [] {
  // Bytes 2 and 3 hold the packet's length, high byte first, with the four header bytes counted
  // in: 00 05 here is all five bytes.
  Bytes s{0xFE, 0x40, 0x00, 0x05, 0x07};
  Bytes pair{0xFE, 0xA8, 0x00, 0x09, 0x00, 0x00, 0x00, 0x2A, 0x01,
             0xFE, 0xA8, 0x00, 0x09, 0x00, 0x00, 0x00, 0x2A, 0x00};
  s.insert(s.end(), pair.begin(), pair.end());
  Bytes refused{0xFE, 0x45, 0x00, 0x04};
  s.insert(s.end(), refused.begin(), refused.end());
  Bytes text(47, 0);
  text[0] = 0xFE;
  text[1] = 0x37;
  text[3] = 47;
  text[45] = '!';
  s.insert(s.end(), text.begin(), text.end());
  Bytes confirm(26, 0);
  confirm[0] = 0xFE;
  confirm[1] = 0x36;
  confirm[3] = 26;
  confirm[7] = 0x2A;
  s.insert(s.end(), confirm.begin(), confirm.end());
  return s;
}();

// Type and size of each packet in kStream, in order; the sizes add up to its 100 bytes.
const std::vector<std::pair<uint8_t, size_t>> kExpected = {
    {0x40, 5}, {0xA8, 9}, {0xA8, 9}, {0x45, 4}, {0x37, 47}, {0x36, 26}};

// Calls Next until it gives nothing. Bytes of an unfinished packet stay in the assembler, so a
// later Feed can complete it.
std::vector<Packet> Drain(PacketAssembler& assembler) {
  std::vector<Packet> out;
  while (auto p = assembler.Next()) out.push_back(std::move(*p));
  return out;
}

void ExpectTheStream(const std::vector<Packet>& packets) {
  // A failed ASSERT leaves just this helper, not the calling test; this one keeps kExpected[i] in
  // range below.
  ASSERT_EQ(packets.size(), kExpected.size());
  size_t offset = 0;
  for (size_t i = 0; i < packets.size(); ++i) {
    EXPECT_EQ(packets[i].type, kExpected[i].first) << "packet " << i;
    ASSERT_EQ(packets[i].bytes.size(), kExpected[i].second) << "packet " << i;
    // offset runs 0, 5, 14, 23, 27, 74, so each packet is compared with its own slice of kStream.
    EXPECT_EQ(packets[i].bytes, Bytes(kStream.begin() + offset, kStream.begin() + offset + kExpected[i].second));
    offset += kExpected[i].second;
  }
}

TEST(PacketAssembler, SameCutsWhereverTheStreamIsSplitInTwo) {
  // Both ends are included: splits 0 and 100 feed one empty span, which must be accepted like any
  // other piece.
  for (size_t split = 0; split <= kStream.size(); ++split) {
    SCOPED_TRACE("split at " + std::to_string(split));
    PacketAssembler assembler;
    ASSERT_TRUE(assembler.Feed(std::span(kStream).first(split)));
    ASSERT_TRUE(assembler.Feed(std::span(kStream).subspan(split)));
    ExpectTheStream(Drain(assembler));
    EXPECT_EQ(assembler.pending_bytes(), 0u);
  }
}

TEST(PacketAssembler, OneByteAtATime) {
  PacketAssembler assembler;
  std::vector<Packet> packets;
  for (uint8_t byte : kStream) {
    // The span covers the loop's own copy of the byte, gone by the next round, so Feed has to copy
    // what it keeps.
    ASSERT_TRUE(assembler.Feed(std::span(&byte, 1)));
    for (auto& p : Drain(assembler)) packets.push_back(std::move(p));
  }
  ExpectTheStream(packets);
}

TEST(PacketAssembler, LightLevelIsFiveBytesWithOrWithoutItsPadding) {
  // The length field says 15, yet the packet is to come out as these five bytes; the ten zeros
  // added to padded make up the difference.
  const Bytes light{0xFE, 0xA9, 0x00, 0x0F, 0x09};
  const Bytes accept{0xFE, 0x40, 0x00, 0x05, 0x01};
  Bytes bare = light;
  bare.insert(bare.end(), accept.begin(), accept.end());
  Bytes padded = light;
  padded.insert(padded.end(), 10, 0x00);
  padded.insert(padded.end(), accept.begin(), accept.end());

  for (const Bytes& stream : {bare, padded}) {
    // In the padded stream, splits 6 to 14 fall among the zeros, so skipping them has to carry
    // over from one Feed to the next.
    for (size_t split = 0; split <= stream.size(); ++split) {
      SCOPED_TRACE("stream of " + std::to_string(stream.size()) + " split at " + std::to_string(split));
      PacketAssembler assembler;
      ASSERT_TRUE(assembler.Feed(std::span(stream).first(split)));
      ASSERT_TRUE(assembler.Feed(std::span(stream).subspan(split)));
      auto packets = Drain(assembler);
      ASSERT_EQ(packets.size(), 2u);
      EXPECT_EQ(packets[0].bytes, light);
      EXPECT_EQ(packets[1].bytes, accept);
    }
  }
}

TEST(PacketAssembler, GarbageStopsTheStreamWithAReason) {
  struct Case {
    const char* name;
    Bytes stream;
  };
  // A length of 3 is less than the four header bytes it has to count, so no packet can have it.
  for (const Case& c : {Case{"short length", {0xFE, 0x40, 0x00, 0x03, 0x00}},
                        Case{"zero length", {0xFE, 0x40, 0x00, 0x00}},
                        Case{"no server marker", {0x01, 0x40, 0x00, 0x05, 0x00}}}) {
    SCOPED_TRACE(c.name);
    PacketAssembler assembler;
    Bytes before{0xFE, 0x40, 0x00, 0x05, 0x07};
    EXPECT_TRUE(assembler.Feed(before));
    // The fault shows at Feed, before a packet is taken, and it sticks: the well-formed bytes fed
    // afterwards are refused as well.
    EXPECT_FALSE(assembler.Feed(c.stream));
    EXPECT_TRUE(assembler.failed());
    EXPECT_FALSE(assembler.error().empty());
    EXPECT_FALSE(assembler.Feed(before));
    // What was whole before the garbage is still handed out.
    auto packets = Drain(assembler);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].bytes, before);
  }
}

// Overwriting the length with 5 shows that the login's size is not taken from its header; the walk
// behind it comes out whole only if the cut falls exactly at 10099.
TEST(PacketAssembler, ClientStreamTakesTheLoginAsTenThousandNinetyNineBytes) {
  PacketAssembler assembler(PacketAssembler::Direction::kFromClient);
  Bytes login = BuildLogin(LoginForm{});
  login[2] = 0x00;  // whatever the length field says
  login[3] = 0x05;
  Bytes walk = BuildWalk(1, 2, 0x33);
  Bytes stream = login;
  stream.insert(stream.end(), walk.begin(), walk.end());
  ASSERT_TRUE(assembler.Feed(stream));
  auto packets = Drain(assembler);
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[0].bytes.size(), 10099u);
  EXPECT_EQ(packets[1].bytes, walk);
}

}  // namespace
}  // namespace veyrune::testclient
