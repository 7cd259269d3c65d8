#pragma once

// What another process costs, read from /proc: the game server's CPU time,
// threads and resident memory, measured beside the bots' own figures.

#include <cstdint>
#include <optional>

namespace veyrune::bots {

struct ProcessStats {
  double cpu_seconds = 0;  // user and system, all threads
  uint64_t threads = 0;
  uint64_t resident_bytes = 0;
  uint64_t open_files = 0;
};

// Nothing when the process does not exist or cannot be read.
std::optional<ProcessStats> ReadProcessStats(int pid);

}  // namespace veyrune::bots
