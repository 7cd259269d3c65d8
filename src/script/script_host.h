#pragma once

// The script host: the catalogues of the running shard, the start of script
// runs with their registry, the host functions they call, and the steps the
// server's sequences take for scripts.
//
// Runs are tasks on a few worker threads. A run that sleeps or waits for a
// player's line suspends: its frames stay in its executor, its worker takes
// the next run, and one timer (or the line) puts it back in the ready queue.
// A run that computes for longer than a time slice without calling the host
// is preempted at its next backward jump or call and goes to the back of the
// queue, so one busy script cannot starve the others.
//
// World safety. Host functions that reach world structures run inside the
// host gate; the erase of the shutdown, and of a failed start, first tells
// every registered run to stop and then closes the gate while the world and
// the catalogues are emptied. So no run is ever inside such a function while
// the world changes under it, and a run stopped by the erase never enters
// one again; the erase waits for runs to leave the host, never for them to
// end, and a run that is not stopped waits at the closed gate until the
// erase is over. Runs started before an erase that have not yet registered
// belong to an older generation and end without running.
//
// The gate costs a run no lock and no atomic read-modify-write per call:
// a run marks itself inside, then reads whether the gate is closed and
// whether it was stopped; the erase closes the gate and then reads every
// run's mark. A memory barrier between the write and the read on each side
// makes one of the two see the other; the runs' side of it is free, since
// the erase forces it on every thread of the process at once (membarrier),
// where the kernel offers that (see HostBarrier).

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "pascal/executor.h"
#include "script/catalogue.h"
#include "script/script_kind.h"
#include "server/state.h"

namespace veyrune {
class World;
}

namespace veyrune::script {

using ScriptParameters = std::array<std::string, 5>;

// What the host needs of the rest of the server; every member may be empty.
struct HostServices {
  std::function<void()> save_world_state;  // SaveWorldState from a script
  std::function<void()> shut_down;         // ShutDown from a script
  // The logout that follows every onlogout run, and that takes its place
  // when the script is missing or cannot run: the player's index.
  std::function<void(uint32_t player)> logout;
};

// Extra things one run needs (the pages of the HTTP service): functions for
// this run only, and what to do when it ends (`ran`: its main block ran;
// false for a run that never got that far).
struct RunHooks {
  std::vector<std::pair<std::string, pascal::NativeFunction>> functions;
  std::function<void(bool ran)> on_end;
};

// How a host function meets the server's state.
struct HostFunctionRules {
  // Does nothing and returns its empty value while the server is not
  // active (the rule for nearly every host function).
  bool needs_active = true;
  // Reaches world structures, so runs inside the host gate (see above).
  // Functions that may block for long (sleeps, the save and shutdown
  // sequences) must stay outside, or the erase would wait on them.
  bool reaches_world = true;
  // Registered for the runs of HTTP scripts only: a script of another kind
  // that calls it compiles but cannot be loaded.
  bool http_runs_only = false;
  // May hold its worker for long (the save and shutdown sequences, which
  // wait for other runs): when every worker is inside such a function the
  // pool grows by one, so that the runs they wait for still get a thread.
  bool blocks_worker = false;
};

// The run a host function was called from, for functions that need it.
class ScriptRun;

// A host function with its rules folded into the one plain function the
// executor calls (see Ruled, below ScriptRun).
struct RuledFunction {
  pascal::NativeFunction function;
  HostFunctionRules rules;
};
template <class F>
RuledFunction Ruled(F function, HostFunctionRules rules);

class ScriptHost {
 public:
  ScriptHost(ServerStates& states, World& world);
  ~ScriptHost();
  ScriptHost(const ScriptHost&) = delete;
  ScriptHost& operator=(const ScriptHost&) = delete;

  void SetServices(HostServices services);

