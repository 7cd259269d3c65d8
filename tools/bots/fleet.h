#pragma once

// A fleet of bots on a few threads: every bot is one connection driven by
// Asio's non-blocking I/O, so a thousand bots cost a handful of threads and
// little CPU beside the server they load.
//
// A run has two phases. First every bot connects and logs in (all at once,
// or paced). Once every login has been answered, or has failed, all bots walk
// together for the given duration: at a fixed rate, open loop (a slow answer
// does not delay the next request), in random directions, now and then
// saying a line and, when asked, now and then moving an item: the bot drops
// the backpack it wears on the ground at its feet and puts it on again. Then the fleet waits for the last answers, counts the ones
// that never came as lost, and closes.
//
// With churn, the walking phase is a soak of logins instead: every bot walks
// a little, logs out (closes its connection once its requests are answered),
// and connects and logs in again after a pause, over and over until the end.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "accounts.h"
#include "stats.h"

namespace veyrune::bots {

enum class FleetMode {
  kGame,  // log in, walk and speak on the game port
  kEcho,  // the same requests to an echo server: the answer is the request itself
};

// The fleet's counts so far, all bots together (each only grows).
struct FleetProgress {
  double seconds = 0;  // since the walking started
  uint64_t logins_ok = 0;
  uint64_t logins_refused = 0;
  uint64_t logins_failed = 0;
  uint64_t login_retries = 0;
  uint64_t disconnects = 0;
  uint64_t logouts = 0;
  uint64_t walks_sent = 0;
};

struct FleetOptions {
  std::string host = "127.0.0.1";
  uint16_t port = 12346;
  FleetMode mode = FleetMode::kGame;
  // One bot per account; an account with ID 0 creates a new character.
  std::vector<BotAccount> accounts;
  double rate = 4;  // walk requests per second and bot
  std::chrono::milliseconds duration{30000};
  std::chrono::milliseconds speak_every{0};  // 0: the bots stay silent
  // Mean time between a bot's item moves; 0: the bots move no items. Only
  // bots that wear a backpack (layer 9) move one.
  std::chrono::milliseconds drag_every{0};
  double logins_per_second = 0;  // 0: every bot starts at once
  unsigned threads = 1;
  std::chrono::milliseconds lost_after{5000};
  std::chrono::milliseconds login_timeout{60000};
  uint32_t seed = 1;
  // Bots connect from this many loopback addresses, 127.1.0.1 and on, bot
  // k from the (k mod N)-th, so that a server limiting the connections of
  // one address lets a crowd in as it would clients of many homes. 0: every
  // bot from the address the system picks. Only for a loopback server.
  uint32_t source_addresses = 0;
  // The crowd's addresses begin this many after 127.1.0.1 (another crowd's
  // come before them): bot k from the (first + k mod N)-th.
  uint32_t first_source_address = 0;
  // Keep each walk answer's time with the time its request was sent, so
  // that a stretch of the walk can be summarised on its own (WalksSentBetween).
  bool keep_walk_samples = false;
  // The game server's process, whose CPU time is measured over the walk
  // (0: not measured).
  int server_pid = 0;

  // Churn: a bot logs out after walking this long (its first session is
  // cut at a random point, so that the fleet does not log out in chorus)
  // and logs in again `churn_pause` later; a failed or refused login and a
  // disconnect are followed by a new login after the same pause. 0: no churn.
  std::chrono::milliseconds churn_session{0};
  std::chrono::milliseconds churn_pause{500};
  // A login refused with code 0 this soon after the bot's first try is tried
  // again on a new connection after `churn_pause`, and counted as a retry:
  // the server logs a player out only after its connection has ended, so an
  // account that has just logged out may still be online for a moment. 0:
  // a refusal is final.
  std::chrono::milliseconds retry_refused_for{0};

  // Called on the coordinating thread when the walking starts, every
  // `progress_every` during it and once when it ends.
  std::function<void(const FleetProgress&)> on_progress;
  std::chrono::milliseconds progress_every{60000};
};


// One walk request that was answered: when it was sent, and how long the
// answer took.
struct WalkSample {
  std::chrono::steady_clock::time_point sent;
  uint32_t us = 0;
};

struct FleetReport {
  uint32_t bots = 0;
  std::chrono::steady_clock::time_point started{};  // the first connect (phase 1)

  uint64_t logins_ok = 0;
  uint64_t logins_refused = 0;
  uint64_t logins_failed = 0;  // no connection, closed or timed out before an answer
  double login_seconds = 0;    // from the first connect to the last login answer
  LatencySummary login;        // connect to login-confirm, per bot

  double walk_seconds = 0;
  uint64_t walks_sent = 0;
  uint64_t turns = 0;      // requests in another direction than the last one (they only turn)
  uint64_t accepted = 0;
  uint64_t refused = 0;
  uint64_t lost = 0;       // no answer within lost_after
  uint64_t late = 0;       // answers after their request was counted lost, or to none sent
  uint64_t held_back = 0;  // ticks skipped because the sequence number was still unanswered
  uint64_t missed_ticks = 0;  // ticks skipped because the bots' thread ran late
  LatencySummary walk;     // request sent to its answer
  std::vector<WalkSample> walk_samples;  // with keep_walk_samples only

  uint64_t speeches = 0;

  // Item moves: each is a drop of the worn backpack on the ground (answered
  // by its draw) and a pick-up that puts it on again (answered by the equip
  // packet); `drag` times each of the two answers.
  uint64_t item_moves = 0;     // started
  uint64_t item_moves_done = 0;  // the backpack worn again
  uint64_t item_refusals = 0;  // drag refused or "Too far away!"
  uint64_t item_moves_lost = 0;  // no answer within lost_after
  uint64_t without_item = 0;   // bots that wore no backpack to move
  LatencySummary drag;

  uint64_t disconnects = 0;  // connections ended by the other side after the login
  uint64_t logouts = 0;        // churn: sessions the bots ended themselves
  uint64_t login_retries = 0;  // logins refused as still online, tried again
  uint64_t packets_in = 0;
  uint64_t bytes_in = 0;
  double cpu_seconds = 0;  // this process's CPU time during the walk phase
  double server_cpu_seconds = -1;  // the server's, when its process was given and could be read

  std::string first_error;  // the first connection error seen, for the operator

  double LoginsPerSecond() const { return login_seconds > 0 ? double(logins_ok) / login_seconds : 0; }
};

// Runs the fleet to its end. Throws std::invalid_argument for options that
// cannot run and std::runtime_error when the host cannot be resolved.
FleetReport RunFleet(const FleetOptions& options);

// The walk answers of the requests sent from `from` to `to` (kept with
// keep_walk_samples).
LatencySummary WalksSentBetween(const FleetReport& report, std::chrono::steady_clock::time_point from,
                                std::chrono::steady_clock::time_point to);

}  // namespace veyrune::bots
