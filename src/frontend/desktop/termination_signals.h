#pragma once

#include <functional>
#include <memory>

class QSocketNotifier;

namespace veyrune::desktop {

// Blocks SIGINT and SIGTERM in the calling thread. Called before any other
// thread starts, every thread inherits the mask, so that these signals are
// never delivered to a handler: they wait for TerminationSignals to read
// them.
void BlockTerminationSignals();
// Gives the calling thread back the default actions of the two signals
// (for a program that cannot take them as events).
void UnblockTerminationSignals();

// SIGINT and SIGTERM as events of the thread that makes this object (the
// window's): a descriptor receives the blocked signals and a notifier on
// it hands each signal number to `received` from the event loop, where Qt
// may be called, which it may never be from a signal handler.
class TerminationSignals {
 public:
  // Throws std::system_error when the descriptor cannot be had.
  explicit TerminationSignals(std::function<void(int signal_number)> received);
  ~TerminationSignals();
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

 private:
  void ReadPending();

  std::function<void(int)> received_;
  int fd_ = -1;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace veyrune::desktop
