// The attacks of the load bots, against stand-in servers that answer, hold,
// close or are not there at all.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "abuse.h"
#include "accounts.h"
#include "login_answers.h"
#include "loopback_server.h"
#include "stand_in_server.h"
#include "testclient.h"

namespace veyrune::bots {
namespace {

using namespace std::chrono_literals;

struct ParseCase {
  const char* list;
  std::set<Attack> expected;
};

TEST(ParseAttacks, NamesCommasBlanksAndAll) {
  const std::set<Attack> all = {Attack::kIdle, Attack::kGarbage, Attack::kWrongLogins, Attack::kFlood};
  const ParseCase cases[] = {
      {"idle", {Attack::kIdle}},
      {"idle,flood", {Attack::kIdle, Attack::kFlood}},
      {" wrong-logins , garbage ", {Attack::kWrongLogins, Attack::kGarbage}},
      {"flood,flood", {Attack::kFlood}},
      {"idle,,garbage,", {Attack::kIdle, Attack::kGarbage}},
      {"all", all},
      {"garbage,all", all},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseAttacks(c.list), c.expected) << c.list;
}

TEST(ParseAttacks, RefusesUnknownNamesAndEmptyLists) {
  for (const char* list : {"", ",", " , ", "idles", "idle,bogus", "wrong_logins", "IDLE"}) {
    EXPECT_THROW(ParseAttacks(list), std::invalid_argument) << "'" << list << "'";
  }
  try {
    ParseAttacks("idle, bogus ,flood");
    FAIL() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("'bogus'"), std::string::npos) << e.what();
  }
}

TEST(ParseFloodPacket, WalkOrPing) {
  EXPECT_EQ(ParseFloodPacket("walk"), FloodPacket::kWalk);
  EXPECT_EQ(ParseFloodPacket("ping"), FloodPacket::kPing);
  EXPECT_THROW(ParseFloodPacket("speech"), std::invalid_argument);
}

AbuseOptions To(uint16_t port, std::set<Attack> attacks) {
  AbuseOptions options;
  options.port = port;
  options.attacks = std::move(attacks);
  options.answer_timeout = 1s;
  return options;
}

// The attacks of `options` for `how_long`, and what they saw.
AbuseReport AttackFor(const AbuseOptions& options, std::chrono::milliseconds how_long) {
  AbuseRun run(options);
  run.Start();
  std::this_thread::sleep_for(how_long);
  return run.Stop();
}

TEST(AbuseRun, RefusesOptionsThatCannotRun) {
  EXPECT_THROW(AbuseRun(To(1, {})), std::invalid_argument) << "no attack";
  AbuseOptions remote = To(1, {Attack::kIdle});
  remote.host = "10.1.2.3";
  EXPECT_THROW(AbuseRun{remote}, std::invalid_argument) << "not loopback";
  AbuseOptions from_elsewhere = To(1, {Attack::kIdle});
  from_elsewhere.from = "192.168.1.1";
  EXPECT_THROW(AbuseRun{from_elsewhere}, std::invalid_argument);
  EXPECT_THROW(AbuseRun(To(1, {Attack::kWrongLogins})), std::invalid_argument) << "no account to aim at";
  AbuseOptions no_rate = To(1, {Attack::kGarbage});
  no_rate.garbage_per_second = 0;
  EXPECT_THROW(AbuseRun{no_rate}, std::invalid_argument);
}

// Everything one stand-in server saw, from its connection threads.
struct Seen {
  std::mutex mutex;
  std::vector<std::string> peers;
  std::vector<size_t> bytes;  // per ended connection
  std::vector<std::vector<uint8_t>> packets;

