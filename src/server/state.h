#pragma once

#include <atomic>

namespace veyrune {

// One server state flag. Host functions read `active` on nearly every call,
// so a read is one load; every read and write is still one indivisible step
// in a single order that all threads agree on.
class StateFlag {
 public:
  bool Get() const { return value_.load(); }
  void Set(bool value) { value_.store(value); }
  // Sets the flag and returns what it held before, in one step.
  bool TestAndSet() { return value_.exchange(true); }

 private:
  std::atomic<bool> value_{false};
};

// The seven flags that say what the server is doing.
struct ServerStates {
  StateFlag active;                    // `ServerActive`
  StateFlag starting;                  // `ServerStarting`
  StateFlag saving;                    // `ServerSaving`
  StateFlag shutting_down;             // `ServerShuttingDown`
  StateFlag kick_in_progress;          // `KickInProgress`
  StateFlag list_in_progress;          // `ListInProgress`
  StateFlag shutdown_script_finished;  // `ShutdownScriptFinished`
};

// The process's server states; every world operation asks them first.
ServerStates& TheServerStates();

inline bool IsServerActive() { return TheServerStates().active.Get(); }
inline bool ServerStarting() { return TheServerStates().starting.Get(); }
inline bool ServerSaving() { return TheServerStates().saving.Get(); }
inline bool ServerShuttingDown() { return TheServerStates().shutting_down.Get(); }

}  // namespace veyrune
