/*
 * Splits text into words, converts between 32-bit values and decimal text, and reads the clocks.
 * The functions keep no state between calls, so they can be called in any order. Unusable input to
 * the two parsing functions gives an empty view or no value, not an exception. Both local-time
 * functions start from LocalTime, and the day number then goes through DaysSince18991230.
 */
#include "script/basic_functions.h"

#include <time.h>

#include <charconv>
#include <limits>

namespace veyrune::script {

// The result is a view into `text` and lasts only as long as the caller's characters.
std::string_view GetSubString(std::string_view text, int64_t number) {
  if (number < 1) return {};
  size_t start = 0;
  for (int64_t word = 1;; ++word) {
    size_t blank = text.find(' ', start);
    // Tested before the end checks, so the last word and an empty text's single word are still
    // returned. In "a  b", word 2 starts on the second blank and has length 0.
    if (word == number) return text.substr(start, blank == std::string_view::npos ? std::string_view::npos : blank - start);
    // A blank at the very end ends the text; it does not open another word.
    if (blank == std::string_view::npos || blank + 1 == text.size()) return {};
    start = blank + 1;
  }
}

std::string CardToStr(uint32_t value) { return std::to_string(static_cast<int32_t>(value)); }

std::optional<uint32_t> StrToCard(std::string_view text) {
  size_t digits = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
  // Refuses an empty text and a lone sign, so text[0] exists below.
  if (digits == text.size()) return std::nullopt;
  for (size_t i = digits; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  }
  // from_chars takes a minus but no plus.
  std::string_view number = text[0] == '+' ? text.substr(1) : text;
  int64_t value = 0;
  auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
  // Keeps the low 32 bits: "-1" becomes 4294967295 and "4294967296" becomes 0.
  return static_cast<uint32_t>(static_cast<uint64_t>(value));
}

int64_t DaysSince18991230(int year, unsigned month, unsigned day) {
  using namespace std::chrono;
  const sys_days date = std::chrono::year{year} / std::chrono::month{month} / std::chrono::day{day};
  const sys_days epoch = std::chrono::year{1899} / December / std::chrono::day{30};
  return (date - epoch).count();
}

namespace {

struct tm LocalTime(std::chrono::system_clock::time_point now) {
  time_t seconds = std::chrono::system_clock::to_time_t(now);
  struct tm local {};
  localtime_r(&seconds, &local);
  return local;
}

}  // namespace

uint32_t LocalDayNumber(std::chrono::system_clock::time_point now) {
  struct tm local = LocalTime(now);
  // tm_year counts from 1900 and tm_mon from 0.
  return static_cast<uint32_t>(DaysSince18991230(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                                                  static_cast<unsigned>(local.tm_mday)));
}

int32_t LocalSecondsOfDay(std::chrono::system_clock::time_point now) {
  struct tm local = LocalTime(now);
  auto since_second = now - std::chrono::floor<std::chrono::seconds>(now);
  int32_t seconds = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
  // A leap second reads as the last second of the day.
  if (seconds > 86399) seconds = 86399;
  // Rounding comes after the cap, so 23:59:59.5 gives 86400 while LocalDayNumber still names the
  // day that is ending.
  if (since_second >= std::chrono::milliseconds(500)) ++seconds;
  return seconds;
}

uint32_t TickCount32() {
  // The steady clock does not jump when the system time is set.
  auto since = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

}  // namespace veyrune::script
