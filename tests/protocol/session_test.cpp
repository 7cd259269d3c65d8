// Sessions and framing through real TCP against a started server.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "protocol/connection.h"
#include "protocol/game_port.h"
#include "support/running_shard.h"
#include "testclient.h"

namespace veyrune {
namespace {

using namespace testclient;
using namespace std::chrono_literals;

size_t CountContaining(const std::vector<std::string>& lines, const std::string& part) {
  return static_cast<size_t>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(part) != line.npos; }));
}

// Joins packets so that a single send puts them on the stream back to back, which leaves it to the
// server to find where each one ends.
std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> packets) {
  std::vector<uint8_t> stream;
  for (const auto& packet : packets) stream.insert(stream.end(), packet.begin(), packet.end());
  return stream;
}

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(shard_.Start()) << shard_.Transcript(); }

  void Connect(TestClient& client) { ASSERT_TRUE(client.Connect("127.0.0.1", shard_.port())) << client.error(); }

  // Counts only the confirms still waiting in the client: one already returned by WaitForType is
  // no longer among them.
  static size_t Confirms(TestClient& client) {
    size_t confirms = 0;
    for (const Packet& packet : client.TakeAll()) confirms += packet.type == kLoginConfirmType;
    return confirms;
  }

  testing::RunningShard shard_;
};

TEST_F(SessionTest, ALoginIsReadAsTenThousandNinetyNineBytesWhateverItsLengthFieldSays) {
  // The values claim less than a header, a bare header, too little and too much. A server that
  // trusted 0xFFFF would wait for 65535 bytes, while the two logins together bring only 20198.
  for (uint16_t field : {0, 4, 5000, 0xFFFF}) {
    SCOPED_TRACE(field);
    TestClient client;
    Connect(client);
    std::vector<uint8_t> login = BuildLogin(NewCharacterForm("Framed", "pw"));
    // Bytes 2 and 3 hold the length, high byte first; everything else in the login stays as built.
    login[2] = static_cast<uint8_t>(field >> 8);
    login[3] = static_cast<uint8_t>(field);
    // A second login right behind it: read as its own packet, and ignored
    // because the connection is bound by then.
    ASSERT_TRUE(client.SendBytes(Concat({login, login})));
    ASSERT_TRUE(client.WaitForType(kLoginConfirmType));
    EXPECT_TRUE(client.NoneOfTypeWithin(kLoginConfirmType, 300ms));
    EXPECT_FALSE(client.WaitClosed(0ms));
  }
}

