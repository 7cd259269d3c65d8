#pragma once

#include <mutex>

namespace veyrune {

// One server state flag with a lock of its own; every read and write takes it.
class StateFlag {
 public:
  bool Get() const {
    std::lock_guard guard(lock_);
    return value_;
  }
  void Set(bool value) {
    std::lock_guard guard(lock_);
    value_ = value;
  }
  // Sets the flag and returns what it held before, in one step.
  bool TestAndSet() {
    std::lock_guard guard(lock_);
    bool was = value_;
    value_ = true;
    return was;
  }

 private:
  mutable std::mutex lock_;
  bool value_ = false;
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
