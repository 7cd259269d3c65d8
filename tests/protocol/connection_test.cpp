#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>

#include "protocol/connection.h"
#include "protocol/send.h"
#include "server/state.h"
#include "support/io_thread.h"
#include "support/log_capture.h"
#include "world/world.h"

namespace veyrune {
namespace {

using boost::asio::ip::tcp;

// A server-side connection and the client socket at its other end.
struct Pair {
  std::shared_ptr<tclient> server;
  tcp::socket peer;
};

class ConnectionTest : public ::testing::Test {
 protected:
  Pair Connect(size_t queue_limit = tclient::kDefaultQueueLimit) {
    // Port 0 lets the system pick a free port, which local_endpoint() then reports to the
    // connecting side.
    tcp::acceptor acceptor(loop_.io(), tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    tcp::socket peer(loop_.io());
    // Connecting before accept works on one thread because the listening socket completes the
    // handshake from its backlog.
    peer.connect(acceptor.local_endpoint());
    tcp::socket accepted(loop_.io());
    acceptor.accept(accepted);
    auto client = std::make_shared<tclient>(std::move(accepted), queue_limit);
    return {client, std::move(peer)};
  }

  static std::vector<uint8_t> ReadExactly(tcp::socket& socket, size_t count) {
    std::vector<uint8_t> bytes(count);
    // Blocks until all `count` bytes are in; a connection that ends early makes this overload
    // throw, which fails the test.
    boost::asio::read(socket, boost::asio::buffer(bytes));
    return bytes;
  }

  // Reads until the server closes; the bytes that came.
  static std::vector<uint8_t> ReadToEnd(tcp::socket& socket) {
    std::vector<uint8_t> bytes;
    uint8_t chunk[4096];
    boost::system::error_code error;
    for (;;) {
      size_t count = socket.read_some(boost::asio::buffer(chunk), error);
      // An error ends the read whether it is a normal end of stream or a reset, so callers learn
      // only that no more bytes will come.
      if (error) return bytes;
      bytes.insert(bytes.end(), chunk, chunk + count);
    }
  }

  // A fixture member, so it outlives the Pair each test body holds; sockets must be gone before
  // their io_context is.
  testing::IoThread loop_;
};

TEST_F(ConnectionTest, PacketsFromManyThreadsArriveWholeAndInEachSendersOrder) {
  Pair pair = Connect();
  constexpr int kThreads = 4;
  constexpr int kPackets = 500;
  // Packet: FE, sender, big-endian length, sequence number, then filler of
  // a length that varies with the sequence.
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      for (int n = 0; n < kPackets; ++n) {
        // Lengths run from 6, a bare header, to 305: n = 8 gives 6 + 296 = 302, and n = 9 wraps to
        // 6 + 33 = 39. Both length bytes are therefore exercised. The filler repeats the sender's
        // number, so bytes mixed in from another thread show up in the body check.
        std::vector<uint8_t> packet(6 + (n * 37) % 300, static_cast<uint8_t>(t));
        packet[0] = 0xFE;
        packet[1] = static_cast<uint8_t>(t);
        packet[2] = static_cast<uint8_t>(packet.size() >> 8);
        packet[3] = static_cast<uint8_t>(packet.size());
        packet[4] = static_cast<uint8_t>(n >> 8);
        packet[5] = static_cast<uint8_t>(n);
        ASSERT_TRUE(pair.server->Send(packet));
      }
    });
  }
  std::map<int, int> next;
  for (int received = 0; received < kThreads * kPackets; ++received) {
    std::vector<uint8_t> header = ReadExactly(pair.peer, 6);
    ASSERT_EQ(header[0], 0xFE);
    int sender = header[1];
    size_t length = (size_t{header[2]} << 8) | header[3];
    int sequence = (header[4] << 8) | header[5];
    // A sender's first lookup creates the entry as 0. Senders may interleave freely, but each
    // one's own numbers must rise by one without a gap.
    ASSERT_EQ(sequence, next[sender]++) << "sender " << sender;
    std::vector<uint8_t> body = ReadExactly(pair.peer, length - 6);
    for (uint8_t byte : body) ASSERT_EQ(byte, sender);
  }
  for (auto& sender : senders) sender.join();
}

