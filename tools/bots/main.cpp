// veyrune-bots: load bots for the game port. See README.md.

#include <sys/resource.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fmt/core.h>
#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "abuse.h"
#include "accounts.h"
#include "churn.h"
#include "fleet.h"
#include "loopback_server.h"
#include "process_stats.h"
#include "storm.h"

namespace {

using namespace veyrune::bots;

// Each bot is a socket, and the echo floor doubles that: lift the soft limit
// on open files to the hard one so that a thousand bots fit.
void RaiseOpenFileLimit() {
  // Raising the soft limit up to the hard one needs no privilege. A failure is ignored: the run
  // goes on under the old limit, and sockets beyond it fail to open.
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// A summary without samples holds zeros, which would read as a perfect latency, so the count is
// tested first.
std::string Latency(const LatencySummary& s) {
  if (s.count == 0) return "no samples";
  return fmt::format("p50 {:.3f} ms, p99 {:.3f} ms, max {:.3f} ms ({} samples)", s.p50_ms, s.p99_ms, s.max_ms, s.count);
}

// Prints the figures that the echo run and the game run share; the caller adds the CPU line below
// them. Skipped ticks, item moves and the first error get a line just when there is something to
// tell.
void PrintWalks(const char* title, const FleetReport& r) {
  fmt::print("{}\n", title);
  fmt::print("  walk requests   {} sent ({} turns), {} accepted, {} refused, {} lost, {} late\n", r.walks_sent,
             r.turns, r.accepted, r.refused, r.lost, r.late);
  // Each skipped tick is a request missing from the asked rate, so a large count here means the
  // load was lighter than --rate says.
  if (r.held_back + r.missed_ticks > 0) {
    fmt::print("  not sent        {} ticks missed (the bots ran late), {} held back (256 unanswered)\n", r.missed_ticks,
               r.held_back);
  }
  fmt::print("  round trip      {}\n", Latency(r.walk));
  fmt::print("  speech lines    {}\n", r.speeches);
  // Bots without a backpack count too, so a run in which no move could start still shows why.
  if (r.item_moves + r.without_item > 0) {
    fmt::print("  item moves      {} started, {} done, {} refused, {} lost; {} bots wore no backpack\n", r.item_moves,
               r.item_moves_done, r.item_refusals, r.item_moves_lost, r.without_item);
    fmt::print("  item answers    {}\n", Latency(r.drag));
  }
  fmt::print("  disconnects     {}\n", r.disconnects);
  fmt::print("  received        {} packets, {} bytes\n", r.packets_in, r.bytes_in);
  if (!r.first_error.empty()) fmt::print("  first error     {}\n", r.first_error);
}

std::string Describe(const ProcessStats& s) { return DescribeProcess(s); }

void PrintGame(const FleetReport& game, const std::string& host, uint16_t port, double duration, int server_pid) {
  fmt::print("game server {}:{}\n", host, port);
  fmt::print("  logins          {} ok, {} refused, {} failed in {:.2f} s: {:.1f} logins per second\n", game.logins_ok,
             game.logins_refused, game.logins_failed, game.login_seconds, game.LoginsPerSecond());
  if (game.login_retries > 0) {
    fmt::print("  login retries   {} (refused while the account was still online)\n", game.login_retries);
  }
  fmt::print("  login time      {}\n", Latency(game.login));
  PrintWalks(fmt::format("walking, {:.1f} s:", duration).c_str(), game);
  fmt::print("  bots' CPU       {:.1f}% of one core while walking\n",
             game.walk_seconds > 0 ? 100.0 * game.cpu_seconds / game.walk_seconds : 0.0);
  if (game.server_cpu_seconds >= 0 && game.walk_seconds > 0) {
    fmt::print("  server CPU      {:.2f} cores while walking\n", game.server_cpu_seconds / game.walk_seconds);
  }
  if (auto server = ReadProcessStats(server_pid)) fmt::print("  server now      {}\n", Describe(*server));
  std::fflush(stdout);
}

bool Clean(const FleetReport& game) {
  return game.logins_failed == 0 && game.logins_refused == 0 && game.lost == 0 && game.disconnects == 0 &&
         game.item_moves_lost == 0;
}

std::string Ms(const LatencySummary& s, double ms) { return s.count == 0 ? "-" : fmt::format("{:.3f} ms", ms); }

// The honest crowd without and with the attacks, side by side.
void PrintComparison(const FleetReport& base, const FleetReport& hit, const std::string& honest_from) {
  auto row = [](const std::string& name, const std::string& a, const std::string& b) {
    fmt::print("  {:<34} {:>16} {:>16}\n", name, a, b);
  };
  fmt::print("honest crowd (from {}, the attacks' figures are not in it)\n", honest_from);
  row("", "baseline", "under attack");
  auto count = [](uint64_t n) { return std::to_string(n); };
  row("logins ok / refused / failed", fmt::format("{}/{}/{}", base.logins_ok, base.logins_refused, base.logins_failed),
      fmt::format("{}/{}/{}", hit.logins_ok, hit.logins_refused, hit.logins_failed));
  row("login retries (still online)", count(base.login_retries), count(hit.login_retries));
  row("login time p50", Ms(base.login, base.login.p50_ms), Ms(hit.login, hit.login.p50_ms));
  row("login time p99", Ms(base.login, base.login.p99_ms), Ms(hit.login, hit.login.p99_ms));
  row("walk requests sent", count(base.walks_sent), count(hit.walks_sent));
  row("walk p50", Ms(base.walk, base.walk.p50_ms), Ms(hit.walk, hit.walk.p50_ms));
  row("walk p99", Ms(base.walk, base.walk.p99_ms), Ms(hit.walk, hit.walk.p99_ms));
  row("walk max", Ms(base.walk, base.walk.max_ms), Ms(hit.walk, hit.walk.max_ms));
  row("lost requests", count(base.lost), count(hit.lost));
  row("late answers", count(base.late), count(hit.late));
  row("disconnects", count(base.disconnects), count(hit.disconnects));
  row("ticks missed (bots ran late)", count(base.missed_ticks), count(hit.missed_ticks));
  if (base.walk.p50_ms > 0 && base.walk.p99_ms > 0 && hit.walk.count > 0) {
    fmt::print("  under attack / baseline            p50 x{:.2f}, p99 x{:.2f}\n", hit.walk.p50_ms / base.walk.p50_ms,
               hit.walk.p99_ms / base.walk.p99_ms);
  }
}

void PrintAttacks(const AbuseReport& report, const std::string& from, const AbuseOptions& options) {
  fmt::print("attacks from {} and the next addresses, {:.1f} s (what the attacker saw):\n", from, report.seconds);
  for (const auto& [attack, r] : report.attacks) {
    const std::string name(AttackName(attack));
    fmt::print("  {:<13} {} tried, {} connected, {} connects failed, {} timed out, {} closed by the server\n", name,
               r.attempts, r.connected, r.connect_failed, r.connect_timed_out, r.closed_by_server);
    switch (attack) {
      case Attack::kIdle:
        fmt::print("  {:<13} {} held at the end, at most {} at once (asked for {})\n", "", r.held_at_end, r.held_most,
                   options.idle_count);
        break;
      case Attack::kGarbage:
        fmt::print("  {:<13} {} sent whole, {} bytes; {} under way at the stop\n", "", r.packets_sent, r.bytes_sent,
                   r.open_at_end);
        break;
      case Attack::kWrongLogins:
        fmt::print("  {:<13} answers: {} wrong password (code 0), {} no such player (code 1), {} TAKEN; {} unanswered "
                   "(closed, or nothing within {} s), {} waiting at the stop\n",
                   "", r.refused_wrong_password, r.refused_no_player, r.confirmed, r.unanswered,
                   options.answer_timeout.count() / 1000.0, r.open_at_end);
        break;
      case Attack::kFlood:
        fmt::print("  {:<13} {} {} packets sent ({:.0f}/s), {} packets back, {} logins, {} bytes held back (server not reading)\n",
                   "", r.packets_sent, options.flood_packet == FloodPacket::kWalk ? "walk" : "ping",
                   report.seconds > 0 ? static_cast<double>(r.packets_sent) / report.seconds : 0.0, r.packets_received,
                   r.flood_logins, r.held_back_bytes);
        break;
    }
    if (!r.first_error.empty()) fmt::print("  {:<13} first error: {}\n", "", r.first_error);
  }
  std::fflush(stdout);
}

// Connections that never send a byte, held open for the whole game run.
class IdleConnections {
 public:
  // Connects one socket after another with blocking calls, so the constructor returns when all are
  // open or one has failed; the io_context never has to run.
  IdleConnections(const std::string& host, uint16_t port, uint32_t count) {
    boost::asio::ip::tcp::endpoint server(boost::asio::ip::make_address(host), port);
    sockets_.reserve(count);
    for (uint32_t k = 0; k < count; ++k) {
      boost::asio::ip::tcp::socket socket(io_);
      boost::system::error_code error;
      socket.connect(server, error);
      // The first failure ends the loop and its text is kept. The sockets opened before it stay
      // held, so held() may be less than count.
      if (error) {
        failed_ = error.message();
        break;
      }
      sockets_.push_back(std::move(socket));
    }
  }
  size_t held() const { return sockets_.size(); }
  const std::string& failed() const { return failed_; }

 private:
  // Declared before the sockets so that it is destroyed after them: a socket still needs its
  // io_context while it closes.
  boost::asio::io_context io_;
  std::vector<boost::asio::ip::tcp::socket> sockets_;
  std::string failed_;
};

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Load bots for the game port: log in, walk and speak, and report round-trip times."};
  std::string host = "127.0.0.1";
  uint16_t port = 12346;
  uint32_t bots = 100;
  double rate = 4;
  double duration = 30;
  double speak_every = 0;
  double drag_every = 0;
  bool crowded = false;
  uint16_t area_radius = BotArea{}.radius;
  std::string prepare_home;
  std::string home;
  bool create = false;
  double logins_per_second = 0;
  unsigned threads = 1;
  double lost_after = 5;
  double login_timeout = 60;
  double echo_duration = 0;
  bool no_echo = false;
  bool echo_only = false;
  uint32_t seed = 1;
  uint32_t source_addresses = 0;
  int server_pid = 0;
  uint32_t idle = 0;
  std::string abuse_list;
  AbuseOptions abuse;
  std::string flood_packet = "walk";
  uint32_t abuse_account = 0;
  double abuse_ramp = -1;
  bool churn = false;
  uint32_t storm = 0;
  uint32_t storm_addresses = 100;
  double storm_after = 5;
  double storm_logins_per_second = 0;
  double storm_limit = 30;
  double storm_wrong_logins = 0;
  double churn_session = 5;
  double churn_pause = 0.5;
  double report_every = 60;

  app.add_option("--host", host, "game server address")->capture_default_str();
  app.add_option("--port", port, "game port")->capture_default_str();
  app.add_option("--bots", bots, "number of bots")->capture_default_str()->check(CLI::Range(1u, 100000u));
  app.add_option("--rate", rate, "walk requests per second and bot")->capture_default_str()->check(CLI::Range(0.01, 1000.0));
  app.add_option("--duration", duration, "seconds of walking")->capture_default_str()->check(CLI::Range(0.1, 86400.0));
  app.add_option("--speak-every", speak_every, "mean seconds between a bot's lines (0: silent)")
      ->capture_default_str()->check(CLI::Range(0.0, 86400.0));
  app.add_option("--drag-every", drag_every,
                 "mean seconds between a bot's item moves: its backpack dropped at its feet and put on again (0: none)")
      ->capture_default_str()->check(CLI::Range(0.0, 86400.0));
  app.add_flag("--crowded", crowded, "with --prepare-accounts: groups of 100 bots in 10 x 10 blocks");
  app.add_option("--area-radius", area_radius,
                 "with --prepare-accounts: bots stand within this many tiles of the start (1024 and more: the "
                 "whole map)")
      ->capture_default_str()->check(CLI::Range(1, 2048));
  app.add_option("--prepare-accounts", prepare_home,
                 "write --bots accounts into HOME/data/players.ini (server stopped), then exit");
  app.add_option("--home", home, "the shard folder whose bot accounts log in");
  app.add_flag("--create", create, "without --home: every bot creates a new character at the start tile");
  app.add_option("--logins-per-second", logins_per_second, "pace the logins (0: all at once)")
      ->capture_default_str()->check(CLI::Range(0.0, 100000.0));
  app.add_option("--threads", threads, "I/O threads of the bots")->capture_default_str()->check(CLI::Range(1u, 64u));
  app.add_option("--lost-after", lost_after, "seconds after which an unanswered walk counts as lost")
      ->capture_default_str()->check(CLI::Range(0.1, 600.0));
  app.add_option("--login-timeout", login_timeout, "seconds a login may take")->capture_default_str()->check(CLI::Range(1.0, 3600.0));
  app.add_option("--echo-duration", echo_duration, "seconds of the echo floor run (0: as --duration, at most 10)")
      ->capture_default_str()->check(CLI::Range(0.0, 86400.0));
  app.add_flag("--no-echo", no_echo, "skip the echo floor");
  app.add_flag("--echo-only", echo_only, "measure only the echo floor (no game server needed)");
  app.add_option("--source-addresses", source_addresses,
                 "connect the bots from this many loopback addresses, 127.1.0.1 and on (0: the system's choice)")
      ->capture_default_str()->check(CLI::Range(0u, 65000u));
  app.add_option("--seed", seed, "random seed of places, directions and phases")->capture_default_str();
  app.add_option("--server-pid", server_pid,
                 "the game server's process: its CPU time over the walk, its threads and memory")
      ->check(CLI::Range(1, 1 << 30));
  app.add_option("--idle", idle, "connections that never send a byte, held open while the bots run")
      ->capture_default_str()->check(CLI::Range(0u, 1000000u));
  app.add_option("--abuse", abuse_list,
                 "attacks run while the honest bots walk, after a baseline run without them: idle, garbage, "
                 "wrong-logins, flood, comma-separated, or all");
  app.add_option("--abuse-from", abuse.from,
                 "loopback address of the first attack (idle); garbage, wrong-logins and flood come from the next ones")->capture_default_str();
  app.add_option("--abuse-idle", abuse.idle_count, "idle: connections held that never send a byte")
      ->capture_default_str()->check(CLI::Range(1u, 1000000u));
  app.add_option("--abuse-idle-rate", abuse.idle_per_second, "idle: connections opened (and reopened) per second")
      ->capture_default_str()->check(CLI::Range(0.1, 100000.0));
  app.add_option("--abuse-garbage", abuse.garbage_per_second, "garbage: connections per second that send random bytes and close")
      ->capture_default_str()->check(CLI::Range(0.1, 100000.0));
  app.add_option("--abuse-garbage-bytes", abuse.garbage_bytes, "garbage: at most this many bytes each")
      ->capture_default_str()->check(CLI::Range(1u, 1u << 20));
  app.add_option("--abuse-wrong-logins", abuse.wrong_logins_per_second,
                 "wrong-logins: logins per second with a wrong password, each on a new connection")
      ->capture_default_str()->check(CLI::Range(0.1, 100000.0));
  app.add_option("--abuse-account", abuse_account,
                 "wrong-logins: the player ID attacked (default: the first bot account after the crowd and the flooders)")
      ->check(CLI::Range(1u, 0x0FFFFFFFu));
  app.add_option("--abuse-flood", abuse.flood_connections, "flood: connections that send packets far faster than a client")
      ->capture_default_str()->check(CLI::Range(1u, 10000u));
  app.add_option("--abuse-flood-rate", abuse.flood_per_second, "flood: packets per second and connection")
      ->capture_default_str()->check(CLI::Range(0.1, 1000000.0));
  app.add_option("--abuse-flood-packet", flood_packet,
                 "flood: walk (turns, logged in with a bot account after the crowd when there is one) or ping (a "
                 "packet type the server ignores)")
      ->capture_default_str()->check(CLI::IsMember({"walk", "ping"}));
  app.add_option("--abuse-ramp", abuse_ramp,
                 "seconds the attacks run before the honest bots log in again (default: the time to open the idle "
                 "connections, at most 10, at least 1)")
      ->check(CLI::Range(0.0, 600.0));
  app.add_flag("--churn", churn,
               "soak: for --duration, every bot walks for --churn-session, logs out and logs in again, over and over");
  app.add_option("--churn-session", churn_session, "churn: seconds a bot walks between its login and its logout")
      ->capture_default_str()->check(CLI::Range(0.1, 86400.0));
  app.add_option("--churn-pause", churn_pause, "churn: seconds between a logout (or a failure) and the next login")
      ->capture_default_str()->check(CLI::Range(0.0, 3600.0));
  app.add_option("--report-every", report_every, "churn: seconds between the report's lines")
      ->capture_default_str()->check(CLI::Range(1.0, 86400.0));
  app.add_option("--storm", storm,
                 "login storm: this many more bots (the accounts after the walkers') log in at once while the "
                 "--bots walk")
      ->capture_default_str()->check(CLI::Range(0u, 1000000u));
  app.add_option("--storm-addresses", storm_addresses,
                 "storm: loopback addresses its bots come from, after the walkers' (--source-addresses)")
      ->capture_default_str()->check(CLI::Range(1u, 60000u));
  app.add_option("--storm-after", storm_after, "storm: seconds into the walk it begins")
      ->capture_default_str()->check(CLI::Range(0.0, 3600.0));
  app.add_option("--storm-logins-per-second", storm_logins_per_second, "storm: pace of its logins (0: all at once)")
      ->capture_default_str()->check(CLI::Range(0.0, 1000000.0));
  app.add_option("--storm-limit", storm_limit,
                 "storm: seconds within which every login must be confirmed (the server's Login Time Limit)")
      ->capture_default_str()->check(CLI::Range(0.1, 86400.0));
  app.add_option("--storm-wrong-logins", storm_wrong_logins,
                 "storm: wrong-password logins per second beside it, from the wrong-logins attack's address (0: none)")
      ->capture_default_str()->check(CLI::Range(0.0, 100000.0));
  CLI11_PARSE(app, argc, argv);

  try {
    if (!prepare_home.empty()) {
      BotArea area;
      area.radius = area_radius;
      auto accounts = PrepareAccounts(prepare_home, bots, crowded, seed, area);
      fmt::print("Wrote {} bot accounts (IDs {} to {}{}) into {}\n", accounts.size(), accounts.front().id,
                 accounts.back().id, crowded ? ", crowds of 100" : "",
                 (std::filesystem::path(prepare_home) / "data" / "players.ini").string());
      return 0;
    }
    if (no_echo && echo_only) throw std::invalid_argument("--no-echo and --echo-only exclude each other");
    std::set<Attack> attacks;
    if (!abuse_list.empty()) attacks = ParseAttacks(abuse_list);
    if (!attacks.empty() && (churn || echo_only || idle > 0)) {
      throw std::invalid_argument("--abuse runs alone: not with --churn, --echo-only or --idle");
    }
    if (churn && (echo_only || idle > 0)) throw std::invalid_argument("--churn runs alone: not with --echo-only or --idle");
    if (storm > 0 && (churn || echo_only || idle > 0 || !attacks.empty())) {
      throw std::invalid_argument("--storm runs alone: not with --churn, --echo-only, --idle or --abuse");
    }
    if (storm > 0 && home.empty()) throw std::invalid_argument("--storm logs in with the accounts of --home");

    std::vector<BotAccount> accounts;
    // Bot accounts after the honest crowd: the flooders' logins, then the
    // account the wrong logins aim at.
    std::vector<BotAccount> spare;
    if (!echo_only) {
      if (!home.empty()) {
        accounts = ReadBotAccounts(home);
        if (accounts.size() < bots) {
          throw std::invalid_argument(fmt::format("{} holds {} bot accounts, --bots asks for {}: run --prepare-accounts first",
                                                  (std::filesystem::path(home) / "data" / "players.ini").string(),
                                                  accounts.size(), bots));
        }
        spare.assign(accounts.begin() + bots, accounts.end());
        accounts.resize(bots);
      } else if (create) {
        for (uint32_t k = 1; k <= bots; ++k) accounts.push_back({0, k, BotName(k), BotPassword(k), {}});
      } else {
        throw std::invalid_argument("no accounts: give --home HOME (after --prepare-accounts) or --create");
      }
    }
    RaiseOpenFileLimit();

    FleetOptions options;
    options.host = host;
    options.port = port;
    options.rate = rate;
    options.speak_every = std::chrono::milliseconds(static_cast<int64_t>(speak_every * 1000));
    options.drag_every = std::chrono::milliseconds(static_cast<int64_t>(drag_every * 1000));
    options.logins_per_second = logins_per_second;
    options.threads = threads;
    options.lost_after = std::chrono::milliseconds(static_cast<int64_t>(lost_after * 1000));
    options.login_timeout = std::chrono::milliseconds(static_cast<int64_t>(login_timeout * 1000));
    options.seed = seed;
    options.source_addresses = source_addresses;
    options.server_pid = server_pid;
    if (churn || !attacks.empty()) {
      // The same accounts log in again soon after their last connection
      // ended (the next session, or the run under attack): the server may
      // not have logged them out yet.
      options.retry_refused_for = std::min(options.login_timeout, std::chrono::milliseconds(30000));
      options.churn_pause = std::chrono::milliseconds(static_cast<int64_t>(churn_pause * 1000));
    }
    if (churn) {
      options.churn_session = std::chrono::milliseconds(static_cast<int64_t>(churn_session * 1000));
      options.progress_every = std::chrono::milliseconds(static_cast<int64_t>(report_every * 1000));
      options.accounts = std::move(accounts);
      options.duration = std::chrono::milliseconds(static_cast<int64_t>(duration * 1000));
      fmt::print("churn soak: {} bots for {:.0f} s, each walks {} s at {} requests per second, logs out, and logs in "
                 "again {} s later\n",
                 bots, duration, churn_session, rate, churn_pause);
      std::optional<ChurnSample> last;
      options.on_progress = [&](const FleetProgress& progress) {
        ChurnSample sample{progress, ReadProcessStats(server_pid)};
        if (!last) {
          fmt::print("{}\n", FormatStart(sample));
        } else if (sample.counts.seconds > last->counts.seconds) {
          fmt::print("{}\n", FormatInterval(Between(*last, sample)));
        }
        std::fflush(stdout);
        last = sample;
      };
      FleetReport game = RunFleet(options);
      fmt::print("churn totals\n");
      PrintGame(game, host, port, duration, server_pid);
      fmt::print("  sessions        {} logouts, {} logins, {} retries\n", game.logouts, game.logins_ok,
                 game.login_retries);
      const bool every = EveryLoginSucceeded(game);
      fmt::print("every login succeeded: {}\n", every ? "yes" : "no");
      return every && game.disconnects == 0 && game.lost == 0 ? 0 : 1;
    }

    if (storm > 0) {
      if (spare.size() < storm) {
        throw std::invalid_argument(fmt::format("{} holds {} bot accounts after the walkers, --storm asks for {}: "
                                                "prepare --bots + --storm accounts (and one more for the wrong logins)",
                                                (std::filesystem::path(home) / "data" / "players.ini").string(),
                                                spare.size(), storm));
      }
      StormOptions storm_options;
      storm_options.walkers = options;
      storm_options.walkers.accounts = std::move(accounts);
      storm_options.walkers.duration = std::chrono::milliseconds(static_cast<int64_t>(duration * 1000));
      storm_options.storm = options;
      storm_options.storm.accounts.assign(spare.begin(), spare.begin() + storm);
      storm_options.storm.source_addresses = storm_addresses;
      storm_options.storm.first_source_address = source_addresses;
      storm_options.storm.logins_per_second = storm_logins_per_second;
      // Once in, a storm bot walks a second to show it is in the game.
      storm_options.storm.duration = std::chrono::milliseconds(1000);
      storm_options.after = std::chrono::milliseconds(static_cast<int64_t>(storm_after * 1000));
      storm_options.login_limit = std::chrono::milliseconds(static_cast<int64_t>(storm_limit * 1000));
      std::string attacker;
      if (storm_wrong_logins > 0) {
        abuse.host = host;
        abuse.port = port;
        abuse.attacks = {Attack::kWrongLogins};
        abuse.wrong_logins_per_second = storm_wrong_logins;
        abuse.seed = seed;
        abuse.wrong_login_id = abuse_account;
        if (abuse.wrong_login_id == 0 && spare.size() > storm) abuse.wrong_login_id = spare[storm].id;
        if (abuse.wrong_login_id == 0) {
          throw std::invalid_argument("the wrong logins need an account after the storm's, or --abuse-account ID");
        }
        storm_options.attack = abuse;
        attacker = fmt::format("; wrong passwords at {}/s from the wrong-logins attack's address", storm_wrong_logins);
      }
      const std::string first_address = source_addresses + storm_addresses > 0
                                            ? fmt::format("127.1.{}.{}", source_addresses / 250, source_addresses % 250 + 1)
                                            : host;
      fmt::print("login storm: {} logins {} from {} addresses ({} and on), {} s into the walk of {} walkers{}\n", storm,
                 storm_logins_per_second > 0 ? fmt::format("paced at {}/s", storm_logins_per_second) : "at once",
                 storm_addresses, first_address, storm_after, bots, attacker);
      std::fflush(stdout);
      StormReport seen = RunStorm(storm_options);
      fmt::print("walkers (before, during and after the storm)\n");
      PrintGame(seen.walkers, host, port, duration, server_pid);
      fmt::print("storm\n");
      fmt::print("  logins          {} ok, {} refused, {} failed in {:.2f} s: {:.1f} logins per second\n",
                 seen.storm.logins_ok, seen.storm.logins_refused, seen.storm.logins_failed, seen.storm_seconds,
                 seen.storm.LoginsPerSecond());
      fmt::print("  login time      {}\n", Latency(seen.storm.login));
      if (!seen.storm.first_error.empty()) fmt::print("  first error     {}\n", seen.storm.first_error);
      const bool all_in = seen.AllInWithin(storm_options.login_limit);
      fmt::print("  all in within   {} s: {}\n", storm_limit, all_in ? "yes" : "no");
      fmt::print("walkers before the storm ({} s) and while its logins were under way ({:.2f} s)\n", storm_after,
                 seen.storm_seconds);
      fmt::print("  before          {}\n", Latency(seen.walk_before));
      fmt::print("  during          {}\n", Latency(seen.walk_during));
      if (seen.walk_before.count > 0 && seen.walk_during.count > 0 && seen.walk_before.p99_ms > 0) {
        fmt::print("  during / before p50 x{:.2f}, p99 x{:.2f}\n", seen.walk_during.p50_ms / seen.walk_before.p50_ms,
                   seen.walk_during.p99_ms / seen.walk_before.p99_ms);
      }
      if (!seen.walk_outlasted_storm) {
        fmt::print("  note: the walk ended before the storm's logins did: give --duration more\n");
      }
      if (seen.attack) PrintAttacks(*seen.attack, abuse.from, abuse);
      return all_in && Clean(seen.walkers) && seen.walk_outlasted_storm ? 0 : 1;
    }

    fmt::print("{} bots, {} walk requests per second each, {} I/O thread{}\n", bots, rate, threads,
               threads == 1 ? "" : "s");
    std::fflush(stdout);

    std::optional<FleetReport> floor;
    if (!no_echo) {
      LoopbackServer echo(EchoConnection);
      FleetOptions echo_options = options;
      echo_options.host = "127.0.0.1";
      echo_options.port = echo.port();
      echo_options.mode = FleetMode::kEcho;
      echo_options.logins_per_second = 0;
      double seconds = echo_duration > 0 ? echo_duration : std::min(duration, 10.0);
      echo_options.duration = std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
      for (uint32_t k = 1; k <= bots; ++k) echo_options.accounts.push_back({0, k, BotName(k), {}, {}});
      floor = RunFleet(echo_options);
      echo.Stop();
      PrintWalks(fmt::format("echo floor, {:.1f} s (loopback echo server, one thread per connection):", seconds).c_str(), *floor);
      fmt::print("  CPU             {:.1f}% of one core while walking (bots and echo server)\n",
                 100.0 * floor->cpu_seconds / floor->walk_seconds);
      std::fflush(stdout);
    }
    if (echo_only) return floor && floor->lost == 0 && floor->disconnects == 0 ? 0 : 1;

    std::optional<IdleConnections> idle_connections;
    if (idle > 0) {
      std::optional<ProcessStats> before = ReadProcessStats(server_pid);
      idle_connections.emplace(host, port, idle);
      // The server accepts them as they come: give it a moment to have
      // them all before it is measured.
      std::this_thread::sleep_for(std::chrono::seconds(2));
      std::optional<ProcessStats> after = ReadProcessStats(server_pid);
      fmt::print("idle connections  {} held{}\n", idle_connections->held(),
                 idle_connections->failed().empty() ? "" : " (then: " + idle_connections->failed() + ")");
      if (before && after) {
        fmt::print("  server before   {}\n  server after    {}\n", Describe(*before), Describe(*after));
        if (idle_connections->held() > 0) {
          fmt::print("  each            {:.1f} KiB resident\n",
                     (static_cast<double>(after->resident_bytes) - static_cast<double>(before->resident_bytes)) /
                         1024.0 / static_cast<double>(idle_connections->held()));
        }
      }
      std::fflush(stdout);
    }

    options.accounts = std::move(accounts);
    options.duration = std::chrono::milliseconds(static_cast<int64_t>(duration * 1000));
    if (!attacks.empty()) {
      abuse.host = host;
      abuse.port = port;
      abuse.attacks = attacks;
      abuse.flood_packet = ParseFloodPacket(flood_packet);
      abuse.seed = seed;
      if (abuse.from == host) throw std::invalid_argument("--abuse-from must differ from the honest bots' --host");
      if (attacks.count(Attack::kFlood) && abuse.flood_packet == FloodPacket::kWalk) {
        const size_t n = std::min<size_t>(abuse.flood_connections, spare.size());
        abuse.flood_accounts.assign(spare.begin(), spare.begin() + static_cast<std::ptrdiff_t>(n));
        if (n < abuse.flood_connections) {
          fmt::print("note: {} of {} flooding connections have no spare bot account: they flood before any login\n",
                     abuse.flood_connections - n, abuse.flood_connections);
        }
      }
      if (attacks.count(Attack::kWrongLogins)) {
        abuse.wrong_login_id = abuse_account;
        if (abuse.wrong_login_id == 0 && spare.size() > abuse.flood_accounts.size()) {
          abuse.wrong_login_id = spare[abuse.flood_accounts.size()].id;
        }
        if (abuse.wrong_login_id == 0 && !options.accounts.empty() && options.accounts.back().id != 0) {
          abuse.wrong_login_id = options.accounts.back().id;
          fmt::print("note: no spare bot account: the wrong logins aim at the honest bot {} (ID {})\n",
                     options.accounts.back().name, abuse.wrong_login_id);
        }
        if (abuse.wrong_login_id == 0) {
          throw std::invalid_argument("wrong-logins need an existing account: give --abuse-account ID or --home");
        }
      }
      AbuseRun attack(abuse);  // checks the options before the baseline runs

      FleetReport base = RunFleet(options);
      fmt::print("baseline, without attacks\n");
      PrintGame(base, host, port, duration, server_pid);

      double ramp = abuse_ramp;
      if (ramp < 0) {
        ramp = attacks.count(Attack::kIdle) ? std::clamp(abuse.idle_count / abuse.idle_per_second, 1.0, 10.0) : 1.0;
      }
      std::string names;
      for (Attack a : attacks) names += (names.empty() ? "" : ", ") + std::string(AttackName(a));
      fmt::print("attacks start: {}; the honest bots log in again {:.1f} s later\n", names, ramp);
      std::fflush(stdout);
      std::optional<ProcessStats> before = ReadProcessStats(server_pid);
      attack.Start();
      std::this_thread::sleep_for(std::chrono::duration<double>(ramp));
      if (auto during = ReadProcessStats(server_pid); before && during) {
        fmt::print("  server before   {}\n  server attacked {}\n", Describe(*before), Describe(*during));
      }
      FleetReport hit = RunFleet(options);
      AbuseReport seen = attack.Stop();
      fmt::print("under attack\n");
      PrintGame(hit, host, port, duration, server_pid);
      PrintAttacks(seen, abuse.from, abuse);
      PrintComparison(base, hit, source_addresses > 0 ? "127.1.0.1 and on" : host);
      return Clean(base) && Clean(hit) ? 0 : 1;
    }
    FleetReport game = RunFleet(options);
    PrintGame(game, host, port, duration, server_pid);
    if (floor && floor->walk.count > 0 && game.walk.count > 0) {
      fmt::print("  over the floor  p50 x{:.1f}, p99 x{:.1f}\n", game.walk.p50_ms / std::max(floor->walk.p50_ms, 0.001),
                 game.walk.p99_ms / std::max(floor->walk.p99_ms, 0.001));
    }
    return Clean(game) ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "veyrune-bots: %s\n", e.what());
    return 2;
  }
}
