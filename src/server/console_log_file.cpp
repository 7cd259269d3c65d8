#include "server/console_log_file.h"

#include <cstdio>
#include <fstream>

namespace veyrune {

std::string ConsoleLogStamp(const std::tm& t) {
  char buffer[64];
  // tm counts months from 0 and years from 1900: tm_mon 0 and tm_year 100 print as 01-2000.
  std::snprintf(buffer, sizeof buffer, "%02d-%02d-%04d (%02d-%02d-%02d)", t.tm_mday, t.tm_mon + 1, t.tm_year + 1900,
                t.tm_hour, t.tm_min, t.tm_sec);
  return buffer;
}

std::string ConsoleLogStampNow() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return ConsoleLogStamp(local);
}

std::string SortableStamp(std::time_t time) {
  std::tm local{};
  localtime_r(&time, &local);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return buffer;
}

bool WriteConsoleLogFile(const std::filesystem::path& file, std::string_view console_text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out << console_text << "done.\n...done.\n";
  // Flushed before the check so that a failed buffered write is reported.
  out.flush();
  return static_cast<bool>(out);
}

}  // namespace veyrune
