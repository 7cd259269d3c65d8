// veyrune-bots: load bots for the game port. See README.md.

#include <sys/resource.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fmt/core.h>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "accounts.h"
#include "fleet.h"
#include "loopback_server.h"
#include "process_stats.h"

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

std::string Describe(const ProcessStats& s) {
  return fmt::format("{} threads, {:.1f} MiB resident, {} open files", s.threads,
                     static_cast<double>(s.resident_bytes) / (1024.0 * 1024.0), s.open_files);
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

// Runs up to three stages in one process: the echo floor, the idle connections and the game run,
// whose round trips are then compared with the floor. --prepare-accounts writes accounts and
// returns before any of them. The exit code is 0 for a run without losses, 1 for a finished run
// that had some, and 2 when an exception ended it, which includes options that do not fit
// together.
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
  int server_pid = 0;
  uint32_t idle = 0;

  // capture_default_str puts the variable's present value into the help text, so the variables
  // above must have their defaults before the options are registered.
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
  app.add_option("--seed", seed, "random seed of places, directions and phases")->capture_default_str();
  app.add_option("--server-pid", server_pid,
                 "the game server's process: its CPU time over the walk, its threads and memory")
      ->check(CLI::Range(1, 1 << 30));
  app.add_option("--idle", idle, "connections that never send a byte, held open while the bots run")
      ->capture_default_str()->check(CLI::Range(0u, 1000000u));
  // Returns from main on a bad option, and on --help as well, with the exit code CLI11 chooses.
  // Range checks therefore act before any file is written or connection opened.
  CLI11_PARSE(app, argc, argv);

  try {
    if (!prepare_home.empty()) {
      BotArea area;
      area.radius = area_radius;
      // front() and back() below need a filled list; the range check on --bots rules out a request
      // for 0 accounts.
      auto accounts = PrepareAccounts(prepare_home, bots, crowded, seed, area);
      fmt::print("Wrote {} bot accounts (IDs {} to {}{}) into {}\n", accounts.size(), accounts.front().id,
                 accounts.back().id, crowded ? ", crowds of 100" : "",
                 (std::filesystem::path(prepare_home) / "data" / "players.ini").string());
      return 0;
    }
    // Together the two flags would leave nothing to run. It is thrown, like the other unusable
    // combinations, so that the handler at the end prints it and returns 2.
    if (no_echo && echo_only) throw std::invalid_argument("--no-echo and --echo-only exclude each other");

    std::vector<BotAccount> accounts;
    if (!echo_only) {
      // --home comes first: when --create is given too, it has no effect.
      if (!home.empty()) {
        accounts = ReadBotAccounts(home);
        if (accounts.size() < bots) {
          throw std::invalid_argument(fmt::format("{} holds {} bot accounts, --bots asks for {}: run --prepare-accounts first",
                                                  (std::filesystem::path(home) / "data" / "players.ini").string(),
                                                  accounts.size(), bots));
        }
        // The folder may hold more accounts than asked for: with 500 prepared and --bots 100, the
        // first 100 log in.
        accounts.resize(bots);
      } else if (create) {
        for (uint32_t k = 1; k <= bots; ++k) accounts.push_back({0, k, BotName(k), BotPassword(k), {}});
      } else {
        throw std::invalid_argument("no accounts: give --home HOME (after --prepare-accounts) or --create");
      }
    }
    // Must come before the first socket of any stage, because the limit is applied when a
    // descriptor is created.
    RaiseOpenFileLimit();

    FleetOptions options;
    options.host = host;
    options.port = port;
    options.rate = rate;
    // Options are given in seconds, the fleet counts whole milliseconds: 2.5 becomes 2500, and
    // anything finer is cut off.
    options.speak_every = std::chrono::milliseconds(static_cast<int64_t>(speak_every * 1000));
    options.drag_every = std::chrono::milliseconds(static_cast<int64_t>(drag_every * 1000));
    options.logins_per_second = logins_per_second;
    options.threads = threads;
    options.lost_after = std::chrono::milliseconds(static_cast<int64_t>(lost_after * 1000));
    options.login_timeout = std::chrono::milliseconds(static_cast<int64_t>(login_timeout * 1000));
    options.seed = seed;
    options.server_pid = server_pid;

    fmt::print("{} bots, {} walk requests per second each, {} I/O thread{}\n", bots, rate, threads,
               threads == 1 ? "" : "s");
    // A redirected stdout is buffered in blocks; flushing before each long stage lets the operator
    // see how far the run has come.
    std::fflush(stdout);

    // Stays empty with --no-echo, and the comparison with the floor at the end is then left out.
    std::optional<FleetReport> floor;
    if (!no_echo) {
      LoopbackServer echo(EchoConnection);
      // The copy is taken while options.accounts is still empty, so the list filled below holds
      // just the echo bots. Moving the real accounts into options any earlier would add them to
      // this run.
      FleetOptions echo_options = options;
      echo_options.host = "127.0.0.1";
      echo_options.port = echo.port();
      echo_options.mode = FleetMode::kEcho;
      // --logins-per-second does not apply here: all echo bots start at once.
      echo_options.logins_per_second = 0;
      // By default the floor run is as long as the walk but at most 10 seconds: --duration 30
      // gives 10, --duration 5 gives 5.
      double seconds = echo_duration > 0 ? echo_duration : std::min(duration, 10.0);
      echo_options.duration = std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
      for (uint32_t k = 1; k <= bots; ++k) echo_options.accounts.push_back({0, k, BotName(k), {}, {}});
      floor = RunFleet(echo_options);
      // Joins the server's threads before the next stage starts.
      echo.Stop();
      PrintWalks(fmt::format("echo floor, {:.1f} s (loopback echo server, one thread per connection):", seconds).c_str(), *floor);
      fmt::print("  CPU             {:.1f}% of one core while walking (bots and echo server)\n",
                 100.0 * floor->cpu_seconds / floor->walk_seconds);
      std::fflush(stdout);
    }
    // floor is set whenever this point is reached with --echo-only, as --no-echo was rejected
    // above. One lost answer or one disconnect is enough for exit code 1.
    if (echo_only) return floor && floor->lost == 0 && floor->disconnects == 0 ? 0 : 1;

    // Declared outside the if so that the sockets outlive it: they stay open during the game run
    // and close when the try block is left.
    std::optional<IdleConnections> idle_connections;
    if (idle > 0) {
      // Without --server-pid the pid is 0 and both readings are empty: the connections are still
      // held, but no server figures are printed for them.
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
          // The subtraction is done in double because resident memory may also shrink, which would
          // wrap around in unsigned arithmetic. A growth of 8 MiB over 1000 connections prints as
          // 8.2 KiB each.
          fmt::print("  each            {:.1f} KiB resident\n",
                     (static_cast<double>(after->resident_bytes) - static_cast<double>(before->resident_bytes)) /
                         1024.0 / static_cast<double>(idle_connections->held()));
        }
      }
      std::fflush(stdout);
    }

    options.accounts = std::move(accounts);
    // Set only now, since the echo copy was given a duration of its own.
    options.duration = std::chrono::milliseconds(static_cast<int64_t>(duration * 1000));
    FleetReport game = RunFleet(options);
    fmt::print("game server {}:{}\n", host, port);
    fmt::print("  logins          {} ok, {} refused, {} failed in {:.2f} s: {:.1f} logins per second\n", game.logins_ok,
               game.logins_refused, game.logins_failed, game.login_seconds, game.LoginsPerSecond());
    fmt::print("  login time      {}\n", Latency(game.login));
    PrintWalks(fmt::format("walking, {:.1f} s:", duration).c_str(), game);
    // The share is of one core, so several threads can pass 100: 45 CPU seconds over a walk of 30
    // seconds print as 150.0%. The test for 0 covers a run that never came to walk.
    fmt::print("  bots' CPU       {:.1f}% of one core while walking\n",
               game.walk_seconds > 0 ? 100.0 * game.cpu_seconds / game.walk_seconds : 0.0);
    // A negative value means that the server was not measured, whereas 0 is a genuine reading.
    if (game.server_cpu_seconds >= 0 && game.walk_seconds > 0) {
      fmt::print("  server CPU      {:.2f} cores while walking\n", game.server_cpu_seconds / game.walk_seconds);
    }
    // Taken after the bots' run has ended but with the idle connections still open, so the figures
    // include what those cost.
    if (auto server = ReadProcessStats(server_pid)) fmt::print("  server now      {}\n", Describe(*server));
    // Shows how many times slower the game server answers than the bare echo: a p50 of 1.2 ms over
    // a floor of 0.3 ms prints x4.0. The lower bound of 0.001 ms, one microsecond, keeps a floor
    // of 0 from dividing by zero.
    if (floor && floor->walk.count > 0 && game.walk.count > 0) {
      fmt::print("  over the floor  p50 x{:.1f}, p99 x{:.1f}\n", game.walk.p50_ms / std::max(floor->walk.p50_ms, 0.001),
                 game.walk.p99_ms / std::max(floor->walk.p99_ms, 0.001));
    }
    // Refused walks, refused item moves and late answers do not count against the run: the server
    // did answer. Failed or refused logins, lost answers and disconnects do.
    bool clean = game.logins_failed == 0 && game.logins_refused == 0 && game.lost == 0 && game.disconnects == 0 &&
                 game.item_moves_lost == 0;
    return clean ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "veyrune-bots: %s\n", e.what());
    return 2;
  }
}