  // Registers a host function under its declared name, wrapped in `rules`.
  // Functions bound after a start count from the next start.
  template <class F>
    requires std::is_invocable_v<F&, pascal::NativeCall&>
  void Bind(std::string_view name, F function, HostFunctionRules rules = {}) {
    if (rules.blocks_worker) {
      // Counted while inside, so that the pool grows when every worker is.
      Bind(name, Ruled(
                     [this, inner = std::move(function)](pascal::NativeCall& call) mutable {
                       EnterBlocking();
                       struct Leave {
                         ScriptHost* host;
                         ~Leave() { host->LeaveBlocking(); }
                       } leave{this};
                       inner(call);
                     },
                     rules));
      return;
    }
    Bind(name, Ruled(std::move(function), rules));
  }
  void Bind(std::string_view name, RuledFunction function);
  // Whether a host function is registered under that name (letter case
  // ignored).
  bool IsBound(std::string_view name) const;

  // --- Steps of the server's sequences -----------------------------------
  // Compiles every script of the shard into fresh catalogues (logging each
  // file); the catalogues are kept only when all compiled.
  bool CompileScripts(const std::filesystem::path& home);
  // One run of each NPC's script, with the NPC's index as Parameter1.
  bool StartNpcScripts();
  // Seeds RandomInteger's generator.
  void SeedRandom();
  // "onstart" and "onshutdown"; for "onshutdown" the server's
  // ShutdownScriptFinished is set when the run ends or at once when it
  // cannot run.
  void StartMiscScript(std::string_view name) { StartScript(ScriptKind::kMisc, name, {}); }
  // The shutdown waits for "onshutdown" before it saves the world; a run
  // that has not ended after this long (a script stuck in a loop) is
  // stopped, so that the shutdown goes on and the world is saved.
  void set_onshutdown_limit(std::chrono::milliseconds limit);
  // Stops every registered run, waits until no run is inside the host, then
  // runs `erase_world` and empties the catalogues while none can enter.
  void StopRunsAndErase(const std::function<void()>& erase_world);

  // --- Starting scripts -----------------------------------------------------
  // Starts a run of the named script of that kind and returns at once. An
  // empty name does nothing; a missing script logs its line. The run, while
  // it lasts, for a caller that may have to stop it (empty when none began).
  std::weak_ptr<ScriptRun> StartScript(ScriptKind kind, std::string_view name, ScriptParameters parameters,
                                       RunHooks hooks = {});
  // Whether the current catalogues hold the script (the command check).
  bool HasScript(ScriptKind kind, std::string_view name) const;
  std::shared_ptr<const ScriptCatalogues> catalogues() const { return catalogues_.load(); }

  // Runs registered now (tests and benchmarks).
  size_t RegisteredRuns() const;
  // Runs started and not ended yet, registered or not, suspended included.
  size_t LiveRuns() const { return live_runs_.load(); }
  // Live runs suspended now (asleep or waiting for a line).
  size_t SuspendedRuns() const { return suspended_runs_.load(); }

  // Worker threads that take runs when none is inside a blocking host
  // function (the core count by default; at least 1). Counts from the next
  // run a worker takes.
  void set_workers(size_t count);

  ServerStates& states() const { return states_; }
  HostServices services() const;
  // A uniform draw from 0 to `limit`, both included; 0 for a limit below 1.
  int64_t RandomUpTo(int64_t limit);

  // The body of a worker thread (called by the thread's entry only).
  void WorkerThread();

  // Suspends the calling run (from inside its host function) for that many
  // milliseconds: one pause below 1000 ms; from 1000 on, a sleep that ends
  // early once the server stops being active (within a tenth of a second),
  // the rule of SplitSleep without waking the run every 100 ms.
  void SleepRun(pascal::NativeCall& call, uint32_t milliseconds);