TEST_F(SessionTest, IgnoredPacketsAreConsumedWholeAndTheNextOneIsRead) {
  struct Case {
    const char* what;
    std::vector<uint8_t> before;
  };
  // Each case is sent in one piece with a valid login behind it. If the server consumed a byte too
  // many or too few, it would not find the login and no confirm would come.
  const std::vector<Case> cases = {
      {"unknown type", BuildRaw(0x77, 300)},
      {"unknown type, header only", BuildRaw(0xEE, 4)},
      {"marker 0", [] {
         // A complete login except for its first byte. Were it accepted, it would create a
         // character of its own and add to the count of created players checked at the end.
         std::vector<uint8_t> login = BuildLogin(NewCharacterForm("Ghost", "pw"));
         login[0] = 0x00;
         return login;
       }()},
      {"type 0", BuildRaw(0x01, 0x00, 9, std::vector<uint8_t>(5, 0xAA))},
      {"walk before login", BuildWalk(2, 1)},
      {"speech before login", BuildSpeech("hello")},
      {"board post before login", BuildBoardPost("subject", "text")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestClient client;
    Connect(client);
    ASSERT_TRUE(client.SendBytes(Concat({c.before, BuildLogin(NewCharacterForm("Real", "pw"))})));
    std::optional<Packet> confirm = client.WaitForType(kLoginConfirmType);
    ASSERT_TRUE(confirm);
    // Nothing before the login had any effect: one character, created
    // where every new one is.
    std::optional<Packet> self = client.WaitForType(kDrawSelfType);
    ASSERT_TRUE(self);
    auto drawn = DecodeDrawSelf(*self);
    ASSERT_TRUE(drawn);
    EXPECT_EQ(drawn->x, 554);
    EXPECT_EQ(drawn->y, 576);
    // The walk sent before the login must not be answered late either, so this waits a moment
    // instead of looking only at what has already arrived.
    EXPECT_TRUE(client.NoneOfTypeWithin(kWalkAcceptType, 100ms));
    EXPECT_EQ(Confirms(client), 0u);
  }
  // The shard runs through all the cases, so its lines add up: one character for each case and
  // none for the ghost.
  EXPECT_EQ(CountContaining(shard_.Lines(), "Player created: "), cases.size());
}

TEST_F(SessionTest, AConnectionThatNeverLoggedInLeavesOnlyItsTwoLines) {
  shard_.Write("scripts/misc/onlogout.pas", "uses Basic, Vrel; begin PrintServerMessage('onlogout ran'); end.");
  {
    TestClient client;
    Connect(client);
    ASSERT_TRUE(shard_.WaitForLine("Client (Address: 127.0.0.1) connected."));
  }
  ASSERT_TRUE(shard_.WaitForLine("Client (Address: 127.0.0.1) disconnected."));
  // A line that should not appear cannot be waited for, so this gives a late one time to show up.
  std::this_thread::sleep_for(100ms);
  std::vector<std::string> lines = shard_.Lines();
  auto connected = std::find(lines.begin(), lines.end(), "Client (Address: 127.0.0.1) connected.");
  ASSERT_NE(connected, lines.end());
  // Compares everything from the connect line to the end of the log, so an extra line anywhere in
  // between or after fails the test.
  EXPECT_EQ(std::vector<std::string>(connected, lines.end()),
            (std::vector<std::string>{"Client (Address: 127.0.0.1) connected.",
                                      "Client (Address: 127.0.0.1) disconnected."}));
}

TEST_F(SessionTest, ALengthBelowTheHeaderDropsTheConnection) {
  // The header alone takes 4 bytes, so a smaller length gives no place where the next packet could
  // start. Unlike a login, whose length field is disregarded, such a packet ends the connection.
  for (uint16_t length : {0, 1, 3}) {
    SCOPED_TRACE(length);
    TestClient client;
    Connect(client);
    ASSERT_TRUE(client.SendBytes(BuildRaw(0x01, 0x06, length)));
    EXPECT_TRUE(client.WaitClosed());
  }
  // The server goes on serving.
  TestClient next;
  Connect(next);
  EXPECT_TRUE(next.CreateCharacter(NewCharacterForm("After", "pw")).ok());
}

TEST_F(SessionTest, AHandlerPacketShorterThanItsFieldsIsIgnored) {
  TestClient client;
  Connect(client);
  ASSERT_TRUE(client.CreateCharacter(NewCharacterForm("Short", "pw")).ok());
  // Clears out what the character creation brought, so that the answer awaited below belongs to
  // the packets sent next.
  client.TakeAll();
  // A walk needs 6 bytes, a speech 10: these stop short and are ignored,
  // and the connection goes on with the next packet.
  ASSERT_TRUE(client.SendBytes(Concat({BuildRaw(0x04, 5), BuildRaw(0x06, 9), BuildRaw(0x06, 4), BuildWalk(4, 9)})));
  // Whether the step is accepted or refused does not matter here. Both answers carry the number of
  // the walk in byte 4, and only the whole walk was sent with 9.
  std::optional<Packet> answer = client.WaitFor(
      [](const Packet& p) { return p.type == kWalkAcceptType || p.type == kWalkRefuseType; });
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->bytes[4], 9) << "the walk answered is the whole one";
  EXPECT_FALSE(client.WaitClosed(0ms));
}

