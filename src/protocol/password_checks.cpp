#include "protocol/password_checks.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "world/password.h"

namespace veyrune::protocol {

PasswordChecks::~PasswordChecks() {
  std::vector<std::thread> workers;
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
    workers.swap(workers_);
  }
  wake_.notify_all();
  for (std::thread& worker : workers) worker.join();
}

bool PasswordChecks::Submit(std::string_view key, Clock::time_point deadline, Job job, Bounds bounds) {
  std::vector<Job> late;
  bool accepted = true;
  {
    std::lock_guard guard(lock_);
    if (stopping_) return false;
    bounds.per_key = std::max<size_t>(1, bounds.per_key);
    bounds_ = bounds;
    TakeLateLocked(now_(), late);
    // Places that came free while no worker looked go first, in turn.
    FillPlacesLocked();
    auto [it, fresh] = keys_.try_emplace(std::string(key));
    KeyState& state = it->second;
    if (state.waiting.empty() && turns_.empty() && state.places < bounds_.per_key &&
        queue_.size() < bounds_.queue) {
      ++state.places;
      queue_.push_back(Entry{it->first, deadline, std::move(job)});
    } else if (waiting_.size() < bounds_.waiting) {
      state.waiting.push_back(waiting_.insert(waiting_.end(), Entry{it->first, deadline, std::move(job)}));
      OfferTurnLocked(it->first, state);
    } else {
      if (fresh) keys_.erase(it);
      accepted = false;
    }
    const size_t wanted = std::max<size_t>(1, bounds_.threads);
    while (accepted && workers_.size() < wanted) workers_.emplace_back([this] { Work(); });
  }
  wake_.notify_all();
  TellLate(late);
  return accepted;
}

void PasswordChecks::SetClock(std::function<Clock::time_point()> clock) {
  std::lock_guard guard(lock_);
  now_ = std::move(clock);
}

void PasswordChecks::SetPaused(bool paused) {
  {
    std::lock_guard guard(lock_);
    paused_ = paused;
  }
  wake_.notify_all();
}

void PasswordChecks::SetAfterEachJob(std::function<void()> step) {
  std::lock_guard guard(lock_);
  after_each_job_ = std::move(step);
}

size_t PasswordChecks::Waiting() const {
  std::lock_guard guard(lock_);
  return queue_.size() + waiting_.size();
}

PasswordChecks::KeyJobs PasswordChecks::JobsOf(std::string_view key) const {
  std::lock_guard guard(lock_);
  KeyJobs jobs;
  jobs.queued = static_cast<size_t>(
      std::count_if(queue_.begin(), queue_.end(), [&](const Entry& entry) { return entry.key == key; }));
  if (auto it = keys_.find(std::string(key)); it != keys_.end()) jobs.waiting = it->second.waiting.size();
  return jobs;
}

void PasswordChecks::WaitUntilIdle() {
  std::unique_lock lock(lock_);
  idle_.wait(lock, [this] {
    return running_ == 0 && ((queue_.empty() && waiting_.empty()) || paused_ || stopping_);
  });
}

void PasswordChecks::OfferTurnLocked(const std::string& key, KeyState& state) {
  if (state.in_turn || state.waiting.empty() || state.places >= bounds_.per_key) return;
  state.in_turn = true;
  turns_.push_back(key);
}

void PasswordChecks::FillPlacesLocked() {
  while (queue_.size() < bounds_.queue && !turns_.empty()) {
    const std::string key = std::move(turns_.front());
    turns_.pop_front();
    auto it = keys_.find(key);
    if (it == keys_.end()) continue;
    KeyState& state = it->second;
    state.in_turn = false;
    if (state.waiting.empty() || state.places >= bounds_.per_key) {
      // Its late jobs went, or the bound shrank, since it was listed.
      if (state.places == 0 && state.waiting.empty()) keys_.erase(it);
      continue;
    }
    auto oldest = state.waiting.front();
    state.waiting.pop_front();
    ++state.places;
    queue_.push_back(std::move(*oldest));
    waiting_.erase(oldest);
    // To the back of the line for its next job.
    OfferTurnLocked(it->first, state);
  }
}

void PasswordChecks::TakeLateLocked(Clock::time_point now, std::vector<Job>& late) {
  while (!waiting_.empty() && waiting_.front().deadline <= now) {
    auto oldest = waiting_.begin();
    auto it = keys_.find(oldest->key);
    if (it != keys_.end()) {
      KeyState& state = it->second;
      // The oldest of all is the oldest of its key.
      auto own = std::find(state.waiting.begin(), state.waiting.end(), oldest);
      if (own != state.waiting.end()) state.waiting.erase(own);
      if (state.places == 0 && state.waiting.empty() && !state.in_turn) keys_.erase(it);
    }
    late.push_back(std::move(oldest->job));
    waiting_.erase(oldest);
  }
}

void PasswordChecks::ReleasePlaceLocked(const std::string& key) {
  auto it = keys_.find(key);
  if (it == keys_.end()) return;
  KeyState& state = it->second;
  if (state.places > 0) --state.places;
  if (state.places == 0 && state.waiting.empty() && !state.in_turn) {
    keys_.erase(it);
    return;
  }
  OfferTurnLocked(it->first, state);
}

void PasswordChecks::TellLate(std::vector<Job>& late) {
  for (Job& job : late) {
    try {
      job(false);
    } catch (...) {
      // As for a job that runs: it reports its own failures.
    }
  }
  late.clear();
}

namespace {
// The workers yield to every other thread of the server: a storm of logins
// keeps them busy for as long as it lasts, and the walking players' answers
// must not wait behind a hash for the core. What the game leaves of the
// cores still goes to the checks. Lowering one's own priority needs no
// privilege; where it fails the workers run as the others do.
constexpr int kWorkerNiceness = 10;

void YieldToTheGame() {
  setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), kWorkerNiceness);
}
}  // namespace

void PasswordChecks::Work() {
  YieldToTheGame();
  for (;;) {
    Entry entry;
    std::function<void()> after;
    std::vector<Job> late;
    bool in_time = true;
    {
      std::unique_lock lock(lock_);
      wake_.wait(lock, [this] { return stopping_ || (!paused_ && !queue_.empty()); });
      if (stopping_) return;
      entry = std::move(queue_.front());
      queue_.pop_front();
      const Clock::time_point now = now_();
      in_time = now < entry.deadline;
      TakeLateLocked(now, late);
      FillPlacesLocked();  // the queue has room again
      after = after_each_job_;
      ++running_;
    }
    wake_.notify_all();
    TellLate(late);
    try {
      entry.job(in_time);
    } catch (...) {
      // The job reports its own failures; whatever it holds is released as
      // it goes.
    }
    entry.job = nullptr;  // what it held goes before it counts as done
    if (after) after();
    {
      std::lock_guard guard(lock_);
      --running_;
      ReleasePlaceLocked(entry.key);
      TakeLateLocked(now_(), late);
      FillPlacesLocked();
      idle_.notify_all();
    }
    wake_.notify_all();
    TellLate(late);
  }
}

PasswordChecks& ThePasswordChecks() {
  static PasswordChecks& pool = []() -> PasswordChecks& {
    static PasswordChecks checks;
    checks.SetAfterEachJob(ReleaseThreadHashingState);
    return checks;
  }();
  return pool;
}

}  // namespace veyrune::protocol
