/*
 * Table-driven checks of small helpers: picking a word out of a text, turning 32-bit numbers into
 * text and back, counting days, and cutting a sleep into pauses. The sleep helper gets its
 * activity check and its pause as callbacks, so the tests record the requested milliseconds
 * instead of waiting and end a sleep by returning false. No state is shared between the tests.
 */
#include "script/basic_functions.h"

#include <gtest/gtest.h>

#include <vector>

#include "script/script_host.h"

namespace veyrune::script {
namespace {

// Words count from 1, and two adjacent blanks enclose an empty word: "a  b" is "a", "", "b", so
// "b" is word 3. Numbers below 1 or past the last word also give an empty text.
TEST(GetSubStringTest, SplitsAtEverySingleBlank) {
  struct Case {
    std::string_view text;
    int64_t number;
    std::string_view word;
  };
  const Case cases[] = {
      {"a  b", 1, "a"},  {"a  b", 2, ""},     {"a  b", 3, "b"},        {"a  b", 4, ""},  {"a  b", 0, ""},
      {"a  b", -1, ""},  {"", 1, ""},         {"", 2, ""},             {"one ", 1, "one"},
      {"one ", 2, ""},   {" lead", 1, ""},    {" lead", 2, "lead"},    {"x y z", 3, "z"},
      {"a  ", 2, ""},    {"4711 2 words", 2, "2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetSubString(c.text, c.number), c.word) << '"' << c.text << "\" word " << c.number;
  }
}

// The text is that of the same 32 bits read as signed: 4294967295 has all bits set and prints as
// "-1", which reads back as 4294967295.
TEST(CardinalTextTest, SignedTextAndLow32BitsUndoEachOther) {
  struct Case {
    uint32_t value;
    std::string_view text;
  };
  const Case cases[] = {{0, "0"}, {2147483647, "2147483647"}, {2147483648u, "-2147483648"}, {4294967295u, "-1"}};
  for (const Case& c : cases) {
    EXPECT_EQ(CardToStr(c.value), c.text);
    EXPECT_EQ(StrToCard(c.text), c.value) << c.text;
  }
  // Unsigned text and 64-bit values keep their low 32 bits.
  EXPECT_EQ(StrToCard("4294967295"), 4294967295u);
  EXPECT_EQ(StrToCard("4294967296"), 0u);
  EXPECT_EQ(StrToCard("+12"), 12u);
  // This is the largest signed 64-bit value; one more, the last entry of the list below, is
  // refused instead of wrapped.
  EXPECT_EQ(StrToCard("9223372036854775807"), 0xFFFFFFFFu);
  for (std::string_view bad : {"", "-", "+", "abc", "12a", " 12", "12 ", "1.5", "$10", "9223372036854775808"}) {
    EXPECT_FALSE(StrToCard(bad).has_value()) << '"' << bad << '"';
  }
}

TEST(DateTest, DaysCountFromTheThirtiethOfDecember1899) {
  EXPECT_EQ(DaysSince18991230(1899, 12, 30), 0);
  EXPECT_EQ(DaysSince18991230(1899, 12, 31), 1);
  // 31 December is day 1, then 31 days of January, 28 of February and one more make 61.
  EXPECT_EQ(DaysSince18991230(1900, 3, 1), 61);  // 1900 has no 29 February
  EXPECT_EQ(DaysSince18991230(2000, 1, 1), 36526);
  EXPECT_EQ(DaysSince18991230(1899, 12, 1), -29);
}

// Below 1000 ms the sleep is one pause, even for 0. From 1000 on it goes in hundreds plus a
// remainder if there is one: 1099 gives ten times 100 and then 99.
TEST(ScriptSleepTest, SplitsLongSleepsIntoHundreds) {
  struct Case {
    uint32_t milliseconds;
    std::vector<uint32_t> pauses;
  };
  const std::vector<uint32_t> ten(10, 100);
  std::vector<uint32_t> ten_and_fifty = ten;
  ten_and_fifty.push_back(50);
  const Case cases[] = {{999, {999}}, {0, {0}}, {1000, ten}, {1050, ten_and_fifty}, {1099, [] {
                          std::vector<uint32_t> p(10, 100);
                          p.push_back(99);
                          return p;
                        }()}};
  for (const Case& c : cases) {
    std::vector<uint32_t> pauses;
    SplitSleep(
        c.milliseconds, [] { return true; },
        [&](uint32_t ms) {
          pauses.push_back(ms);
          return true;
        });
    EXPECT_EQ(pauses, c.pauses) << c.milliseconds;
  }
}

TEST(ScriptSleepTest, EndsWhenTheServerStopsOrTheRunIsStopped) {
  // The server stops being active during the third pause: the call
  // returns before the fourth (the first check is the one on entry).
  std::vector<uint32_t> pauses;
  int checks = 0;
  // Four checks pass: the one on entry and one before each of three pauses. The fifth fails, so
  // 300 of the 1050 ms are slept.
  SplitSleep(
      1050, [&] { return ++checks <= 4; },
      [&](uint32_t ms) {
        pauses.push_back(ms);
        return true;
      });
  EXPECT_EQ(pauses, std::vector<uint32_t>(3, 100));

  pauses.clear();
  SplitSleep(
      5000, [] { return false; },
      [&](uint32_t ms) {
        pauses.push_back(ms);
        return true;
      });
  EXPECT_TRUE(pauses.empty());

  // A pause cut short by a stop ends the whole sleep.
  pauses.clear();
  SplitSleep(
      1050, [] { return true; },
      [&](uint32_t ms) {
        pauses.push_back(ms);
        // The size already includes the current pause: the first returns true, the second false,
        // so two are recorded.
        return pauses.size() < 2;
      });
  EXPECT_EQ(pauses, std::vector<uint32_t>(2, 100));
}

}  // namespace
}  // namespace veyrune::script
