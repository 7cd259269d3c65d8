// The game port's limits: connections refused at accept, the login time
// limit and the packet budget, through real TCP against a started server
// whose config.ini sets small limits.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "protocol/game_port.h"
#include "protocol/session_limits.h"
#include "support/running_shard.h"
#include "testclient.h"

namespace veyrune {
namespace {

using namespace testclient;
using namespace std::chrono_literals;

// A bare connection from a chosen loopback address (127.0.0.0/8 is all
// this machine's), so that tests can play several clients' addresses.
class RawClient {
 public:
  RawClient(const std::string& from, uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    connected_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
                 ::connect(fd_, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0;
  }
  ~RawClient() { Close(); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }

  bool Send(const std::vector<uint8_t>& bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }

  // True once the server has ended the connection, waiting up to `timeout`;
  // whatever it sends before is read and passed over.
  bool ClosedByServer(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd poll{fd_, POLLIN, 0};
      if (::poll(&poll, 1, static_cast<int>(std::max<int64_t>(left.count(), 0))) <= 0) return false;
      char bytes[4096];
      if (::recv(fd_, bytes, sizeof bytes, 0) <= 0) return true;
    }
  }

  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

size_t CountLines(const std::vector<std::string>& lines, const std::function<bool(const std::string&)>& match) {
  return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), match));
}

size_t CountContaining(const std::vector<std::string>& lines, const std::string& part) {
  return CountLines(lines, [&](const std::string& line) { return line.find(part) != line.npos; });
}

std::string Client(const std::string& address) { return "Client (Address: " + address + ")"; }

// Waits until `done` holds, for at most `timeout`.
bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

bool LiveSessionsReach(size_t count) {
  return Eventually([&] { return TheGamePort().LiveSessions() == count; });
}

class GamePortLimitsTest : public ::testing::Test {
 protected:
  // (Re)starts the shard with `limits` as config.ini's "Limits" section.
  void StartWith(const std::string& limits) {
    shard_.ShutDown();
    shard_.WriteConfig(limits);
    ASSERT_TRUE(shard_.Start()) << shard_.Transcript();
  }

  // The console since the last start.
  std::vector<std::string> LinesOfThisStart() {
    std::vector<std::string> lines = shard_.Lines();
    auto start = std::find(lines.rbegin(), lines.rend(), "Starting...");
    return std::vector<std::string>(start.base(), lines.end());
  }

  std::unique_ptr<RawClient> ConnectFrom(const std::string& address) {
    auto client = std::make_unique<RawClient>(address, shard_.port());
    EXPECT_TRUE(client->connected()) << address;
    return client;
  }

  testing::RunningShard shard_;
};

