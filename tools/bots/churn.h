#pragma once

// The churn soak's report: what the fleet did in each interval (logins,
// failures, disconnects, logouts) beside the server's threads, memory and
// open files at the interval's end, so that a leak per login shows as a
// line that keeps growing.

#include <optional>
#include <string>

#include "fleet.h"
#include "process_stats.h"

namespace veyrune::bots {

// The fleet's counts and the server's state at one moment.
struct ChurnSample {
  FleetProgress counts;
  std::optional<ProcessStats> server;
};

// What happened between two samples.
struct ChurnInterval {
  double from_seconds = 0;
  double to_seconds = 0;
  uint64_t logins = 0;
  uint64_t failures = 0;  // refused or failed logins
  uint64_t retries = 0;   // refused as still online, tried again
  uint64_t disconnects = 0;
  uint64_t logouts = 0;
  std::optional<ProcessStats> server;  // at the interval's end
};

ChurnInterval Between(const ChurnSample& before, const ChurnSample& after);

// One line of the report, for example
// "  1:00-2:00  812 logins (13.5/s), 0 failed, 3 retried, 0 disconnects, 812 logouts | server 9 threads, 61.2 MiB resident, 520 open files".
std::string FormatInterval(const ChurnInterval& interval);

// The first line: the logins before the walking began, and the server at
// the start ("server not read" without one).
std::string FormatStart(const ChurnSample& start);

// A churn run is clean when it logged in at all and no login was refused or
// failed (a retry that then succeeded is not a failure).
bool EveryLoginSucceeded(const FleetReport& report);

}  // namespace veyrune::bots
