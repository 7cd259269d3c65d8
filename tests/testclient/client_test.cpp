// The client against a fake server on a loopback port: packets arrive whole
// and in order however the server writes them, waits end when they should,
// and the login helper reads the server's answer.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "fake_server.h"
#include "test_client.h"
#include "wire.h"

namespace veyrune::testclient {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// The last byte is the walk sequence, 7, which the tests read back to tell one accept from
// another.
const Bytes kAccept{0xFE, 0x40, 0x00, 0x05, 0x07};
// Two packets of nine bytes that differ in their last byte, 1 and then 0, so a swap or a wrong
// split between them shows up.
const Bytes kRefreshPair{0xFE, 0xA8, 0x00, 0x09, 0x00, 0x00, 0x00, 0x2A, 0x01,
                         0xFE, 0xA8, 0x00, 0x09, 0x00, 0x00, 0x00, 0x2A, 0x00};
const Bytes kDragRefused{0xFE, 0x45, 0x00, 0x04};
const Bytes kRemove{0xFE, 0x3A, 0x00, 0x08, 0x40, 0x00, 0x00, 0x09};

// Puts several packets into one buffer so that a single server write can carry them with no pause
// at the boundaries.
Bytes Joined(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Gives each test a connected pair: a fake server and a client already accepted by it. Both ends
// are driven from the test's thread unless a call has to block for an answer.
class ClientFixture : public testing::Test {
 protected:
  void SetUp() override {
    // Connect can finish before Accept is called because the listening socket completes the
    // handshake by itself, so one thread can do both. If connecting fails, the assertion leaves
    // SetUp before Accept, which would have nobody to wait for.
    ASSERT_TRUE(client.Connect("127.0.0.1", server.port(), 5s)) << client.error();
    server.Accept();
  }

  // Types of every packet received so far, in order.
  std::vector<uint8_t> TypesOf(const std::vector<Packet>& packets) {
    std::vector<uint8_t> types;
    for (const Packet& p : packets) types.push_back(p.type);
    return types;
  }

  // Declared before the client, so it exists first and is destroyed last.
  FakeServer server;
  TestClient client;
};

TEST_F(ClientFixture, SeveralPacketsInOneWriteArriveSeparately) {
  server.Write(Joined({kAccept, kRefreshPair, kDragRefused, kRemove}));
  // The remove packet was written last, so once it is here the four before it are queued too. The
  // wait takes it out, which is why TakeAll returns four packets and not five.
  ASSERT_TRUE(client.WaitForType(kRemoveObjectType, 5s));
  auto rest = client.TakeAll();
  ASSERT_EQ(TypesOf(rest), (std::vector<uint8_t>{0x40, 0xA8, 0xA8, 0x45}));
  EXPECT_EQ(rest[1].bytes, Bytes(kRefreshPair.begin(), kRefreshPair.begin() + 9));
  EXPECT_EQ(rest[2].bytes, Bytes(kRefreshPair.begin() + 9, kRefreshPair.end()));
  EXPECT_EQ(rest[3].bytes, kDragRefused);
}

TEST_F(ClientFixture, OneByteWritesMakeTheSamePackets) {
  Bytes stream = Joined({kRefreshPair, kDragRefused, kAccept});
  for (uint8_t byte : stream) {
    server.Write(std::span(&byte, 1));
    std::this_thread::sleep_for(1ms);  // gives the reader a chance to see each piece alone
  }
  // The accept ends the stream, so its arrival means that the 22 bytes of the three packets before
  // it have been put together.
  ASSERT_TRUE(client.WaitForType(kWalkAcceptType, 5s));
  auto rest = client.TakeAll();
  EXPECT_EQ(TypesOf(rest), (std::vector<uint8_t>{0xA8, 0xA8, 0x45}));
}

TEST_F(ClientFixture, WaitForTakesTheFirstMatchAndLeavesTheOthers) {
  // Same packet with sequence 8, so the test can tell which of the two accepts a wait returned.
  Bytes second_accept = kAccept;
  second_accept[4] = 0x08;
  server.Write(Joined({kRemove, kAccept, second_accept}));
  auto first = client.WaitFor(
      [](const Packet& p) { return p.type == kWalkAcceptType; }, 5s);
  ASSERT_TRUE(first);
  EXPECT_EQ(DecodeWalkAccept(*first)->sequence, 0x07);
  auto second = client.WaitForType(kWalkAcceptType, 5s);
  ASSERT_TRUE(second);
  EXPECT_EQ(DecodeWalkAccept(*second)->sequence, 0x08);
  EXPECT_EQ(TypesOf(client.TakeAll()), std::vector<uint8_t>{kRemoveObjectType});
}

TEST_F(ClientFixture, WaitForGivesNothingWhenNoMatchComes) {
  server.Write(kRemove);
  // The wait has to run its full time before it can fail, hence the short limit.
  EXPECT_FALSE(client.WaitForType(kWalkAcceptType, 50ms));
  // The packet that did not match is still there.
  EXPECT_EQ(TypesOf(client.TakeAll()), std::vector<uint8_t>{kRemoveObjectType});
  EXPECT_TRUE(client.connected());
}

TEST_F(ClientFixture, NoneOfTypeSeesQueuedAndLatePacketsAndKeepsThem) {
  // A true answer needs the whole window to pass, so this one is kept short. The two calls after
  // the write must be false, first for a packet that may still be on its way and then for one
  // already queued. The last wait finds the packet, which shows that looking did not remove it.
  EXPECT_TRUE(client.NoneOfTypeWithin(kDragRefusedType, 30ms));
  server.Write(kDragRefused);
  EXPECT_FALSE(client.NoneOfTypeWithin(kDragRefusedType, 5s));
  EXPECT_FALSE(client.NoneOfTypeWithin(kDragRefusedType, 0ms));
  EXPECT_TRUE(client.WaitForType(kDragRefusedType, 0ms));
}

TEST_F(ClientFixture, ServerCloseIsSeenAfterItsLastPackets) {
  server.Write(kAccept);
  server.Close();
  EXPECT_TRUE(client.WaitClosed(5s));
  EXPECT_FALSE(client.connected());
  // The queue outlives the connection: a packet that came before the close can still be taken,
  // even with no time to wait.
  EXPECT_TRUE(client.WaitForType(kWalkAcceptType, 0ms));
  // Nothing more can come, so a long wait ends at once with nothing.
  EXPECT_FALSE(client.WaitForType(kWalkAcceptType, 60s));
}

TEST_F(ClientFixture, ServerResetCountsAsClosed) {
  server.Reset();
  EXPECT_TRUE(client.WaitClosed(5s));
}

// WaitClosed reports an end made by the server. After the client's own close it stays false,
// although connected() is false too.
TEST_F(ClientFixture, OwnCloseIsNotTheServers) {
  client.Close();
  EXPECT_FALSE(client.WaitClosed(0ms));
  EXPECT_FALSE(client.connected());
  EXPECT_FALSE(client.Send(BuildWalk(0, 0)));
}

TEST_F(ClientFixture, GarbledStreamIsGivenUpWithItsReason) {
  // The second packet claims a length of 2, less than its own four-byte header, so no boundary
  // after it can be found. The accept before it is still delivered. WaitClosed stays false because
  // the client gave up and the server did not close.
  server.Write(Joined({kAccept, Bytes{0xFE, 0x40, 0x00, 0x02}}));
  EXPECT_TRUE(client.WaitForType(kWalkAcceptType, 5s));
  EXPECT_FALSE(client.WaitClosed(5s));
  EXPECT_NE(client.stream_error().find("fewer than its header"), std::string::npos) << client.stream_error();
  EXPECT_FALSE(client.connected());
}

TEST_F(ClientFixture, HalfCloseLetsTheServerReadTheEndAndStillAnswer) {
  Bytes walk = BuildWalk(2, 5);
  ASSERT_TRUE(client.Send(walk));
  client.HalfClose();
  EXPECT_FALSE(client.Send(walk));
  // ReadToEnd needs the client's sending side to have ended, so HalfClose must come first. It
  // returns one walk and not two, since the second Send was refused.
  EXPECT_EQ(server.ReadToEnd(), walk);
  server.Write(kAccept);
  server.Close();
  EXPECT_TRUE(client.WaitForType(kWalkAcceptType, 5s));
  EXPECT_TRUE(client.WaitClosed(5s));
}

TEST_F(ClientFixture, LoginSendsIdAndPasswordAndReturnsTheConfirm) {
  // Login blocks until an answer comes, so the server's side runs on its own thread. It reads the
  // whole 10099-byte packet before replying.
  std::thread answer([&] {
    Bytes login = server.Read(10099);
    EXPECT_EQ(login[1], kLoginType);
    EXPECT_EQ(ReadU32(login, 4), 42u);
    EXPECT_EQ(ReadText(login, 558, 30), "secret");
    // The ID is big-endian at 4 to 7 and the graphic at 12 to 13, so setting bytes 7 and 13 gives
    // 42 and 1.
    Bytes confirm(26, 0);
    confirm[0] = 0xFE;
    confirm[1] = 0x36;
    confirm[3] = 26;
    confirm[7] = 42;
    confirm[13] = 1;
    // The login finish goes on after the confirm; those packets stay queued.
    server.Write(Joined({kRemove, confirm, kAccept}));
  });
  LoginResult result = client.Login(42, "secret", 5s);
  // Joined before the first ASSERT, because a failed one returns at once and destroying a thread
  // that is still joinable ends the program.
  answer.join();
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.confirm->id, 42u);
  EXPECT_EQ(result.confirm->graphic, 1);
  EXPECT_FALSE(result.refused_code);
  EXPECT_TRUE(client.WaitForType(kWalkAcceptType, 5s));
  // The remove packet came before the confirm, and Login left it in the queue.
  EXPECT_EQ(TypesOf(client.TakeAll()), std::vector<uint8_t>{kRemoveObjectType});
}

TEST_F(ClientFixture, CreationSendsIdZeroAndReturnsTheRefusalCode) {
  std::thread answer([&] {
    Bytes login = server.Read(10099);
    EXPECT_EQ(ReadU32(login, 4), 0u);
    EXPECT_EQ(ReadText(login, 12, 30), "Ann");
    server.Write(Bytes{0xFE, 0xB7, 0x00, 0x05, 0x01});
    server.Close();
  });
  LoginForm form = NewCharacterForm("Ann", "pw");
  form.player_id = 99;  // a creation always asks for a new ID
  LoginResult result = client.CreateCharacter(form, 5s);
  answer.join();
  // A refusal is an answer with a code, not an error of the connection: ok() is false and
  // refused_code is set.
  EXPECT_FALSE(result.ok());
  ASSERT_TRUE(result.refused_code);
  EXPECT_EQ(*result.refused_code, kRefusedNoSuchPlayer);
  EXPECT_TRUE(client.WaitClosed(5s));
}

TEST(ClientConnect, FailsWithAReasonWhenNothingListens) {
  uint16_t port;
  {
    // Borrows a port number from a server that is gone by the end of the block, so the port is a
    // real one with no listener.
    FakeServer gone;
    port = gone.port();
  }
  TestClient client;
  EXPECT_FALSE(client.Connect("127.0.0.1", port, 5s));
  EXPECT_FALSE(client.error().empty());
  EXPECT_FALSE(client.connected());
  // A client that never connected must still answer its calls, with false, and not block or crash.
  EXPECT_FALSE(client.Send(BuildWalk(0, 0)));
  EXPECT_FALSE(client.WaitForType(kWalkAcceptType, 0ms));
}

}  // namespace
}  // namespace veyrune::testclient