TEST_F(GamePortLimitsTest, ConnectionsAreRefusedBeyondTheirLimitAndLetInOnceOneCloses) {
  struct Case {
    const char* what;
    const char* limits;
    std::vector<std::string> filling;  // the connections that reach the limit
    std::string refused;               // a newcomer's address, refused then
    std::string reason;
    std::string elsewhere;             // still let in meanwhile (or empty)
  };
  const std::vector<Case> cases = {
      {"per address", "Connections Per Address=3\r\nConnections=100\r\n",
       {"127.0.0.1", "127.0.0.1", "127.0.0.1"}, "127.0.0.1", " refused: too many connections from this address.",
       "127.0.0.2"},
      {"in all", "Connections Per Address=100\r\nConnections=3\r\n", {"127.0.0.1", "127.0.0.1", "127.0.0.2"},
       "127.0.0.2", " refused: too many connections.", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartWith(c.limits);
    const size_t limit = c.filling.size();
    std::vector<std::unique_ptr<RawClient>> open;
    for (const std::string& address : c.filling) open.push_back(ConnectFrom(address));
    ASSERT_TRUE(LiveSessionsReach(limit));

    // One more: closed at once, with its line, and never a session.
    auto refused = ConnectFrom(c.refused);
    EXPECT_TRUE(refused->ClosedByServer(5s));
    EXPECT_TRUE(shard_.WaitForLine(Client(c.refused) + c.reason)) << shard_.Transcript();
    EXPECT_EQ(TheGamePort().LiveSessions(), limit);

    if (!c.elsewhere.empty()) {
      auto other = ConnectFrom(c.elsewhere);
      ASSERT_TRUE(LiveSessionsReach(limit + 1));
      EXPECT_FALSE(other->ClosedByServer(0ms));
      other->Close();
      ASSERT_TRUE(LiveSessionsReach(limit));
    }

    // Its place given back, the next newcomer is let in.
    open.front()->Close();
    ASSERT_TRUE(LiveSessionsReach(limit - 1));
    auto next = ConnectFrom(c.refused);
    ASSERT_TRUE(LiveSessionsReach(limit));
    EXPECT_FALSE(next->ClosedByServer(0ms));
    EXPECT_EQ(TheGamePort().ConnectionsFrom(c.refused),
              static_cast<size_t>(std::count(c.filling.begin() + 1, c.filling.end(), c.refused)) + 1);

    // The refused one left no "connected." or "disconnected." line.
    const std::vector<std::string> lines = LinesOfThisStart();
    const size_t let_in = limit + 1 + (c.elsewhere.empty() ? 0 : 1);
    EXPECT_EQ(CountContaining(lines, ") connected."), let_in) << shard_.Transcript();
    EXPECT_EQ(CountContaining(lines, ") disconnected."), let_in - limit) << shard_.Transcript();
    EXPECT_EQ(CountContaining(lines, " refused: "), 1u) << shard_.Transcript();
  }
}

TEST_F(GamePortLimitsTest, ARefusalIsLoggedOnceAMinutePerAddress) {
  StartWith("Connections Per Address=1\r\n");
  auto first = ConnectFrom("127.0.0.1");
  auto second = ConnectFrom("127.0.0.2");
  ASSERT_TRUE(LiveSessionsReach(2));
  const struct {
    std::string address;
    int tries;
  } refused[] = {{"127.0.0.1", 4}, {"127.0.0.2", 3}, {"127.0.0.1", 2}};
  for (const auto& r : refused) {
    for (int i = 0; i < r.tries; ++i) EXPECT_TRUE(ConnectFrom(r.address)->ClosedByServer(5s)) << r.address;
  }
  ASSERT_TRUE(shard_.WaitForLine(Client("127.0.0.2") + " refused: too many connections from this address."));
  // Every refusal is handled by now: the held ones are still the only two.
  ASSERT_TRUE(LiveSessionsReach(2));
  const std::vector<std::string> lines = shard_.Lines();
  for (const char* address : {"127.0.0.1", "127.0.0.2"}) {
    EXPECT_EQ(CountLines(lines,
                         [&](const std::string& line) {
                           return line == Client(address) + " refused: too many connections from this address.";
                         }),
              1u)
        << address << "\n" << shard_.Transcript();
  }
  EXPECT_EQ(CountContaining(lines, " refused: "), 2u) << shard_.Transcript();
  EXPECT_EQ(CountContaining(lines, ") connected."), 2u) << shard_.Transcript();
}

TEST_F(GamePortLimitsTest, AConnectionWithoutAWholeLoginInTimeIsClosedWithItsLine) {
  StartWith("Login Time Limit=1\r\n");
  // In time: logged in at once, and still served long after the limit.
  TestClient player;
  ASSERT_TRUE(player.Connect("127.0.0.1", shard_.port())) << player.error();
  ASSERT_TRUE(player.CreateCharacter(NewCharacterForm("Prompt", "pw")).ok());

  std::vector<uint8_t> login = BuildLogin(NewCharacterForm("Late", "pw"));
  std::vector<uint8_t> unmarked_login = login;
  unmarked_login[0] = 0;  // ignored, so not a login
  std::vector<uint8_t> others = BuildSpeech("hello");
  for (const auto& packet : {BuildWalk(2, 1), BuildRaw(0x77, 20)}) others.insert(others.end(), packet.begin(), packet.end());
  const struct {
    const char* what;
    std::string address;
    std::vector<uint8_t> sent;
  } idle[] = {
      {"sends nothing", "127.0.0.11", {}},
      {"half a login", "127.0.0.12", std::vector<uint8_t>(login.begin(), login.begin() + login.size() / 2)},
      {"other packets only", "127.0.0.13", others},
      {"a login with marker 0", "127.0.0.14", unmarked_login},
  };
  for (const auto& c : idle) {
    SCOPED_TRACE(c.what);
    auto client = ConnectFrom(c.address);
    if (!c.sent.empty()) {
      ASSERT_TRUE(client->Send(c.sent));
    }
    EXPECT_TRUE(client->ClosedByServer(10s));
    EXPECT_TRUE(shard_.WaitForLine(Client(c.address) + " did not log in in time; closing the connection."))
        << shard_.Transcript();
    EXPECT_TRUE(shard_.WaitForLine(Client(c.address) + " disconnected.")) << shard_.Transcript();
  }

  EXPECT_FALSE(player.WaitClosed(0ms));
  ASSERT_TRUE(player.Send(BuildSpeech("still here")));
  EXPECT_TRUE(player.WaitFor([](const Packet& p) {
    auto text = DecodeText(p);
    return text && text->text == "still here";
  }));
  EXPECT_EQ(CountContaining(shard_.Lines(), "127.0.0.1) did not log in"), 0u) << shard_.Transcript();
}

class PacketBudgetSessionTest : public GamePortLimitsTest {
 protected:
  void SetUp() override {
    StartWith("Packets Per Second=10\r\nPacket Burst=20\r\nOver Budget Time Limit=1\r\n");
    ASSERT_TRUE(player_.Connect("127.0.0.1", shard_.port())) << player_.error();
    ASSERT_TRUE(player_.CreateCharacter(NewCharacterForm("Chatty", "pw")).ok());
  }

  // Speech packets "<prefix>0", "<prefix>1", ... in one piece.
  static std::vector<uint8_t> Lines(const std::string& prefix, int count) {
    std::vector<uint8_t> bytes;
    for (int n = 0; n < count; ++n) {
      std::vector<uint8_t> speech = BuildSpeech(prefix + std::to_string(n));
      bytes.insert(bytes.end(), speech.begin(), speech.end());
    }
    return bytes;
  }

  // What the player hears of its lines starting with `prefix`, until they
  // stop coming.
  std::vector<std::string> Heard(const std::string& prefix) {
    std::vector<std::string> heard;
    auto mine = [&](const Packet& p) {
      auto text = DecodeText(p);
      return text && text->text.rfind(prefix, 0) == 0;
    };
    for (auto packet = player_.WaitFor(mine); packet; packet = player_.WaitFor(mine, 1s)) {
      heard.push_back(DecodeText(*packet)->text);
    }
    return heard;
  }

  TestClient player_;
};

TEST_F(PacketBudgetSessionTest, PacketsBeyondTheBurstAreDroppedAndAShortBurstKeepsTheConnection) {
  // The login took one token: give the bucket time to fill again.
  std::this_thread::sleep_for(500ms);
  constexpr int kBurst = 20;
  ASSERT_TRUE(player_.SendBytes(Lines("burst-", kBurst + 7)));
  std::vector<std::string> expected;
  for (int n = 0; n < kBurst; ++n) expected.push_back("burst-" + std::to_string(n));
  EXPECT_EQ(Heard("burst-"), expected);

  // Past the over-budget time limit: the burst only cost its excess.
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(player_.Send(BuildSpeech("after")));
  EXPECT_EQ(Heard("after"), std::vector<std::string>{"after"});
  EXPECT_FALSE(player_.WaitClosed(0ms));
  EXPECT_EQ(CountContaining(shard_.Lines(), "packets than its budget"), 0u) << shard_.Transcript();
}

TEST_F(PacketBudgetSessionTest, AClientThatStaysOverBudgetForTheTimeLimitIsDisconnected) {
  // Ten packets every 20 ms, fifty times the budget, for at most 10 s.
  bool closed = false;
  for (int round = 0; round < 500 && !closed; ++round) {
    closed = !player_.SendBytes(Lines("flood-", 10)) || player_.WaitClosed(20ms);
  }
  EXPECT_TRUE(closed);
  EXPECT_TRUE(shard_.WaitForLine(Client("127.0.0.1") + " kept sending more packets than its budget; closing the connection."))
      << shard_.Transcript();
  EXPECT_TRUE(shard_.WaitForLine("Player logged out: Chatty")) << shard_.Transcript();
}

// The budget on its own, on a clock of its own: each case sends batches of
// packets at given times and says what becomes of them.
TEST(PacketBudgetTest, DropsBeyondTheBucketAndDisconnectsOnlyAfterTheTimeLimitOverBudget) {
  using Clock = PacketBudget::Clock;
  using std::chrono::milliseconds;
  struct Batch {
    milliseconds at;
    int packets;
  };
  struct Case {
    const char* what;
    std::vector<Batch> batches;
    int handled;
    int dropped;
    std::optional<milliseconds> disconnected_at;
  };
  // Batches every `every` from 0 to `until` (excluded), `packets` each.
  auto steady = [](milliseconds every, milliseconds until, int packets) {
    std::vector<Batch> batches;
    for (milliseconds at{0}; at < until; at += every) batches.push_back({at, packets});
    return batches;
  };
  std::vector<Batch> burst_then_at_rate = {{0ms, 20}};
  for (const Batch& b : steady(100ms, 10000ms, 1)) burst_then_at_rate.push_back({b.at + 100ms, 1});
  // A budget of 10 a second, a burst of 20, and 1 s over budget at most.
  const std::vector<Case> cases = {
      {"a burst beyond the bucket", {{0ms, 27}}, 20, 7, std::nullopt},
      {"the burst, then the rate for ten seconds", burst_then_at_rate, 120, 0, std::nullopt},
      {"bursts with time to refill between them", steady(2000ms, 10000ms, 30), 100, 50, std::nullopt},
      // Refilled by 15 between bursts, the bucket is not full again: the
      // first drop of the second burst comes 1.5 s over budget.
      {"bursts too often to refill", steady(1500ms, 10000ms, 30), 20 + 15, 10, 1500ms},
      // Half a token a packet: the bucket runs dry at 1.95 s, then every
      // other packet is dropped until one is dropped 1 s after the first.
      {"twice the rate", steady(50ms, 10000ms, 1), 39 + 10, 10, 2950ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Clock::time_point t0 = Clock::time_point{} + std::chrono::hours(1);
    PacketBudget budget(10, 20, std::chrono::seconds(1), t0);
    int handled = 0;
    int dropped = 0;
    std::optional<milliseconds> disconnected_at;
    for (const Batch& batch : c.batches) {
      for (int i = 0; i < batch.packets && !disconnected_at; ++i) {
        switch (budget.Take(t0 + batch.at)) {
          case PacketBudget::Verdict::kHandle: ++handled; break;
          case PacketBudget::Verdict::kDrop: ++dropped; break;
          case PacketBudget::Verdict::kDisconnect: disconnected_at = batch.at; break;
        }
      }
    }
    EXPECT_EQ(handled, c.handled);
    EXPECT_EQ(dropped, c.dropped);
    EXPECT_EQ(disconnected_at, c.disconnected_at);
  }
}

}  // namespace
}  // namespace veyrune