 private:
  friend class ScriptRun;
  void BindBasicFunctions();
  void BindHostLevelFunctions();
  // The host functions of a run of that kind.
  std::shared_ptr<const pascal::NativeTable> Table(ScriptKind kind);
  bool Register(const std::shared_ptr<ScriptRun>& run);
  void Leave(const ScriptRun& run);
  struct Worker;
  // One step of a run on a worker: its start, or going on after a pause.
  void Step(const std::shared_ptr<ScriptRun>& run, Worker& self);
  // The start of a run: false when it ended there (not run at all).
  bool Begin(const std::shared_ptr<ScriptRun>& run);
  // The end of every run: it no longer counts as live.
  void Retire(ScriptRun& run);
  std::unique_ptr<pascal::Executor> TakeExecutor(ScriptRun& run);
  // Ends a run stopped while paused, without its end-of-run actions.
  void EndStopped(ScriptRun& run);
  void Enqueue(std::shared_ptr<ScriptRun> run);
  void EnqueueLocked(std::shared_ptr<ScriptRun> run);  // under pool_lock_
  // Under pool_lock_: a new worker thread; false when none could start.
  bool SpawnWorker();
  void EnterBlocking();
  void LeaveBlocking();
  void TimerThread();
  // Asks the runs that have held their worker for a whole slice to yield,
  // when other runs wait for one.
  void PreemptLongSteps();
  void EndOfRun(const ScriptRun& run, bool ran);
  void LogoutOf(std::string_view parameter);
  void WatchOnshutdown(std::weak_ptr<ScriptRun> run);
  bool Launch(std::shared_ptr<ScriptRun> run);
  // StartScript; a missing script's line goes to `deferred_lines` when given.
  std::weak_ptr<ScriptRun> Start(ScriptKind kind, std::string_view name, ScriptParameters parameters,
                                 RunHooks hooks, std::vector<std::string>* deferred_lines);

  ServerStates& states_;
  World& world_;

  mutable std::mutex services_lock_;
  HostServices services_;

  mutable std::mutex bindings_lock_;
  struct Binding {
    std::string name;
    RuledFunction function;
  };
  std::vector<Binding> bindings_;
  std::shared_ptr<const pascal::NativeTable> table_;       // every run but HTTP's
  std::shared_ptr<const pascal::NativeTable> http_table_;  // HTTP runs

  std::atomic<std::shared_ptr<const ScriptCatalogues>> catalogues_;

  // The host gate (see the top of this file): closed by the erase while it
  // waits for the runs inside to leave and empties the world. Runs that
  // find it closed and are not stopped wait for gate_opened_.
  std::atomic<bool> gate_closed_{false};
  std::mutex gate_lock_;
  std::condition_variable gate_opened_;
  std::mutex erase_lock_;  // one erase at a time
  void WaitForOpenGate();

  mutable std::mutex registry_lock_;
  std::vector<std::shared_ptr<ScriptRun>> registry_;
  // One per erase; changed under registry_lock_, read by starts without it.
  std::atomic<uint64_t> generation_{0};
  std::atomic<size_t> live_runs_{0};
  std::atomic<size_t> suspended_runs_{0};

  // The workers and the ready queue.
  struct Worker {
    std::mutex lock;
    pascal::Executor* executor = nullptr;  // the step it runs now, under lock
    uint64_t steps = 0;                    // steps begun, under lock
    uint64_t seen = 0;                     // `steps` at the timer's last look
  };
  std::mutex pool_lock_;
  std::condition_variable work_ready_;
  std::condition_variable pool_changed_;
  std::deque<std::shared_ptr<ScriptRun>> ready_;
  std::vector<Worker*> workers_;
  size_t base_workers_ = 1;
  size_t starting_workers_ = 0;  // created, not yet in workers_
  size_t waiting_workers_ = 0;  // idle, waiting for work
  size_t wakes_pending_ = 0;    // of those, notified and not yet awake
  size_t blocked_workers_ = 0;  // inside a blocking host function
  bool closing_ = false;