// Bytes the peer has received by now, waiting up to a few seconds for
// `count` of them.
size_t ArrivedWithin(tcp::socket& socket, size_t count, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Polls without consuming, so the bytes stay there for ReadExactly. To show that nothing was
  // sent, callers ask for 1 byte and let the whole limit pass.
  while (socket.available() < count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return socket.available();
}

TEST_F(ConnectionTest, ATurnWritesWhatItGatheredAtItsEnd) {
  Pair pair = Connect();
  const std::vector<uint8_t> first{1, 2, 3};
  const std::vector<uint8_t> second{4, 5};
  {
    LoopTurn turn;
    ASSERT_TRUE(pair.server->Send(first));
    EXPECT_EQ(ArrivedWithin(pair.peer, 1, std::chrono::milliseconds(100)), 0u) << "held for the turn's end";
    ASSERT_TRUE(pair.server->Send(second));
    EXPECT_EQ(ArrivedWithin(pair.peer, 1, std::chrono::milliseconds(100)), 0u) << "still held";
  }
  std::vector<uint8_t> both = first;
  both.insert(both.end(), second.begin(), second.end());
  ASSERT_EQ(ArrivedWithin(pair.peer, both.size(), std::chrono::seconds(5)), both.size());
  EXPECT_EQ(ReadExactly(pair.peer, both.size()), both);
}

// A packet sent soon rides along with the connection's next write, behind
// what came before it and before what comes after; with none, it goes out
// by itself a moment later.
TEST_F(ConnectionTest, APacketSentSoonGoesInOrderWithTheNextWriteOrByItself) {
  const std::vector<uint8_t> soon{0xFE, 0xA6, 0x00, 0x05, 0x00};
  const std::vector<uint8_t> now{0xFE, 0x40, 0x00, 0x05, 0x07};
  struct Case {
    const char* what;
    bool in_turn;
    bool then_now;
    bool then_close;
  };
  const Case cases[] = {
      {"alone", false, false, false},
      {"then a packet at once, in a loop's turn", true, true, false},
      {"then a packet at once, from another thread", false, true, false},
      {"then the closing packet", false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pair pair = Connect();
    std::vector<uint8_t> expected = soon;
    {
      std::optional<LoopTurn> turn;
      if (c.in_turn) turn.emplace();
      ASSERT_TRUE(pair.server->SendSoon(soon));
      if (c.then_now) {
        ASSERT_TRUE(pair.server->Send(now));
        expected.insert(expected.end(), now.begin(), now.end());
      }
      if (c.then_close) pair.server->CloseAfterSending();
    }
    if (c.then_close) {
      EXPECT_EQ(ReadToEnd(pair.peer), expected);
      continue;
    }
    ASSERT_EQ(ArrivedWithin(pair.peer, expected.size(), std::chrono::seconds(5)), expected.size());
    EXPECT_EQ(ReadExactly(pair.peer, expected.size()), expected);
  }
}

TEST_F(ConnectionTest, AClientThatStopsReadingIsClosedInsteadOfHoldingItsSenders) {
  testing::LogCapture log;
  Pair pair = Connect(64 * 1024);
  std::vector<uint8_t> packet(1000, 0x55);
  // Far more than the kernel's buffers and the queue can hold together:
  // every Send returns at once, and once the queue is full the connection
  // goes.
  bool refused = false;
  // Stops at the first refusal. The bound of 20000 packets, 20,000,000 bytes in all, only keeps
  // the loop finite should no refusal come.
  for (int i = 0; i < 20000 && !refused; ++i) refused = !pair.server->Send(packet);
  EXPECT_TRUE(refused);
  EXPECT_TRUE(pair.server->Closed());
  EXPECT_FALSE(pair.server->Send(packet));
  std::vector<std::string> lines = log.Lines();
  ASSERT_FALSE(lines.empty());
  // Checking the last line also shows that the Send refused after the close logged nothing
  // different.
  EXPECT_EQ(lines.back(), "Client (Address: 127.0.0.1) is not reading its packets; closing the connection.");
}

TEST_F(ConnectionTest, CloseAfterSendingDeliversWhatWasQueuedThenCloses) {
  Pair pair = Connect();
  std::vector<uint8_t> refusal = {0xFE, 0xB7, 0x00, 0x05, 0x01};
  ASSERT_TRUE(pair.server->Send(refusal));
  pair.server->CloseAfterSending();
  EXPECT_FALSE(pair.server->Send(refusal)) << "nothing goes out after the closing packet";
  // ReadToEnd returns only once the stream ends, so equality proves three things: the queued
  // packet arrived, the refused one did not, and the connection closed.
  EXPECT_EQ(ReadToEnd(pair.peer), refusal);
}

TEST_F(ConnectionTest, CloseDropsTheQueueAndEndsThePeersStream) {
  Pair pair = Connect();
  pair.server->Close();
  EXPECT_TRUE(pair.server->Closed());
  EXPECT_FALSE(pair.server->Send(std::vector<uint8_t>{0xFE, 0x40, 0x00, 0x05, 0x01}));
  EXPECT_TRUE(ReadToEnd(pair.peer).empty());
}

TEST_F(ConnectionTest, SendingToAPlayerReachesOnlyALiveConnection) {
  World& world = TheWorld();
  world.Create();
  TheServerStates().active.Set(true);
  Added<tplayer> with = world.data.AddPlayer();
  Added<tplayer> without = world.data.AddPlayer();
  Pair pair = Connect();
  // The record keeps its own reference to the connection, so closing it later does not remove it
  // from the player.
  with.record->SetConnection(pair.server);

  std::vector<uint8_t> packet = {0xFE, 0x40, 0x00, 0x05, 0x07};
  protocol::SendToPlayer(without.index, packet);  // no connection: nothing, no error
  protocol::SendToPlayer(999, packet);           // no such player
  protocol::SendToPlayer(with.index, packet);
  EXPECT_EQ(ReadExactly(pair.peer, 5), packet);

  // Closed but still referenced by the record: a send is dropped silently.
  pair.server->Close();
  protocol::SendToPlayer(with.index, packet);
  // The 5 bytes of the delivered packet were already read, so an empty rest rules out a duplicate
  // as well as the send after the close.
  EXPECT_TRUE(ReadToEnd(pair.peer).empty());
  EXPECT_EQ(with.record->Connection()->PeerAddress(), "127.0.0.1");

  // World and server state are shared by the whole process; left as they are, they would leak into
  // later tests.
  TheServerStates().active.Set(false);
  world.Erase();
}

}  // namespace
}  // namespace veyrune
