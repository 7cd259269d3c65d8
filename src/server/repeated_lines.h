#pragma once

// Console lines that clients can cause at will (a refused connection, a
// wrong password): an attack must not flood the console or the log file
// with them. For each key (an address, say) the first line of a minute is
// logged and the rest of that minute only counted; the count goes out with
// the key's next line after the minute.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace veyrune {

class RepeatedLines {
 public:
  using Clock = std::chrono::steady_clock;

  // Keys beyond `max_keys` in one window share a single entry, so a flood
  // of new keys costs bounded memory and still one line a window.
  explicit RepeatedLines(Clock::duration window = std::chrono::minutes(1), size_t max_keys = 4096);

  // 0 when this occurrence is only counted; otherwise it is to be logged,
  // and the result is how many times the key came since its last logged
  // line, this time included.
  uint64_t Admit(std::string_view key, Clock::time_point now = Clock::now());

  // Logs `text` for `key` when Admit says so, with the count WithCount
  // joins to it; otherwise only counts it.
  void Log(std::string_view key, std::string text, uint32_t pause_ms, Clock::time_point now = Clock::now());

  // "<text>" for a count of 1, otherwise "<text> (<count> times in the last
  // minute)": the line to log for what Admit returned.
  static std::string WithCount(std::string text, uint64_t count);

 private:
  struct Entry {
    Clock::time_point logged;  // when its last line went out
    uint64_t unlogged = 0;     // occurrences since then
  };
  void ForgetExpired(Clock::time_point now);

  const Clock::duration window_;
  const size_t max_keys_;
  std::mutex lock_;
  std::unordered_map<std::string, Entry> entries_;  // under lock_
};

}  // namespace veyrune
