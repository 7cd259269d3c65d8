// The login storm against a stand-in game server whose checks take a while:
// the storm comes from its own addresses while the walkers walk, its logins
// are timed against the limit, and the walkers' round trips are split at
// the storm.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "login_answers.h"
#include "loopback_server.h"
#include "stand_in_server.h"
#include "storm.h"
#include "testclient.h"

namespace veyrune::bots {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kFirstWalker = 1001;
constexpr uint32_t kFirstStormBot = 2001;

std::vector<BotAccount> Accounts(uint32_t count, uint32_t first_id) {
  std::vector<BotAccount> accounts;
  for (uint32_t k = 0; k < count; ++k) accounts.push_back({first_id + k, k, BotName(k + 1), BotPassword(first_id + k), {}});
  return accounts;
}

// The stand-in: it answers a storm bot's login after `check` (its password
// check, as the server's hashing pool would take), refuses the one
// `refused`, and accepts every walk; it notes the address of each login.
struct StandIn {
  std::chrono::milliseconds check{0};
  uint32_t refused = 0;
  std::mutex mutex;
  std::map<uint32_t, std::string> from;  // player ID -> address

  void Serve(int fd) {
    std::vector<uint8_t> packet;
    if (!ReadClientPacket(fd, packet) || packet[1] != testclient::kLoginType) return;
    const uint32_t id = testclient::ReadU32(packet, 4);
    {
      std::lock_guard lock(mutex);
      from[id] = PeerAddress(fd);
    }
    if (id >= kFirstStormBot) std::this_thread::sleep_for(check);
    if (id == refused) {
      WriteAll(fd, testclient::LoginRefusal(0));
      return;
    }
    if (!WriteAll(fd, testclient::LoginConfirmFor(id))) return;
    while (ReadClientPacket(fd, packet)) {
      if (packet[1] != testclient::kWalkType) continue;
      const uint8_t accept[] = {0xFE, 0x40, 0x00, 0x05, packet[5]};
      if (!WriteAll(fd, accept)) return;
    }
  }

  std::set<std::string> AddressesOf(uint32_t first_id, uint32_t count) {
    std::lock_guard lock(mutex);
    std::set<std::string> addresses;
    for (uint32_t id = first_id; id < first_id + count; ++id) {
      if (auto it = from.find(id); it != from.end()) addresses.insert(it->second);
    }
    return addresses;
  }
};

StormOptions Storm(uint16_t port, std::chrono::milliseconds walk) {
  StormOptions options;
  options.walkers.port = port;
  options.walkers.accounts = Accounts(4, kFirstWalker);
  options.walkers.rate = 40;
  options.walkers.duration = walk;
  options.walkers.lost_after = 2s;
  options.walkers.source_addresses = 2;
  options.storm = options.walkers;
  options.storm.accounts = Accounts(6, kFirstStormBot);
  options.storm.duration = 200ms;
  options.storm.source_addresses = 3;
  options.storm.first_source_address = 2;
  options.after = 300ms;
  options.login_limit = 10s;
  return options;
}

TEST(Storm, LogsInFromItsOwnAddressesWhileTheWalkersWalkAndIsTimedAgainstTheLimit) {
  StandIn stand_in;
  stand_in.check = 300ms;
  LoopbackServer game([&](int fd) { stand_in.Serve(fd); });
  StormReport report = RunStorm(Storm(game.port(), 3s));

  EXPECT_EQ(report.storm.logins_ok, 6u);
  EXPECT_TRUE(report.AllInWithin(10s));
  EXPECT_FALSE(report.AllInWithin(100ms)) << "each storm login waited for its check";
  EXPECT_GE(report.storm_seconds, 0.3);
  EXPECT_EQ(stand_in.AddressesOf(kFirstWalker, 4), (std::set<std::string>{"127.1.0.1", "127.1.0.2"}));
  EXPECT_EQ(stand_in.AddressesOf(kFirstStormBot, 6), (std::set<std::string>{"127.1.0.3", "127.1.0.4", "127.1.0.5"}));
  // The walk split at the storm: some before, some while its logins waited.
  EXPECT_GT(report.walk_before.count, 0u);
  EXPECT_GT(report.walk_during.count, 0u);
  EXPECT_LT(report.walk_before.count + report.walk_during.count, report.walkers.walk.count);
  EXPECT_TRUE(report.walk_outlasted_storm);
  EXPECT_EQ(report.walkers.lost, 0u);
}

TEST(Storm, ARefusalOrAWalkThatEndsTooSoonIsNoCleanStorm) {
  struct Case {
    const char* what;
    uint32_t refused;
    std::chrono::milliseconds check;
    std::chrono::milliseconds walk;
    bool all_in;
    bool outlasted;
  };
  const Case cases[] = {
      {"a storm login refused", kFirstStormBot + 2, 0ms, 2s, false, true},
      {"the walk ends while the storm's logins wait", 0, 1500ms, 500ms, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StandIn stand_in;
    stand_in.check = c.check;
    stand_in.refused = c.refused;
    LoopbackServer game([&](int fd) { stand_in.Serve(fd); });
    StormReport report = RunStorm(Storm(game.port(), c.walk));
    EXPECT_EQ(report.AllInWithin(10s), c.all_in);
    EXPECT_EQ(report.walk_outlasted_storm, c.outlasted);
    game.Stop();
  }
}

TEST(Storm, RefusesOptionsThatCannotRun) {
  StormOptions no_walkers = Storm(1, 1s);
  no_walkers.walkers.accounts.clear();
  EXPECT_THROW(RunStorm(no_walkers), std::invalid_argument);
  StormOptions no_storm = Storm(1, 1s);
  no_storm.storm.accounts.clear();
  EXPECT_THROW(RunStorm(no_storm), std::invalid_argument);
  FleetOptions beyond;
  beyond.accounts = Accounts(1, 1);
  beyond.source_addresses = 10;
  beyond.first_source_address = 255 * 250 - 5;
  EXPECT_THROW(RunFleet(beyond), std::invalid_argument) << "addresses past 127.1.254.250";
}

}  // namespace
}  // namespace veyrune::bots
