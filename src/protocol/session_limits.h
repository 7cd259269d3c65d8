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
// Over budget for a time: a client is over budget from a dropped packet
// until its bucket is full again, that is, until it has kept within its
// rate long enough to have earned its whole burst back (burst / per_second
// seconds when it sends nothing). A drop when it has been over budget for
// the over-budget time limit disconnects it. So a burst too many, or a few
// bursts with time to refill between them, only lose their excess; a
// client that sends faster than its rate, steadily or in bursts that come
// too often for the bucket ever to fill, keeps dropping without refilling
// and goes once that has lasted the time limit.
class PacketBudget {
 public:
  using Clock = std::chrono::steady_clock;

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
  Clock::time_point filled_;                 // when tokens_ was last brought up to date
  std::optional<Clock::time_point> over_since_;  // the first drop since the bucket was last full
};

// The limits of the game port's sessions, shared by them; the port makes a
// new one whenever its limits are set. The lines a client can cause go out
// once a minute per address.
struct SessionLimits {
  GameLimits limits;
  std::shared_ptr<RepeatedLines> login_time_outs;
  std::shared_ptr<RepeatedLines> over_budget;
  // Every other line a client's packets cause (its connections' causes,
  // tclient::cause): per address and kind.
  std::shared_ptr<RepeatedLines> caused_lines;
};

}  // namespace veyrune
