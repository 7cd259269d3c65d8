#pragma once

// Attacks on the game port, run beside the honest bots so that the honest
// crowd's figures show what an attack costs the players:
//
//   idle          connections from one address that never send a byte, held
//                 up to a count; the ones the server closes are opened again
//   garbage       connections that send random bytes, then close
//   wrong-logins  login packets with a wrong password for an existing
//                 account, each on a new connection, the answer read
//   flood         a few connections that send valid-looking packets far
//                 faster than a client would
//
// Every attack copes with being refused, closed or left unanswered: it counts
// what happened and goes on, and everything stops when the run is stopped.
// All attack connections come from their own loopback address, so the server
// (and its log) can tell them from the honest bots.

#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "accounts.h"

namespace veyrune::bots {

enum class Attack { kIdle, kGarbage, kWrongLogins, kFlood };

// "idle", "garbage", "wrong-logins", "flood".
std::string_view AttackName(Attack attack);

// A list of attack names separated by commas (blanks around a name are
// allowed; "all" names every attack). Throws std::invalid_argument naming
// the first unknown entry, or for an empty list.
std::set<Attack> ParseAttacks(std::string_view list);

// What a flooding connection sends.
enum class FloodPacket {
  kWalk,  // walk requests that only turn the character (two directions in turn), each answered
  kPing,  // small packets of a type the server reads and ignores, never answered
};
// "walk" or "ping"; throws std::invalid_argument otherwise.
FloodPacket ParseFloodPacket(std::string_view name);

struct AbuseOptions {
  std::string host = "127.0.0.1";
  uint16_t port = 12346;
  // The loopback address every attack connection is bound to.
  std::string from = "127.0.0.2";
  std::set<Attack> attacks;

  uint32_t idle_count = 10000;     // idle connections held
  double idle_per_second = 2000;   // pace of opening (and reopening) them

  double garbage_per_second = 50;  // connections opened per second
  uint32_t garbage_bytes = 512;    // at most this many random bytes each (at least 1)

  double wrong_logins_per_second = 100;
  uint32_t wrong_login_id = 0;     // an existing account's player ID
  std::string wrong_password = "not-the-password";

  uint32_t flood_connections = 4;
  double flood_per_second = 2000;  // packets per second and connection
  FloodPacket flood_packet = FloodPacket::kWalk;
  // Accounts the flooding connections log in with, one each; without one a
  // connection floods before any login (the server must consume and ignore
  // those packets).
  std::vector<BotAccount> flood_accounts;

  // A connect, or a login answer, that takes longer counts as timed out.
  std::chrono::milliseconds answer_timeout{5000};
  uint32_t seed = 1;
};

// What the attacker saw, per attack.
struct AttackReport {
  uint64_t attempts = 0;          // connections tried
  uint64_t connected = 0;
  uint64_t connect_failed = 0;    // refused or other error at connect
  uint64_t connect_timed_out = 0; // no connect within the answer time-out
  uint64_t closed_by_server = 0;  // an established connection the server ended
  uint64_t bytes_sent = 0;
  uint64_t packets_sent = 0;
  uint64_t bytes_received = 0;
  uint64_t packets_received = 0;
  // idle: connections open at the end, and the most open at once.
  uint64_t held_at_end = 0;
  uint64_t held_most = 0;
  // Other attacks: connections still under way when the run was stopped
  // (connecting, sending, or waiting for a login answer).
  uint64_t open_at_end = 0;
  // wrong-logins: the answers.
  uint64_t refused_wrong_password = 0;  // login-refused, code 0
  uint64_t refused_no_player = 0;       // login-refused, code 1
  uint64_t confirmed = 0;               // a login-confirm: the wrong password was taken
  uint64_t unanswered = 0;              // closed or timed out without an answer
  // flood: logins of the flooding connections, and bytes not sent because
  // the server was not reading (the connection's buffer was still full).
  uint64_t flood_logins = 0;
  uint64_t held_back_bytes = 0;
  std::string first_error;
};

struct AbuseReport {
  double seconds = 0;
  std::vector<std::pair<Attack, AttackReport>> attacks;
};

// The attacks on a thread of their own, from Start to Stop.
class AbuseRun {
 public:
  // Throws std::invalid_argument for options that cannot run (no attack,
  // a rate of 0, wrong-logins without an account ID, an address that is not
  // loopback).
  explicit AbuseRun(AbuseOptions options);
  ~AbuseRun();
  AbuseRun(const AbuseRun&) = delete;
  AbuseRun& operator=(const AbuseRun&) = delete;

  void Start();
  // Ends every attack connection and returns what each attack saw. Stops
  // within a second whatever the server does.
  AbuseReport Stop();

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace veyrune::bots
