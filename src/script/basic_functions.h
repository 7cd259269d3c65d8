#pragma once

// The conversions and splits behind the Basic unit, as plain functions so
// that the server's own code (spoken lines, action texts, parameters) reads
// texts exactly as the scripts do.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace veyrune::script {

// Word `number` (from 1) of a text split at every single blank: two blanks
// make an empty word between them, a blank at the very end makes no further
// word, and an empty text is one empty word. Empty when there are fewer
// words or `number` is below 1.
std::string_view GetSubString(std::string_view text, int64_t number);

// The 32-bit value read as a signed integer: 4294967295 gives "-1".
std::string CardToStr(uint32_t value);

// A decimal 64-bit integer (optional sign, digits only) kept to its low 32
// bits, so that CardToStr and StrToCard undo each other. None for any other
// text, a value beyond 64 bits included.
std::optional<uint32_t> StrToCard(std::string_view text);

// Whole days from 30 December 1899 to the given civil date (31 December 1899
// is day 1).
int64_t DaysSince18991230(int year, unsigned month, unsigned day);

// The local date as such a day number, and the local time of day in seconds
// rounded to the nearest second (0 to 86400).
uint32_t LocalDayNumber(std::chrono::system_clock::time_point now);
int32_t LocalSecondsOfDay(std::chrono::system_clock::time_point now);

// A millisecond counter that wraps at 32 bits.
uint32_t TickCount32();

}  // namespace veyrune::script
