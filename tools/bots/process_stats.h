#pragma once

// What another process costs, read from /proc: the game server's CPU time,
// threads and resident memory, measured beside the bots' own figures.

#include <cstdint>
#include <optional>
#include <string>

namespace veyrune::bots {

struct ProcessStats {
  double cpu_seconds = 0;  // user and system, all threads
  uint64_t threads = 0;
  uint64_t resident_bytes = 0;
  uint64_t open_files = 0;
};

// Nothing when the process does not exist or cannot be read.
std::optional<ProcessStats> ReadProcessStats(int pid);

// "9 threads, 61.2 MiB resident, 520 open files".
std::string DescribeProcess(const ProcessStats& stats);

}  // namespace veyrune::bots
