#include "process_stats.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace veyrune::bots {

std::optional<ProcessStats> ReadProcessStats(int pid) {
  if (pid <= 0) return std::nullopt;
  const std::filesystem::path dir = std::filesystem::path("/proc") / std::to_string(pid);
  std::ifstream stat(dir / "stat");
  std::string text;
  if (!std::getline(stat, text)) return std::nullopt;
  // The command name may hold spaces and parentheses: fields count from
  // the last ')'.
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  // Skips the parenthesis and the space after it, so the first field read is number 3.
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  uint64_t utime = 0, stime = 0;
  // Fields 3.. after the name: state is 3, utime 14, stime 15, threads 20.
  ProcessStats stats;
  for (int number = 3; fields >> field; ++number) {
    if (number == 14) utime = std::stoull(field);
    if (number == 15) stime = std::stoull(field);
    if (number == 20) {
      stats.threads = std::stoull(field);
      break;
    }
  }
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  // At 100 ticks per second, utime 250 and stime 50 make 3 seconds.
  stats.cpu_seconds = static_cast<double>(utime + stime) / ticks;

  std::ifstream statm(dir / "statm");
  uint64_t size = 0, resident = 0;
  // statm counts pages, not bytes.
  if (statm >> size >> resident) stats.resident_bytes = resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));

  std::error_code error;
  for (auto it = std::filesystem::directory_iterator(dir / "fd", error); !error && it != std::filesystem::end(it);
       it.increment(error)) {
    ++stats.open_files;
  }
  return stats;
}

std::string DescribeProcess(const ProcessStats& stats) {
  char text[128];
  std::snprintf(text, sizeof text, "%llu threads, %.1f MiB resident, %llu open files",
                static_cast<unsigned long long>(stats.threads),
                static_cast<double>(stats.resident_bytes) / (1024.0 * 1024.0),
                static_cast<unsigned long long>(stats.open_files));
  return text;
}

}  // namespace veyrune::bots
