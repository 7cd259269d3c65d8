#include "storm.h"

#include <exception>
#include <future>
#include <stdexcept>
#include <thread>
#include <utility>

namespace veyrune::bots {

namespace {
using Clock = std::chrono::steady_clock;
}  // namespace

bool StormReport::AllInWithin(std::chrono::milliseconds limit) const {
  return storm.bots > 0 && storm.logins_ok == storm.bots && storm.logins_refused == 0 && storm.logins_failed == 0 &&
         storm.login.max_ms <= static_cast<double>(limit.count());
}

StormReport RunStorm(const StormOptions& options) {
  if (options.walkers.accounts.empty()) throw std::invalid_argument("a storm needs walkers");
  if (options.storm.accounts.empty()) throw std::invalid_argument("a storm needs bots that log in");
  if (options.after.count() < 0) throw std::invalid_argument("the storm cannot begin before the walk");
  // Checked before anything runs.
  std::optional<AbuseRun> attack;
  if (options.attack) attack.emplace(*options.attack);

  FleetOptions walkers = options.walkers;
  walkers.keep_walk_samples = true;
  // The walkers' fleet tells its coordinating thread's first progress at
  // the start of its walk.
  std::promise<Clock::time_point> walking;
  std::future<Clock::time_point> walk_started = walking.get_future();
  walkers.on_progress = [&walking, told = false, then = options.walkers.on_progress](const FleetProgress& progress) mutable {
    if (!told) {
      told = true;
      walking.set_value(Clock::now());
    }
    if (then) then(progress);
  };

  StormReport report;
  std::exception_ptr walkers_failed;
  std::thread walkers_thread([&] {
    try {
      report.walkers = RunFleet(walkers);
    } catch (...) {
      walkers_failed = std::current_exception();
      try {
        walking.set_exception(walkers_failed);
      } catch (const std::future_error&) {
        // The walk had started already: the failure is reported below.
      }
    }
  });
  // Whatever happens here, the walkers end on their own: wait for them.
  struct Join {
    std::thread& thread;
    ~Join() {
      if (thread.joinable()) thread.join();
    }
  } join{walkers_thread};

  const Clock::time_point walk_start = walk_started.get();
  std::this_thread::sleep_until(walk_start + options.after);
  if (attack) attack->Start();
  try {
    report.storm = RunFleet(options.storm);
  } catch (...) {
    if (attack) attack->Stop();
    throw;
  }
  if (attack) report.attack = attack->Stop();
  walkers_thread.join();
  if (walkers_failed) std::rethrow_exception(walkers_failed);

  report.storm_seconds = report.storm.login_seconds;
  const Clock::time_point storm_end =
      report.storm.started + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(report.storm_seconds));
  report.walk_before = WalksSentBetween(report.walkers, walk_start, report.storm.started);
  report.walk_during = WalksSentBetween(report.walkers, report.storm.started, storm_end);
  report.walk_outlasted_storm = walk_start + options.walkers.duration >= storm_end;
  return report;
}

}  // namespace veyrune::bots
