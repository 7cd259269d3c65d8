// The churn soak: bots that log out and in again over and over, the
// retries of logins refused while the account is still online, and the
// report per interval.

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <mutex>
#include <vector>

#include "churn.h"
#include "fleet.h"
#include "login_answers.h"
#include "loopback_server.h"
#include "testclient.h"

namespace veyrune::bots {
namespace {

using namespace std::chrono_literals;

FleetProgress Counts(double seconds, uint64_t ok, uint64_t refused, uint64_t failed, uint64_t retries,
                     uint64_t disconnects, uint64_t logouts) {
  FleetProgress p;
  p.seconds = seconds;
  p.logins_ok = ok;
  p.logins_refused = refused;
  p.logins_failed = failed;
  p.login_retries = retries;
  p.disconnects = disconnects;
  p.logouts = logouts;
  return p;
}

TEST(ChurnReport, AnIntervalIsTheDifferenceOfTwoSamples) {
  ProcessStats server{12.5, 9, 64u * 1024 * 1024, 520};
  ChurnSample before{Counts(60, 500, 1, 2, 3, 4, 480), std::nullopt};
  ChurnSample after{Counts(120, 1310, 2, 2, 10, 4, 1290), server};
  ChurnInterval interval = Between(before, after);
  EXPECT_EQ(interval.from_seconds, 60);
  EXPECT_EQ(interval.to_seconds, 120);
  EXPECT_EQ(interval.logins, 810u);
  EXPECT_EQ(interval.failures, 1u) << "refused and failed together";
  EXPECT_EQ(interval.retries, 7u);
  EXPECT_EQ(interval.disconnects, 0u);
  EXPECT_EQ(interval.logouts, 810u);
  ASSERT_TRUE(interval.server);
  EXPECT_EQ(interval.server->open_files, 520u);

  EXPECT_EQ(FormatInterval(interval),
            "  1:00-2:00  810 logins (13.5/s), 1 failed, 7 retried, 0 disconnects, 810 logouts"
            " | server 9 threads, 64.0 MiB resident, 520 open files");
  interval.server.reset();
  interval.from_seconds = 3599.6;  // rounded to the second
  interval.to_seconds = 3659.6;
  EXPECT_EQ(FormatInterval(interval), "  60:00-61:00  810 logins (13.5/s), 1 failed, 7 retried, 0 disconnects, 810 logouts");
  EXPECT_EQ(FormatStart(before),
            "  0:00       start: 500 logins, 3 failed, 3 retried before the walking | server not read");
}

TEST(ChurnReport, EveryLoginSucceededOnlyWithoutRefusalsOrFailures) {
  struct Case {
    uint64_t ok, refused, failed, retries;
    bool expected;
  };
  const Case cases[] = {
      {100, 0, 0, 0, true},
      {100, 0, 0, 5, true},  // retried, then logged in
      {100, 1, 0, 0, false},
      {100, 0, 1, 0, false},
      {0, 0, 0, 0, false},  // nothing logged in at all
  };
  for (const Case& c : cases) {
    FleetReport report;
    report.logins_ok = c.ok;
    report.logins_refused = c.refused;
    report.logins_failed = c.failed;
    report.login_retries = c.retries;
    EXPECT_EQ(EveryLoginSucceeded(report), c.expected) << c.ok << " " << c.refused << " " << c.failed;
  }
}

// Game stand-in: refuses the first login of each account with code 0 (as
// for an account still online), confirms every later one, answers every
// walk, and ends a connection after `walks_per_connection` walks (0: never).
class ChurnServer {
 public:
  explicit ChurnServer(int walks_per_connection)
      : walks_per_connection_(walks_per_connection), server_([this](int fd) { Serve(fd); }) {}

  uint16_t port() const { return server_.port(); }
  void Stop() { server_.Stop(); }
  std::map<uint32_t, int> Logins() {
    std::lock_guard lock(mutex_);
    return logins_;
  }

 private:
  void Serve(int fd) {
    std::array<uint8_t, 10099> login{};
    if (!ReadExactly(fd, login)) return;
    const uint32_t id = testclient::ReadU32(login, 4);
    bool first;
    {
      std::lock_guard lock(mutex_);
      first = logins_[id]++ == 0;
    }
    if (first) {
      WriteAll(fd, testclient::LoginRefusal(0));
      return;
    }
    if (!WriteAll(fd, testclient::LoginConfirmFor(id))) return;
    for (int walks = 1;; ++walks) {
      std::array<uint8_t, 6> walk{};
      if (!ReadExactly(fd, walk)) return;
      if (walks_per_connection_ > 0 && walks > walks_per_connection_) return;
      const uint8_t accept[] = {0xFE, 0x40, 0x00, 0x05, walk[5]};
      if (!WriteAll(fd, accept)) return;
    }
  }