  // The one timer of every sleeping run, and the time slices of the
  // running ones.
  struct Sleeper {
    std::chrono::steady_clock::time_point due;
    uint64_t token;  // the suspension it ends
    std::weak_ptr<ScriptRun> run;
    bool ends_when_inactive;
    bool operator>(const Sleeper& other) const { return due > other.due; }
  };
  std::mutex timer_lock_;
  std::condition_variable timer_changed_;
  std::vector<Sleeper> sleepers_;  // a min-heap on `due`
  size_t inactive_enders_ = 0;  // entries for sleeps of a second and more
  bool timer_closing_ = false;
  std::atomic<size_t> running_steps_{0};
  std::atomic<bool> timer_ticking_{false};  // the timer looks at time slices
  std::thread timer_;

  std::mutex watch_lock_;
  std::chrono::milliseconds onshutdown_limit_ = std::chrono::minutes(10);
  std::jthread watch_;

  std::mutex random_lock_;
  std::mt19937_64 random_{std::random_device{}()};
};

// One script run (`tscriptthread`): what it runs and the state the host
// and the erase share with it.
class ScriptRun : public std::enable_shared_from_this<ScriptRun> {
 public:
  // The run a host function is called from.
  static ScriptRun& Of(const pascal::NativeCall& call) {
    return *static_cast<ScriptRun*>(call.executor().user_data());
  }

  const std::string& display_name() const { return script_.display_name; }
  const ScriptParameters& parameters() const { return parameters_; }
  ScriptKind kind() const { return kind_; }
  ScriptHost& host() const { return host_; }

  // Set once the erase has told the run to stop.
  bool stopped() const { return stop_word_.load(std::memory_order_acquire) != 0; }
  // The host gate, around a world-reaching host function: false for a
  // stopped run, which must not go in; otherwise LeaveHost must follow. A
  // run that is not stopped waits here while an erase is under way.
  bool EnterHost();
  void LeaveHost() { in_host_.store(0, std::memory_order_release); }
  // Stops the run: its script ends at its next call or backward jump (a
  // suspended run ends at once), and its end-of-run actions do not take
  // place.
  void Stop();

  // For a host function: the run suspends when the function returns, until
  // Wake is called with the token returned here (from any thread, even
  // before the function has returned). `result`, when valid, is the call's
  // String result, which Wake's text fills. `cancel` is called when the run
  // is stopped while it waits (to withdraw what would wake it).
  uint64_t Suspend(pascal::NativeCall& call, bool fills_result);
  void SetCancel(uint64_t token, std::function<void()> cancel);
  // Puts the run back in the ready queue; `text` goes to the result. Does
  // nothing for a suspension that has ended already.
  void Wake(uint64_t token, std::string text = {});

  // Made by the host only (the key), in one allocation with its count.
  class Key {
    friend class ScriptHost;
    Key() = default;
  };
  ScriptRun(Key, ScriptHost& host, ScriptKind kind, std::shared_ptr<const ScriptCatalogues> catalogues,
            const CompiledScript& script, ScriptParameters parameters, RunHooks hooks,
            std::shared_ptr<const pascal::NativeTable> table, uint64_t generation);

 private:
  friend class ScriptHost;

  enum class Phase { kQueued, kRunning, kSuspended, kEnded };

  ScriptHost& host_;
  const ScriptKind kind_;
  // The catalogues the script came from: they keep `script_` alive for
  // the run even when the erase empties the host's.
  const std::shared_ptr<const ScriptCatalogues> catalogues_;
  const CompiledScript& script_;
  const ScriptParameters parameters_;
  RunHooks hooks_;
  const std::shared_ptr<const pascal::NativeTable> table_;
  const uint64_t generation_;
  size_t slot_ = 0;

