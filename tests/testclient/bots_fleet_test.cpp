// The fleet against stand-in servers: an echo server, and a game server that
// answers logins and walks in ways the test chooses.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <vector>

#include "fleet.h"
#include "login_answers.h"
#include "loopback_server.h"
#include "testclient.h"

namespace veyrune::bots {
namespace {

using namespace std::chrono_literals;

std::vector<BotAccount> Accounts(uint32_t count, uint32_t first_id) {
  std::vector<BotAccount> accounts;
  for (uint32_t k = 1; k <= count; ++k) {
    uint32_t id = first_id + k - 1;
    accounts.push_back({id, k, BotName(k), BotPassword(id), {}});
  }
  return accounts;
}

FleetOptions Quick(uint16_t port, std::vector<BotAccount> accounts) {
  FleetOptions options;
  options.port = port;
  options.accounts = std::move(accounts);
  options.rate = 40;
  options.duration = 500ms;
  options.lost_after = 300ms;
  options.login_timeout = 2s;
  return options;
}

TEST(Fleet, EchoAnswersEveryRequestAndEveryAnswerHasItsTime) {
  LoopbackServer echo(EchoConnection);
  for (unsigned threads : {1u, 2u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    FleetOptions options = Quick(echo.port(), Accounts(6, 0));
    options.mode = FleetMode::kEcho;
    options.threads = threads;
    // Nothing may count as lost, even on a machine busy with other work; the
    // run still ends as soon as the last echo is in.
    options.lost_after = 10s;
    options.speak_every = 100ms;
    FleetReport report = RunFleet(options);
    EXPECT_EQ(report.bots, 6u);
    EXPECT_EQ(report.logins_ok, 6u);
    EXPECT_GT(report.walks_sent, 0u);
    EXPECT_EQ(report.accepted, report.walks_sent);
    EXPECT_EQ(report.walk.count, report.walks_sent);
    EXPECT_EQ(report.refused + report.lost + report.late + report.held_back + report.disconnects, 0u);
    EXPECT_GT(report.speeches, 0u);
    EXPECT_EQ(report.packets_in, report.walks_sent + report.speeches) << "every packet came back whole";
    EXPECT_LE(report.walk.p50_ms, report.walk.p99_ms);
    EXPECT_LE(report.walk.p99_ms, report.walk.max_ms);
  }
}

// Game server stand-in. Logins: the password must be the bot's; bot 3's
// connection is closed after its fourth walk. Walks: sequence numbers that
// leave 0 on division by 3 are accepted, 1 refused, 2 never answered.
void ServeGame(int fd) {
  std::array<uint8_t, 10099> login{};
  if (!ReadExactly(fd, login)) return;
  uint32_t id = testclient::ReadU32(login, 4);
  if (testclient::ReadText(login, 558, 30) != BotPassword(id)) {
    WriteAll(fd, testclient::LoginRefusal(0));
    return;
  }
  if (!WriteAll(fd, testclient::LoginConfirmFor(id))) return;
  int walks = 0;
  while (true) {
    std::array<uint8_t, 6> walk{};
    if (!ReadExactly(fd, std::span(walk).first(4))) return;
    size_t length = testclient::ReadU16(walk, 2);
    if (walk[1] != testclient::kWalkType) {  // a speech line: skip its body
      std::vector<uint8_t> rest(length - 4);
      if (!ReadExactly(fd, rest)) return;
      continue;
    }
    if (!ReadExactly(fd, std::span(walk).subspan(4))) return;
    if (id == 1003 && ++walks > 4) return;
    uint8_t sequence = walk[5];
    if (sequence % 3 == 0) {
      const uint8_t accept[] = {0xFE, 0x40, 0x00, 0x05, sequence};
      if (!WriteAll(fd, accept)) return;
    } else if (sequence % 3 == 1) {
      const uint8_t refuse[] = {0xFE, 0x3F, 0x00, 0x0B, sequence, 0x02, 0x2A, 0x02, 0x40, 0x00, 0x00};
      if (!WriteAll(fd, refuse)) return;
    }
  }
}

TEST(Fleet, CountsRefusedLostAndDisconnectedAgainstAGameServer) {
  LoopbackServer game(ServeGame);
  std::vector<BotAccount> accounts = Accounts(5, 1001);
  accounts[4].password = "not-its-password";
  FleetOptions options = Quick(game.port(), accounts);
  options.logins_per_second = 50;
  // Every third request is never answered, so the run waits this long at its
  // end; long enough that an answer held up by a busy machine is not lost.
  options.lost_after = 1500ms;
  FleetReport report = RunFleet(options);

  EXPECT_EQ(report.logins_ok, 4u);
  EXPECT_EQ(report.logins_refused, 1u);
  EXPECT_EQ(report.logins_failed, 0u);
  EXPECT_EQ(report.login.count, 4u);
  EXPECT_GT(report.login_seconds, 0.0);
  EXPECT_EQ(report.disconnects, 1u);
  EXPECT_NE(report.first_error.find("refused with code 0"), std::string::npos) << report.first_error;

  // Every request is answered, refused or lost; each bot's numbers run
  // 0, 1, 2, 0, ... so the three kinds differ by at most one per bot.
  EXPECT_EQ(report.accepted + report.refused + report.lost, report.walks_sent);
  EXPECT_EQ(report.walk.count, report.accepted + report.refused);
  EXPECT_GT(report.refused, 0u);
  EXPECT_GT(report.lost, 0u);
  auto close = [](uint64_t a, uint64_t b, uint64_t slack) { return (a > b ? a - b : b - a) <= slack; };
  // Bot 3's walks after its fourth were never answered: up to its whole share on top.
  EXPECT_TRUE(close(report.accepted, report.refused, 4)) << report.accepted << " vs " << report.refused;
  EXPECT_EQ(report.late, 0u);
}

// Game server stand-in for item moves: every login gets the draw of the
// character at (100, 100) facing north and a backpack worn on layer 9; walks
// are all accepted (a request in the facing direction steps, any other
// turns), as the server keeps them. A drop on the ground is answered with the
// backpack's draw when it names the tile the server has the character on,
// and refused otherwise; a put-on is answered with the equip packet.
std::atomic<int> misplaced_drops{0};

std::vector<uint8_t> ServerPacket(uint8_t type, size_t length) {
  std::vector<uint8_t> bytes(length, 0);
  bytes[0] = 0xFE;
  bytes[1] = type;
  testclient::WriteU16(bytes, 2, static_cast<uint16_t>(length));
  return bytes;
}

void ServeItemMoves(int fd) {
  constexpr uint32_t kBackpack = 0x40000007;
  std::array<uint8_t, 10099> login{};
  if (!ReadExactly(fd, login)) return;
  const uint32_t id = testclient::ReadU32(login, 4);
  uint16_t x = 100, y = 100;
  uint8_t facing = 0;
  std::vector<uint8_t> confirm = ServerPacket(testclient::kLoginConfirmType, 26);
  testclient::WriteU32(confirm, 4, id);
  std::vector<uint8_t> self = ServerPacket(testclient::kDrawSelfType, 19);
  testclient::WriteU32(self, 4, id);
  testclient::WriteU16(self, 11, x);
  testclient::WriteU16(self, 13, y);
  std::vector<uint8_t> equip = ServerPacket(testclient::kEquipPacketType, 18);
  testclient::WriteU32(equip, 4, kBackpack);
  equip[11] = 9;
  testclient::WriteU32(equip, 12, id);
  if (!WriteAll(fd, confirm) || !WriteAll(fd, self) || !WriteAll(fd, equip)) return;
  constexpr int kDx[] = {0, 1, 1, 1, 0, -1, -1, -1};
  constexpr int kDy[] = {-1, -1, 0, 1, 1, 1, 0, -1};
  while (true) {
    std::array<uint8_t, 4> header{};
    if (!ReadExactly(fd, header)) return;
    std::vector<uint8_t> packet(header.begin(), header.end());
    packet.resize(testclient::ReadU16(header, 2));
    if (!ReadExactly(fd, std::span(packet).subspan(4))) return;
    if (packet[1] == testclient::kWalkType) {
      const uint8_t direction = packet[4] & 7;
      if (direction == facing) {
        x = static_cast<uint16_t>(x + kDx[direction]);
        y = static_cast<uint16_t>(y + kDy[direction]);
      }
      facing = direction;
      const uint8_t accept[] = {0xFE, 0x40, 0x00, 0x05, packet[5]};
      if (!WriteAll(fd, accept)) return;
    } else if (packet[1] == testclient::kDropType) {
      const bool here = testclient::ReadU16(packet, 8) == x && testclient::ReadU16(packet, 10) == y;
      if (!here) misplaced_drops++;
      std::vector<uint8_t> answer = ServerPacket(testclient::kDrawObjectType, 21);
      testclient::WriteU32(answer, 4, kBackpack);
      if (!here) answer = {0xFE, 0x45, 0x00, 0x04};
      if (!WriteAll(fd, answer)) return;
    } else if (packet[1] == testclient::kEquipType) {
      if (!WriteAll(fd, equip)) return;
    }
  }
}

TEST(Fleet, BotsDropTheirBackpackWhereTheyStandAndPutItOnAgain) {
  LoopbackServer game(ServeItemMoves);
  FleetOptions options = Quick(game.port(), Accounts(4, 2001));
  options.rate = 20;
  options.duration = 1500ms;
  options.drag_every = 100ms;
  options.lost_after = 2s;
  FleetReport report = RunFleet(options);

  EXPECT_EQ(report.logins_ok, 4u);
  EXPECT_GT(report.accepted, report.turns) << "the bots stepped as well as turned";
  EXPECT_GT(report.item_moves, 8u);
  EXPECT_EQ(misplaced_drops.load(), 0) << "the bots know the tile they stand on";
  EXPECT_EQ(report.item_refusals, 0u);
  EXPECT_EQ(report.item_moves_lost, 0u);
  EXPECT_EQ(report.without_item, 0u);
  // A move still under way when the walking ended may be unfinished.
  EXPECT_GE(report.item_moves_done + 4, report.item_moves);
  EXPECT_GE(report.drag.count, 2 * report.item_moves_done);
}

TEST(Fleet, LoginsWithoutAnswerFailAfterTheTimeout) {
  std::atomic<int> connections{0};
  LoopbackServer silent([&](int fd) {
    connections++;
    std::array<uint8_t, 10099> login{};
    ReadExactly(fd, login);
    std::array<uint8_t, 1> more{};
    ReadExactly(fd, more);  // until the bot gives up
  });
  FleetOptions options = Quick(silent.port(), Accounts(3, 1));
  options.login_timeout = 1s;  // the sweep looks every 100 ms
  FleetReport report = RunFleet(options);
  EXPECT_EQ(connections.load(), 3);
  EXPECT_EQ(report.logins_failed, 3u);
  EXPECT_EQ(report.logins_ok, 0u);
  EXPECT_EQ(report.walks_sent, 0u);
  EXPECT_NE(report.first_error.find("no login answer"), std::string::npos) << report.first_error;
}

TEST(Fleet, NoServerMeansFailedLoginsWithTheReason) {
  uint16_t port;
  {
    LoopbackServer gone(EchoConnection);
    port = gone.port();
  }
  FleetReport report = RunFleet(Quick(port, Accounts(2, 1)));
  EXPECT_EQ(report.logins_failed, 2u);
  EXPECT_NE(report.first_error.find("connect"), std::string::npos) << report.first_error;
}

TEST(Fleet, RefusesOptionsThatCannotRun) {
  EXPECT_THROW(RunFleet(FleetOptions{}), std::invalid_argument) << "no bots";
  FleetOptions zero_rate = Quick(1, Accounts(1, 1));
  zero_rate.rate = 0;
  EXPECT_THROW(RunFleet(zero_rate), std::invalid_argument);
  FleetOptions no_threads = Quick(1, Accounts(1, 1));
  no_threads.threads = 0;
  EXPECT_THROW(RunFleet(no_threads), std::invalid_argument);
}

}  // namespace
}  // namespace veyrune::bots