  int walks_per_connection_;
  std::mutex mutex_;
  std::map<uint32_t, int> logins_;
  LoopbackServer server_;
};

FleetOptions Churning(uint16_t port, uint32_t bots) {
  FleetOptions options;
  options.port = port;
  for (uint32_t k = 1; k <= bots; ++k) options.accounts.push_back({100 + k, k, BotName(k), BotPassword(100 + k), {}});
  options.rate = 20;
  options.duration = 1500ms;
  options.lost_after = 2s;
  options.login_timeout = 5s;
  options.churn_session = 300ms;
  options.churn_pause = 50ms;
  options.retry_refused_for = 5s;
  return options;
}

TEST(Churn, BotsLogOutAndInAgainUntilTheEnd) {
  ChurnServer server(0);
  FleetOptions options = Churning(server.port(), 3);
  options.progress_every = 500ms;
  std::vector<FleetProgress> progress;
  options.on_progress = [&](const FleetProgress& p) { progress.push_back(p); };
  FleetReport report = RunFleet(options);
  server.Stop();

  EXPECT_EQ(report.login_retries, 3u) << "each account's first refusal was tried again";
  EXPECT_EQ(report.logins_refused, 0u);
  EXPECT_EQ(report.logins_failed, 0u);
  EXPECT_TRUE(EveryLoginSucceeded(report));
  EXPECT_EQ(report.disconnects, 0u);
  EXPECT_EQ(report.lost, 0u);
  EXPECT_EQ(report.accepted, report.walks_sent) << "a bot logs out only once its requests are answered";
  // Sessions of 300 ms in 1.5 s: every bot logged out and in several times.
  EXPECT_GE(report.logouts, 6u);
  EXPECT_GE(report.logins_ok, report.logouts) << "every logout follows a login";
  EXPECT_LE(report.logins_ok, report.logouts + 3) << "at most one open session per bot at the end";
  uint64_t connections = 0;
  for (const auto& [id, logins] : server.Logins()) {
    EXPECT_GE(logins, 3) << "ID " << id;
    connections += static_cast<uint64_t>(logins);
  }
  EXPECT_EQ(connections, report.logins_ok + report.login_retries) << "one login per connection";

  // At the start, at 0.5 s and 1 s, and at the end; the counts only grow
  // and the last are the totals.
  ASSERT_EQ(progress.size(), 4u);
  EXPECT_EQ(progress.front().logins_ok, 3u) << "the first logins come before the walking";
  for (size_t k = 1; k < progress.size(); ++k) {
    EXPECT_GT(progress[k].seconds, progress[k - 1].seconds);
    EXPECT_GE(progress[k].logins_ok, progress[k - 1].logins_ok);
    EXPECT_GE(progress[k].logouts, progress[k - 1].logouts);
  }
  EXPECT_EQ(progress.back().logins_ok, report.logins_ok);
  EXPECT_EQ(progress.back().logouts, report.logouts);
  EXPECT_EQ(progress.back().login_retries, report.login_retries);
}

TEST(Churn, ADisconnectedBotComesBack) {
  ChurnServer server(3);  // every connection ends at its fourth walk
  FleetOptions options = Churning(server.port(), 2);
  options.churn_session = 10s;  // no bot gets to log out by itself
  FleetReport report = RunFleet(options);
  server.Stop();
  EXPECT_GE(report.disconnects, 4u);
  EXPECT_GE(report.logins_ok, report.disconnects) << "a new login after each disconnect";
  EXPECT_EQ(report.logouts, 0u);
  EXPECT_TRUE(EveryLoginSucceeded(report));
}

TEST(Churn, WithoutRetriesARefusalIsFinalOutsideChurn) {
  struct Case {
    std::chrono::milliseconds retry_for;
    uint64_t ok, refused, retries;
  };
  for (const Case& c : {Case{0ms, 0, 2, 0}, Case{5s, 2, 0, 2}}) {
    SCOPED_TRACE("retry for " + std::to_string(c.retry_for.count()) + " ms");
    ChurnServer server(0);
    FleetOptions options = Churning(server.port(), 2);
    options.churn_session = 0ms;
    options.duration = 300ms;
    options.retry_refused_for = c.retry_for;
    FleetReport report = RunFleet(options);
    server.Stop();
    EXPECT_EQ(report.logins_ok, c.ok);
    EXPECT_EQ(report.logins_refused, c.refused);
    EXPECT_EQ(report.login_retries, c.retries);
    EXPECT_EQ(report.logouts, 0u);
    EXPECT_EQ(report.disconnects, 0u);
  }
}

}  // namespace
}  // namespace veyrune::bots