  std::mutex lock_;
  // Set and reset under lock_ by the worker that runs the step, which alone
  // uses it between; Stop reaches it under lock_.
  std::unique_ptr<pascal::Executor> executor_;
  Phase phase_ = Phase::kQueued;  // under lock_
  uint64_t token_ = 0;             // the current suspension, under lock_
  bool wake_pending_ = false;      // woken before the step returned, under lock_
  std::function<void()> cancel_;   // under lock_
  pascal::ValueRef result_;        // filled before the next step
  std::string text_;               // under lock_
  std::atomic<int32_t> stop_word_{0};
  static_assert(sizeof(std::atomic<int32_t>) == sizeof(int32_t));
  // 1 while the run is inside a world-reaching host function (or about to
  // find out whether it may go in); written by the run only.
  std::atomic<int32_t> in_host_{0};
  void MarkInHost();
  bool EnterHostSlowly();
};

// The barrier between a run's mark and its reads of the gate. When the
// kernel can make the erase's barrier run on every thread of the process
// (membarrier), the run's own side only has to keep the compiler from
// reordering; otherwise the mark is a full barrier of its own. Decided
// once, before any run starts.
class HostBarrier {
 public:
  static bool Asymmetric() { return asymmetric_.load(std::memory_order_relaxed); }
  // Registers the process for the erase's barrier; idempotent.
  static void Prepare();
  // The erase's side: after closing the gate, before reading the marks.
  static void Heavy();

 private:
  static std::atomic<bool> asymmetric_;
};

inline void ScriptRun::MarkInHost() {
  if (HostBarrier::Asymmetric()) [[likely]] {
    in_host_.store(1, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
  } else {
    in_host_.exchange(1, std::memory_order_seq_cst);
  }
}

inline bool ScriptRun::EnterHost() {
  MarkInHost();
  // The gate first: a run that finds it open again after an erase sees the
  // stop that erase gave it.
  if (!host_.gate_closed_.load(std::memory_order_seq_cst) && !stopped()) [[likely]] return true;
  return EnterHostSlowly();
}

// Leaves a host function's result at its type's zero: 0, false, the empty
// string or array, a record of zeros. What a function that does nothing
// returns.
void ReturnEmpty(pascal::NativeCall& call);

// The splitting of ScriptSleep: below 1000 ms one pause; from 1000 on
// pauses of 100 ms while the server stays active, then the remainder below
// 100. `pause` returns false to end the sleep at once.
void SplitSleep(uint32_t milliseconds, const std::function<bool()>& active,
                const std::function<bool(uint32_t)>& pause);

// The process's script host.
ScriptHost& TheScriptHost();

// The rules applied before `F` runs, in the executor's one call: the
// active rule first, then the gate; a function that may not run returns
// its empty value.
template <class F, bool kNeedsActive, bool kReachesWorld>
void RuledEntry(const void* context, pascal::NativeCall& call) {
  F& function = *static_cast<F*>(const_cast<void*>(context));
  if constexpr (kNeedsActive || kReachesWorld) {
    ScriptRun& run = ScriptRun::Of(call);
    if constexpr (kNeedsActive) {
      if (!run.host().states().active.Get()) return ReturnEmpty(call);
    }
    if constexpr (kReachesWorld) {
      if (!run.EnterHost()) return ReturnEmpty(call);
      struct Leave {
        ScriptRun& run;
        ~Leave() { run.LeaveHost(); }
      } leave{run};
      function(call);
      return;
    }
  }
  function(call);
}

template <class F>
RuledFunction Ruled(F function, HostFunctionRules rules) {
  using Callable = std::decay_t<F>;
  pascal::NativeFunction::Entry entry;
  if (rules.needs_active) {
    entry = rules.reaches_world ? &RuledEntry<Callable, true, true> : &RuledEntry<Callable, true, false>;
  } else {
    entry = rules.reaches_world ? &RuledEntry<Callable, false, true> : &RuledEntry<Callable, false, false>;
  }
  return {pascal::NativeFunction(entry, std::make_shared<Callable>(std::move(function))), rules};
}

}  // namespace veyrune::script
