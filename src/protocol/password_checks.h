#pragma once

// The hashing pool: a few worker threads that run the slow password work
// (a PBKDF2 check or the stored form of a new password, tens of
// milliseconds each) so that no loop thread ever waits for it. It knows
// nothing of logins: a job is any function, and a job that must finish on
// the loop posts its own continuation there.
//
// Fair under a storm. Every job comes with a key (the client's address):
// one key holds at most `per_key` places in the queue (its jobs queued or
// under way), so a flood from one address takes a few places and no more,
// however many connections it opens. A job that finds no place, because
// its key's are taken or the queue is full, waits for one rather than
// being refused; places that come free go to the waiting keys in turn, one
// job each, and within a key in the order of their coming. A player behind
// one of a hundred addresses so waits behind about one job of each of the
// others, not behind everything an attacker sent first.
//
// Bounded. The queue holds `queue` jobs; the jobs waiting for a place are
// at most `waiting` (the callers' own bound: a login holds its connection,
// so there are never more than the open connections); one more is refused
// at once. A job that has not reached a worker by its deadline is not run:
// it is told so (`in_time` false) as soon as the pool notices, which is at
// the latest when the job under way ends, and goes.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace veyrune::protocol {

class PasswordChecks {
 public:
  using Clock = std::chrono::steady_clock;

  struct Bounds {
    size_t threads = 2;     // workers at most (never fewer than one)
    size_t queue = 256;     // jobs queued for a worker at most
    size_t per_key = 4;     // places of one key at most: its jobs queued or under way (at least one)
    size_t waiting = 5000;  // jobs waiting for a place at most
  };

  // Runs on a worker with `in_time` true; or, once its deadline has passed
  // before a worker took it, with false on whichever thread noticed (a
  // worker, or the one submitting). Never both, and always once for a job
  // accepted, except at the pool's end.
  using Job = std::function<void(bool in_time)>;

  PasswordChecks() = default;
  // Ends the workers once their jobs under way are done; jobs still queued
  // or waiting are dropped unrun.
  ~PasswordChecks();
  PasswordChecks(const PasswordChecks&) = delete;
  PasswordChecks& operator=(const PasswordChecks&) = delete;

  // Queues `job` for a worker, or lets it wait for a place of `key`,
  // starting workers up to `bounds.threads` (the pool keeps the most it was
  // ever asked for; the other bounds are those of the latest call). False,
  // and the job dropped unrun, when `bounds.waiting` jobs wait already or
  // the pool is ending. A job that throws is dropped; the worker goes on.
  // Deadlines are taken to come in the order of their jobs.
  bool Submit(std::string_view key, Clock::time_point deadline, Job job, Bounds bounds);

  // The clock deadlines are read on (tests move theirs).
  void SetClock(std::function<Clock::time_point()> clock);

  // While paused the workers start no job: what is submitted stays queued
  // or waiting. Tests hold checks pending with it.
  void SetPaused(bool paused);

  // Run by the worker after each job, on its thread: what a job leaves in
  // thread-local state is freed there.
  void SetAfterEachJob(std::function<void()> step);

  // Jobs not under way: queued or waiting for a place.
  size_t Waiting() const;
  // Of them, the jobs of `key`: queued, and waiting for a place.
  struct KeyJobs {
    size_t queued = 0;
    size_t waiting = 0;
    bool operator==(const KeyJobs&) const = default;
  };
  KeyJobs JobsOf(std::string_view key) const;
  // Returns once no job is queued or waits (unless paused) or is under way.
  void WaitUntilIdle();

 private:
  struct Entry {
    std::string key;
    Clock::time_point deadline;
    Job job;
  };
  // The jobs of one key that are queued or under way, and those waiting.
  struct KeyState {
    size_t places = 0;
    std::deque<std::list<Entry>::iterator> waiting;  // into waiting_, oldest first
    bool in_turn = false;                            // listed in turns_
  };

  void Work();
  // Under lock_: hands free places to the waiting keys in turn, one job
  // each, while the queue has room.
  void FillPlacesLocked();
  // Under lock_: takes the waiting jobs whose deadline has passed out, to
  // be told so once the lock is released.
  void TakeLateLocked(Clock::time_point now, std::vector<Job>& late);
  // Under lock_: a job of `key` has left the queue or its place.
  void ReleasePlaceLocked(const std::string& key);
  // Under lock_: lists `key` for a turn when it has a job waiting and a
  // place free.
  void OfferTurnLocked(const std::string& key, KeyState& state);
  // Outside lock_.
  static void TellLate(std::vector<Job>& late);

  mutable std::mutex lock_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<Entry> queue_;                            // under lock_: admitted, for the workers
  std::list<Entry> waiting_;                           // under lock_: without a place, oldest first
  std::unordered_map<std::string, KeyState> keys_;     // under lock_: keys with jobs queued, under way or waiting
  std::deque<std::string> turns_;                      // under lock_: keys whose turn for a place comes
  Bounds bounds_;                                      // under lock_: the latest
  std::function<Clock::time_point()> now_ = Clock::now;  // under lock_
  std::vector<std::thread> workers_;                   // under lock_
  std::function<void()> after_each_job_;               // under lock_
  size_t running_ = 0;                                 // under lock_: jobs under way
  bool paused_ = false;                                // under lock_
  bool stopping_ = false;                              // under lock_
};

// The server's hashing pool; its workers free the crypto library's state of
// their thread after each job.
PasswordChecks& ThePasswordChecks();

}  // namespace veyrune::protocol
