#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "server/failed_logins.h"

namespace veyrune {
namespace {

using namespace std::chrono_literals;

const auto t0 = FailedLogins::Clock::time_point{} + 1000s;

void Fail(FailedLogins& table, const std::string& address, FailedLogins::Clock::time_point now) {
  ASSERT_TRUE(table.BeginCheck(address, 3, now));
  table.EndCheck(address, true, now);
}

TEST(FailedLoginsTest, TheMinuteRunsFromTheFirstFailure) {
  FailedLogins table(60s, 16);
  ASSERT_NO_FATAL_FAILURE(Fail(table, "a", t0));
  ASSERT_NO_FATAL_FAILURE(Fail(table, "a", t0 + 30s));
  ASSERT_NO_FATAL_FAILURE(Fail(table, "a", t0 + 59s));
  EXPECT_FALSE(table.BeginCheck("a", 3, t0 + 59s));
  // Not a sliding window: the last failure was a second ago, the first a minute.
  EXPECT_TRUE(table.BeginCheck("a", 3, t0 + 60s));
  // A right password neither counts nor clears what failed.
  table.EndCheck("a", false, t0 + 60s);
  EXPECT_TRUE(table.BeginCheck("b", 3, t0 + 60s));
}

TEST(FailedLoginsTest, ChecksUnderWayAreNoFailuresUntilTheyFail) {
  FailedLogins table(60s, 16);
  ASSERT_NO_FATAL_FAILURE(Fail(table, "a", t0));
  // Players behind one address logging in together: none is refused for
  // the others' checks.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(table.BeginCheck("a", 3, t0)) << "check " << i;
  // A check whose client left is no failure.
  table.EndCheck("a", false, t0);
  EXPECT_TRUE(table.BeginCheck("a", 3, t0));
  // Two more that fail reach the limit of three: the next is refused.
  table.EndCheck("a", true, t0);
  table.EndCheck("a", true, t0);
  EXPECT_FALSE(table.BeginCheck("a", 3, t0));
}

TEST(FailedLoginsTest, TheTableStaysWithinItsSize) {
  FailedLogins table(60s, 4);
  for (int i = 0; i < 100; ++i) ASSERT_NO_FATAL_FAILURE(Fail(table, "flood " + std::to_string(i), t0 + 1s * i));
  EXPECT_LE(table.Addresses(), 4u);
  // Addresses that logged in without a failure leave nothing behind.
  FailedLogins quiet(60s, 4);
  ASSERT_TRUE(quiet.BeginCheck("a", 3, t0));
  quiet.EndCheck("a", false, t0);
  EXPECT_EQ(quiet.Addresses(), 0u);
  // The newest lock-outs survive a flood: the oldest minute goes first.
  FailedLogins kept(60s, 2);
  for (int i = 0; i < 3; ++i) ASSERT_NO_FATAL_FAILURE(Fail(kept, "old", t0));
  for (int i = 0; i < 3; ++i) ASSERT_NO_FATAL_FAILURE(Fail(kept, "new", t0 + 10s));
  ASSERT_NO_FATAL_FAILURE(Fail(kept, "newest", t0 + 20s));
  EXPECT_FALSE(kept.BeginCheck("new", 3, t0 + 20s));
  EXPECT_TRUE(kept.BeginCheck("old", 3, t0 + 20s));
}

}  // namespace
}  // namespace veyrune
