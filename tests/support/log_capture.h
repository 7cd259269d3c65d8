#pragma once

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "server/log.h"
#include "support/memory_console.h"

namespace veyrune::testing {

// Collects what the process's log puts on the console while it lives: a
// background thread drains the log as the server's does, so lines and the
// texts appended to them arrive in the order they were logged.
class LogCapture {
 public:
  LogCapture() = default;
  ~LogCapture() { background_.Terminate(); }

  std::vector<std::string> Lines() {
    while (!TheLog().QueuesEmpty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return console_.Lines();
  }

 private:
  // What earlier code left in the log is dropped before the background
  // thread starts, so none of it reaches this console.
  [[maybe_unused]] bool cleared_ = (TheLog().Clear(), true);
  MemoryConsole console_;
  BackgroundThread background_{TheLog(), console_};
};

}  // namespace veyrune::testing
