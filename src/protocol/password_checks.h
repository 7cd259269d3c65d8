#pragma once

// The hashing pool: a few worker threads that run the slow password work
// (a PBKDF2 check or the stored form of a new password, tens of
// milliseconds each) so that no loop thread ever waits for it. It knows
// nothing of logins: a job is any function, and a job that must finish on
// the loop posts its own continuation there.
//
// The queue is bounded: a job offered while it is full is refused at once
// and never run, so a flood of logins costs refusals, not memory or an
// ever longer wait for everyone.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace veyrune::protocol {

class PasswordChecks {
 public:
  struct Bounds {
    size_t threads = 2;  // workers at most (never fewer than one)
    size_t queue = 256;  // jobs waiting for a worker at most
  };

  PasswordChecks() = default;
  // Ends the workers once their jobs under way are done; jobs still waiting
  // are dropped unrun.
  ~PasswordChecks();
  PasswordChecks(const PasswordChecks&) = delete;
  PasswordChecks& operator=(const PasswordChecks&) = delete;

  // Queues `job` for a worker, starting workers up to `bounds.threads` (the
  // pool keeps the most it was ever asked for). False, and the job dropped
  // unrun, when `bounds.queue` jobs wait already. A job that throws is
  // dropped; the worker goes on.
  bool Submit(std::function<void()> job, Bounds bounds);

  // While paused the workers start no job: what is submitted waits in the
  // queue. Tests hold checks pending with it.
  void SetPaused(bool paused);

  // Run by the worker after each job, on its thread: what a job leaves in
  // thread-local state is freed there.
  void SetAfterEachJob(std::function<void()> step);

  // Jobs waiting for a worker (not those under way).
  size_t Waiting() const;
  // Returns once no job waits (unless paused) or is under way.
  void WaitUntilIdle();

 private:
  void Work();

  mutable std::mutex lock_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> waiting_;  // under lock_
  std::vector<std::thread> workers_;           // under lock_
  std::function<void()> after_each_job_;       // under lock_
  size_t running_ = 0;                         // under lock_: jobs under way
  bool paused_ = false;                        // under lock_
  bool stopping_ = false;                      // under lock_
};

// The server's hashing pool; its workers free the crypto library's state of
// their thread after each job.
PasswordChecks& ThePasswordChecks();

}  // namespace veyrune::protocol
