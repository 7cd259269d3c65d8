#pragma once

// What a session holds its client to once the game port has let it in: a
// whole login packet within the login time limit, and a packet budget.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "server/limits.h"
#include "server/repeated_lines.h"

namespace veyrune {

// A connection's packet budget: a bucket of `burst` tokens that fills at
// `per_second` tokens a second; each packet takes one, and a packet that
// finds the bucket empty is dropped unhandled. A client may so send a
// burst at once and `per_second` packets a second for as long as it likes.
//
// Over budget for a time: a spell over budget begins with a dropped packet
// and lasts while drops go on, that is, until a whole second (kQuietGap)
// passes without one. A client that sends beyond its budget keeps finding
// the bucket empty, so its drops never pause that long; one that sent a
// burst too many only loses the packets of that burst, and its spell ends
// a second later. A drop that comes when the spell has lasted the
// over-budget time limit disconnects the client. A client a little over
// its rate (one drop every few seconds) loses those packets and stays.
class PacketBudget {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration kQuietGap = std::chrono::seconds(1);

  enum class Verdict {
    kHandle,      // within budget
    kDrop,        // over budget: the packet is not handled
    kDisconnect,  // over budget for the time limit: the client goes
  };

  PacketBudget(uint32_t per_second, uint32_t burst, Clock::duration over_budget_limit, Clock::time_point now);

  // One packet that came at `now` (times never go back).
  Verdict Take(Clock::time_point now);

 private:
  const double per_second_;
  const double burst_;
  const Clock::duration over_budget_limit_;
  double tokens_;
  Clock::time_point filled_;                   // when tokens_ was last brought up to date
  std::optional<Clock::time_point> spell_began_;  // the spell over budget under way
  Clock::time_point last_drop_{};
};

// The limits of the game port's sessions, shared by them; the port makes a
// new one whenever its limits are set. The lines a client can cause go out
// once a minute per address.
struct SessionLimits {
  GameLimits limits;
  std::shared_ptr<RepeatedLines> login_time_outs;
  std::shared_ptr<RepeatedLines> over_budget;
};

}  // namespace veyrune