  void Peer(int fd) {
    std::lock_guard lock(mutex);
    peers.push_back(PeerAddress(fd));
  }
};

TEST(AbuseRun, WrongLoginsReadTheAnswerOnANewConnectionEachFromTheAttackAddress) {
  Seen seen;
  std::atomic<int> logins{0};
  std::mutex passwords_mutex;
  std::set<std::string> passwords;
  LoopbackServer game([&](int fd) {
    seen.Peer(fd);
    std::vector<uint8_t> packet;
    if (!ReadClientPacket(fd, packet)) return;
    logins++;
    {
      std::lock_guard lock(passwords_mutex);
      passwords.insert(testclient::ReadText(packet, 558, 30));
    }
    // ID 7 exists; no other ID does.
    const bool exists = testclient::ReadU32(packet, 4) == 7;
    WriteAll(fd, testclient::LoginRefusal(exists ? 0 : 1));
    std::array<uint8_t, 1> more{};
    ReadExactly(fd, more);  // until the attacker closes
  });
  for (uint32_t id : {7u, 8u}) {
    SCOPED_TRACE("ID " + std::to_string(id));
    AbuseOptions options = To(game.port(), {Attack::kWrongLogins});
    options.wrong_logins_per_second = 40;
    options.wrong_login_id = id;
    AbuseReport report = AttackFor(options, 600ms);
    ASSERT_EQ(report.attacks.size(), 1u);
    const AttackReport& r = report.attacks[0].second;
    EXPECT_GT(r.attempts, 5u);
    const uint64_t answered = id == 7 ? r.refused_wrong_password : r.refused_no_player;
    EXPECT_GT(answered, 5u);
    EXPECT_EQ(r.refused_wrong_password + r.refused_no_player, answered) << "only the one kind of answer";
    EXPECT_EQ(r.confirmed, 0u);
    // Every attempt is accounted for once: answered, unanswered, or still
    // under way at the stop.
    EXPECT_EQ(answered + r.unanswered + r.connect_failed + r.connect_timed_out + r.open_at_end, r.attempts);
  }
  game.Stop();
  EXPECT_EQ(passwords, std::set<std::string>{AbuseOptions{}.wrong_password});
  std::lock_guard lock(seen.mutex);
  EXPECT_EQ(seen.peers.size(), static_cast<size_t>(logins.load())) << "one login per connection";
  // The wrong logins come from the third attack address: the idle attack's
  // (127.0.0.2) and garbage's come first.
  for (const std::string& peer : seen.peers) EXPECT_EQ(peer, "127.0.0.4");
}

TEST(AbuseRun, IdleConnectionsAreHeldAndReopenedWhenTheServerClosesThem) {
  struct Case {
    bool server_closes;
  };
  for (Case c : {Case{false}, Case{true}}) {
    SCOPED_TRACE(c.server_closes ? "server closes" : "server holds");
    std::atomic<int> accepted{0};
    LoopbackServer server([&](int fd) {
      accepted++;
      if (c.server_closes) return;
      std::array<uint8_t, 1> byte{};
      EXPECT_FALSE(ReadExactly(fd, byte)) << "an idle connection sent a byte";
    });
    AbuseOptions options = To(server.port(), {Attack::kIdle});
    options.idle_count = 20;
    options.idle_per_second = 400;
    AbuseReport report = AttackFor(options, 500ms);
    server.Stop();
    const AttackReport& r = report.attacks.at(0).second;
    EXPECT_EQ(r.bytes_sent, 0u);
    EXPECT_LE(r.held_most, 20u) << "never more than asked for";
    if (c.server_closes) {
      EXPECT_GT(r.closed_by_server, 20u);
      EXPECT_GT(r.attempts, 20u) << "the closed ones are opened again";
    } else {
      EXPECT_EQ(r.held_at_end, 20u);
      EXPECT_EQ(r.attempts, 20u);
      EXPECT_EQ(r.closed_by_server, 0u);
      EXPECT_EQ(accepted.load(), 20);
    }
  }
}

TEST(AbuseRun, NoServerCountsFailedConnectsAndStops) {
  uint16_t port;
  {
    LoopbackServer gone(EchoConnection);
    port = gone.port();
  }
  AbuseOptions options = To(port, {Attack::kIdle, Attack::kGarbage, Attack::kFlood});
  options.idle_count = 10;
  options.garbage_per_second = 50;
  options.flood_connections = 2;
  AbuseReport report = AttackFor(options, 300ms);
  ASSERT_EQ(report.attacks.size(), 3u);
  for (const auto& [attack, r] : report.attacks) {
    SCOPED_TRACE(std::string(AttackName(attack)));
    EXPECT_GT(r.connect_failed, 0u);
    EXPECT_EQ(r.connected, 0u);
    EXPECT_NE(r.first_error.find("connect"), std::string::npos) << r.first_error;
  }
}

TEST(AbuseRun, GarbageSendsSomeBytesThenCloses) {
  Seen seen;
  LoopbackServer server([&](int fd) {
    size_t total = 0;
    std::array<uint8_t, 256> chunk{};
    while (true) {
      ssize_t n = recv(fd, chunk.data(), chunk.size(), 0);
      if (n <= 0) break;
      total += static_cast<size_t>(n);
    }
    std::lock_guard lock(seen.mutex);
    seen.bytes.push_back(total);
  });
  AbuseOptions options = To(server.port(), {Attack::kGarbage});
  options.garbage_per_second = 100;
  options.garbage_bytes = 64;
  AbuseReport report = AttackFor(options, 500ms);
  server.Stop();
  const AttackReport& r = report.attacks.at(0).second;
  EXPECT_GT(r.packets_sent, 10u);
  std::lock_guard lock(seen.mutex);
  size_t total = 0;
  size_t whole = 0;
  for (size_t n : seen.bytes) {
    EXPECT_LE(n, 64u);
    total += n;
    whole += n > 0 ? 1 : 0;
  }
  // Every burst counted as sent arrived. The stop may cut a few more whose
  // completion it did not wait for (they arrive, uncounted).
  EXPECT_GE(whole, r.packets_sent);
  EXPECT_LE(whole, r.packets_sent + 3);
  EXPECT_GE(total, r.bytes_sent);
  EXPECT_LE(total, r.bytes_sent + 3 * 64);
}

// A game stand-in for the flood: the login of ID 5 is confirmed, every walk
// is accepted and kept, other packets are kept too.
TEST(AbuseRun, FloodTurnsWithoutSteppingFarFasterThanAClient) {
  Seen seen;
  LoopbackServer game([&](int fd) {
    std::vector<uint8_t> packet;
    while (ReadClientPacket(fd, packet)) {
      if (packet[1] == testclient::kLoginType) {
        std::vector<uint8_t> confirm(26, 0);
        confirm[0] = 0xFE;
        confirm[1] = testclient::kLoginConfirmType;
        confirm[3] = 26;
        testclient::WriteU32(confirm, 4, testclient::ReadU32(packet, 4));
        if (!WriteAll(fd, confirm)) return;
      } else if (packet[1] == testclient::kWalkType) {
        const uint8_t accept[] = {0xFE, 0x40, 0x00, 0x05, packet[5]};
        if (!WriteAll(fd, accept)) return;
      }
      std::lock_guard lock(seen.mutex);
      seen.packets.push_back(packet);
    }
  });
  for (FloodPacket kind : {FloodPacket::kWalk, FloodPacket::kPing}) {
    SCOPED_TRACE(kind == FloodPacket::kWalk ? "walk" : "ping");
    {
      std::lock_guard lock(seen.mutex);
      seen.packets.clear();
    }
    AbuseOptions options = To(game.port(), {Attack::kFlood});
    options.flood_connections = 1;
    options.flood_per_second = 2000;
    options.flood_packet = kind;
    if (kind == FloodPacket::kWalk) options.flood_accounts = {{5, 1, BotName(1), BotPassword(5), {}}};
    AbuseReport report = AttackFor(options, 500ms);
    const AttackReport& r = report.attacks.at(0).second;
    // Far above a client's few requests a second, whatever the machine.
    EXPECT_GT(r.packets_sent, 100u);
    std::this_thread::sleep_for(100ms);  // the stand-in reads the last ones
    std::lock_guard lock(seen.mutex);
    ASSERT_FALSE(seen.packets.empty());
    size_t first = 0;
    if (kind == FloodPacket::kWalk) {
      EXPECT_EQ(r.flood_logins, 1u);
      ASSERT_EQ(seen.packets[0][1], testclient::kLoginType) << "the login comes first";
      EXPECT_EQ(testclient::ReadText(seen.packets[0], 558, 30), BotPassword(5));
      first = 1;
      EXPECT_GT(r.packets_received, 100u) << "the accepts were read";
    } else {
      EXPECT_EQ(r.flood_logins, 0u);
      EXPECT_EQ(r.packets_received, 0u);
    }
    EXPECT_LE(seen.packets.size() - first, r.packets_sent);
    for (size_t k = first; k < seen.packets.size(); ++k) {
      const auto& p = seen.packets[k];
      if (kind == FloodPacket::kPing) {
        // One type throughout, none the server answers or acts on.
        ASSERT_EQ(p[1], seen.packets[first][1]);
        ASSERT_NE(p[1], testclient::kWalkType);
        ASSERT_NE(p[1], testclient::kLoginType);
        continue;
      }
      ASSERT_EQ(p[1], testclient::kWalkType);
      // East and west in turn: each request turns, none steps.
      if (k > first) {
        ASSERT_NE(p[4], seen.packets[k - 1][4]) << "packet " << k;
      }
      ASSERT_TRUE(p[4] == 2 || p[4] == 6) << int(p[4]);
      ASSERT_EQ(p[5], static_cast<uint8_t>(k - first)) << "sequence numbers count up";
    }
  }
}

}  // namespace
}  // namespace veyrune::bots
