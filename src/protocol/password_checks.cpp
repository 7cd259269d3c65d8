#include "protocol/password_checks.h"

#include <algorithm>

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

bool PasswordChecks::Submit(std::function<void()> job, Bounds bounds) {
  {
    std::lock_guard guard(lock_);
    if (stopping_ || waiting_.size() >= bounds.queue) return false;
    waiting_.push_back(std::move(job));
    const size_t wanted = std::max<size_t>(1, bounds.threads);
    while (workers_.size() < wanted) workers_.emplace_back([this] { Work(); });
  }
  wake_.notify_one();
  return true;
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
  return waiting_.size();
}

void PasswordChecks::WaitUntilIdle() {
  std::unique_lock lock(lock_);
  idle_.wait(lock, [this] { return running_ == 0 && (waiting_.empty() || paused_ || stopping_); });
}

void PasswordChecks::Work() {
  for (;;) {
    std::function<void()> job, after;
    {
      std::unique_lock lock(lock_);
      wake_.wait(lock, [this] { return stopping_ || (!paused_ && !waiting_.empty()); });
      if (stopping_) return;
      job = std::move(waiting_.front());
      waiting_.pop_front();
      after = after_each_job_;
      ++running_;
    }
    try {
      job();
    } catch (...) {
      // The job reports its own failures; whatever it holds is released as
      // it goes.
    }
    job = nullptr;  // what it held goes before it counts as done
    if (after) after();
    std::lock_guard guard(lock_);
    --running_;
    idle_.notify_all();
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