TEST_F(SessionTest, AClientThatNeverReadsIsDroppedWhileOthersAreServed) {
  // A lower limit makes the drop come sooner. It belongs to the game port, which outlives this
  // test, so the default is put back at the end.
  TheGamePort().set_queue_limit(64 * 1024);
  // The silent client: a bare socket that logs in and never reads again.
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket silent(io);
  silent.connect({boost::asio::ip::address_v4::loopback(), shard_.port()});
  boost::asio::write(silent, boost::asio::buffer(BuildLogin(NewCharacterForm("Deaf", "pw"))));
  // The talker's lines reach the silent client only once it is in the world, so the login has to
  // be finished first.
  ASSERT_TRUE(shard_.WaitForLine("Player logged in: Deaf."));

  // A talker next to it: everything it says goes to the silent client too.
  TestClient talker;
  Connect(talker);
  ASSERT_TRUE(talker.CreateCharacter(NewCharacterForm("Talker", "pw")).ok());
  std::string line(2000, 'x');
  bool dropped = false;
  // The system's socket buffers take in data before the server's own queue starts to grow, and
  // their size varies. The loop therefore runs until the drop is logged, with 20000 lines, some 40
  // MB of text, as its upper bound.
  for (int i = 0; i < 20000 && !dropped; ++i) {
    ASSERT_TRUE(talker.Send(BuildSpeech(line + std::to_string(i))));
    // The talker hears itself every time: it is never held up.
    ASSERT_TRUE(talker.WaitFor([&](const Packet& p) {
      auto text = DecodeText(p);
      return text && text->text == line + std::to_string(i);
    })) << i;
    talker.TakeAll();
    // Searching the whole log is slow, so it happens once every 100 lines; the talker may say up
    // to 99 more after the drop.
    if (i % 100 == 99) {
      for (const std::string& l : shard_.Lines()) dropped |= l.find("is not reading its packets") != l.npos;
    }
  }
  EXPECT_TRUE(dropped);
  TheGamePort().set_queue_limit(tclient::kDefaultQueueLimit);
}

TEST_F(SessionTest, ALoggedInConnectionThatClosesRunsOnlogoutAndTheLogout) {
  shard_.Write("scripts/misc/onlogout.pas",
               "uses Basic, Vrel; begin PrintServerMessage('onlogout ' + PARAMETER1); end.");
  // The restart lets the server come up with the script already in place.
  shard_.ShutDown();
  ASSERT_TRUE(shard_.Start()) << shard_.Transcript();
  {
    TestClient client;
    Connect(client);
    ASSERT_TRUE(client.CreateCharacter(NewCharacterForm("Leaver", "pw")).ok());
  }
  // The client closed its connection when it went out of scope. The logout is the last of the
  // three lines, so once it is there the order of all three can be checked.
  ASSERT_TRUE(shard_.WaitForLine("Player logged out: Leaver"));
  std::vector<std::string> lines = shard_.Lines();
  auto disconnected = std::find(lines.begin(), lines.end(), "Client (Address: 127.0.0.1) disconnected.");
  auto script = std::find_if(lines.begin(), lines.end(),
                             [](const std::string& l) { return l.find("onlogout 1") != l.npos; });
  auto logout = std::find(lines.begin(), lines.end(), "Player logged out: Leaver");
  // A line that is missing gives lines.end(), which is not less than anything, so these two
  // comparisons also fail when the disconnect or the script line never came.
  EXPECT_LT(disconnected, script);
  EXPECT_LT(script, logout);
}

// Four loop threads serve eight clients that each pour out a burst of
// lines at once: every client hears its own lines in the order it said
// them, however the threads share the work.
class FourLoopThreadsTest : public SessionTest {
 protected:
  void SetUp() override {
    // Has to come before the base SetUp, which starts the server that uses these threads.
    TheGamePort().set_loop_threads(4);
    SessionTest::SetUp();
  }
  void TearDown() override { TheGamePort().set_loop_threads(0); }
};

