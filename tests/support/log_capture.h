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
  LogCapture() { TheLog().Clear(); }
  ~LogCapture() { background_.Terminate(); }

  std::vector<std::string> Lines() {
    while (!TheLog().QueuesEmpty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return console_.Lines();
  }

 private:
  MemoryConsole console_;
  BackgroundThread background_{TheLog(), console_};
};

}  // namespace veyrune::testing
