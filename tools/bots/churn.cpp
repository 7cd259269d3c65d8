#include "churn.h"

#include <cmath>
#include <cstdio>

namespace veyrune::bots {

namespace {

std::string Clock(double seconds) {
  const long whole = std::lround(seconds);
  char text[32];
  std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
  return text;
}

}  // namespace

ChurnInterval Between(const ChurnSample& before, const ChurnSample& after) {
  const FleetProgress& a = before.counts;
  const FleetProgress& b = after.counts;
  ChurnInterval interval;
  interval.from_seconds = a.seconds;
  interval.to_seconds = b.seconds;
  interval.logins = b.logins_ok - a.logins_ok;
  interval.failures = (b.logins_refused + b.logins_failed) - (a.logins_refused + a.logins_failed);
  interval.retries = b.login_retries - a.login_retries;
  interval.disconnects = b.disconnects - a.disconnects;
  interval.logouts = b.logouts - a.logouts;
  interval.server = after.server;
  return interval;
}

std::string FormatInterval(const ChurnInterval& interval) {
  const double seconds = interval.to_seconds - interval.from_seconds;
  char text[256];
  std::snprintf(text, sizeof text, "  %s-%s  %llu logins (%.1f/s), %llu failed, %llu retried, %llu disconnects, %llu logouts",
                Clock(interval.from_seconds).c_str(), Clock(interval.to_seconds).c_str(),
                static_cast<unsigned long long>(interval.logins),
                seconds > 0 ? static_cast<double>(interval.logins) / seconds : 0.0,
                static_cast<unsigned long long>(interval.failures), static_cast<unsigned long long>(interval.retries),
                static_cast<unsigned long long>(interval.disconnects), static_cast<unsigned long long>(interval.logouts));
  std::string line = text;
  if (interval.server) line += " | server " + DescribeProcess(*interval.server);
  return line;
}

std::string FormatStart(const ChurnSample& start) {
  const FleetProgress& c = start.counts;
  char text[160];
  std::snprintf(text, sizeof text, "  0:00       start: %llu logins, %llu failed, %llu retried before the walking",
                static_cast<unsigned long long>(c.logins_ok),
                static_cast<unsigned long long>(c.logins_refused + c.logins_failed),
                static_cast<unsigned long long>(c.login_retries));
  return std::string(text) + " | " +
         (start.server ? "server " + DescribeProcess(*start.server) : std::string("server not read"));
}

bool EveryLoginSucceeded(const FleetReport& report) {
  return report.logins_ok > 0 && report.logins_refused == 0 && report.logins_failed == 0;
}

}  // namespace veyrune::bots