TEST_F(FourLoopThreadsTest, EachConnectionsPacketsAreHandledInTheOrderSent) {
  constexpr int kClients = 8;
  constexpr int kLines = 150;
  std::vector<std::unique_ptr<TestClient>> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.push_back(std::make_unique<TestClient>());
    Connect(*clients.back());
    ASSERT_TRUE(clients.back()->CreateCharacter(NewCharacterForm("Burst" + std::to_string(c), "pw")).ok());
  }
  // Bursts start only after all eight clients are logged in, and each goes out in one send, so the
  // server has packets from several connections to handle at the same time.
  for (int c = 0; c < kClients; ++c) {
    std::vector<uint8_t> burst;
    for (int n = 0; n < kLines; ++n) {
      std::vector<uint8_t> speech = BuildSpeech("c" + std::to_string(c) + "-" + std::to_string(n));
      burst.insert(burst.end(), speech.begin(), speech.end());
    }
    ASSERT_TRUE(clients[c]->SendBytes(burst));
  }
  for (int c = 0; c < kClients; ++c) {
    SCOPED_TRACE(c);
    const std::string mine = "c" + std::to_string(c) + "-";
    const std::string last = mine + std::to_string(kLines - 1);
    ASSERT_TRUE(clients[c]->WaitFor([&](const Packet& p) {
      auto text = DecodeText(p);
      return text && text->text == last;
    }, 20s));
    std::vector<int> heard;
    for (const Packet& packet : clients[c]->TakeAll()) {
      auto text = DecodeText(packet);
      // A client can hear the others' lines as well. Only those that start with its own prefix
      // count, and the number after it, such as 12 in "c3-12", gives the order.
      if (text && text->text.rfind(mine, 0) == 0) heard.push_back(std::stoi(text->text.substr(mine.size())));
    }
    // WaitFor has already taken the last line, number 149, out of the queue, so 0 to 148 remain.
    std::vector<int> expected(kLines - 1);
    for (int n = 0; n < kLines - 1; ++n) expected[n] = n;
    EXPECT_EQ(heard, expected);
  }
}

// Players who leave together while the server shuts down: each logout is
// logged with the player's name, and all of them before the world is
// saved (the save waits for the logouts under way).
TEST_F(SessionTest, PlayersLeavingAsTheServerShutsDownAreLoggedOutByNameBeforeTheSave) {
  // The pause keeps logouts under way while the server shuts down, which is the overlap this test
  // needs.
  shard_.Write("scripts/misc/onlogout.pas", "uses Basic, Vrel; begin ScriptSleep(300); end.");
  shard_.ShutDown();
  ASSERT_TRUE(shard_.Start()) << shard_.Transcript();
  constexpr int kPlayers = 12;
  {
    std::vector<std::unique_ptr<TestClient>> clients;
    for (int c = 0; c < kPlayers; ++c) {
      clients.push_back(std::make_unique<TestClient>());
      Connect(*clients.back());
      ASSERT_TRUE(clients.back()->CreateCharacter(NewCharacterForm("Leaver" + std::to_string(c), "pw")).ok());
    }
  }
  // Waits for the first disconnect only, so the shutdown begins while other players are still
  // leaving.
  ASSERT_TRUE(shard_.WaitForLine([](const std::string& line) { return line.find("disconnected.") != line.npos; }));
  shard_.ShutDown();
  ASSERT_TRUE(shard_.WaitForLine("Saving world state..."));
  const std::vector<std::string> lines = shard_.Lines();
  // The save of this shutdown: the last one (the restart above saved too).
  const auto last_save = std::find(lines.rbegin(), lines.rend(), "Saving world state...");
  ASSERT_NE(last_save, lines.rend()) << shard_.Transcript();
  // The search ran from the back, and base() of a reverse iterator points one past the line it
  // found, so one step back gives that line itself.
  const auto saving = std::prev(last_save.base());
  for (int c = 0; c < kPlayers; ++c) {
    const auto logout = std::find(lines.begin(), lines.end(), "Player logged out: Leaver" + std::to_string(c));
    // A logout that was never logged gives lines.end(), which lies behind the save and fails here
    // too.
    EXPECT_LT(logout, saving) << "Leaver" << c << "\n" << shard_.Transcript();
  }
  // Compares whole lines, so this finds only logouts whose name came out empty.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Player logged out: "), 0);
}

}  // namespace
}  // namespace veyrune
