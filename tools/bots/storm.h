#pragma once

// A login storm: players who all come back at once (the reconnect after a
// restart) while others already walk, and, when asked, an attacker that
// floods wrong passwords beside them. The storm's logins are timed from
// connect to login-confirm against the server's login time limit, and the
// walkers' round trips are summarised over the stretch while the storm's
// logins were under way, where the hashing shares the server's cores with
// the walking.

#include <chrono>
#include <optional>

#include "abuse.h"
#include "fleet.h"

namespace veyrune::bots {

struct StormOptions {
  // The walkers: logged in first, walking from then on for their
  // duration, which must outlast the storm (the report says when it did
  // not).
  FleetOptions walkers;
  // The storm: its bots log in (all at once, or paced), walk briefly and
  // leave. Their accounts and addresses must differ from the walkers'.
  FleetOptions storm;
  // How long after the walkers have started walking the storm begins.
  std::chrono::milliseconds after{5000};
  // The goal: every storm login confirmed within this long (the server's
  // "Login Time Limit").
  std::chrono::milliseconds login_limit{30000};
  // Attacks run from the storm's start to its end (wrong logins, say).
  std::optional<AbuseOptions> attack;
};

struct StormReport {
  FleetReport walkers;
  FleetReport storm;
  // From the storm's first connect to its last login answer.
  double storm_seconds = 0;
  // The walkers' requests sent before the storm (the reference), and
  // while its logins were under way.
  LatencySummary walk_before;
  LatencySummary walk_during;
  // Whether the walkers were still walking when the storm's logins ended.
  bool walk_outlasted_storm = false;
  std::optional<AbuseReport> attack;

  // Every storm bot confirmed, none refused or failed, each within the limit.
  bool AllInWithin(std::chrono::milliseconds limit) const;
};

// Runs the walkers and the storm to their ends. Throws as RunFleet and
// AbuseRun do for options that cannot run.
StormReport RunStorm(const StormOptions& options);

}  // namespace veyrune::bots
