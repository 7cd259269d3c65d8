#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "server/limits.h"
#include "server/repeated_lines.h"

namespace veyrune {
namespace {

using namespace std::chrono_literals;

class LimitsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("veyrune-limits-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path Write(const std::string& text) {
    std::ofstream(dir_ / "config.ini") << text;
    return dir_ / "config.ini";
  }
  std::filesystem::path dir_;
};

TEST_F(LimitsFileTest, MissingFileAndMissingSectionGiveTheDefaults) {
  EXPECT_EQ(ReadGameLimits(dir_ / "absent.ini"), GameLimits{});
  EXPECT_EQ(ReadGameLimits(Write("[Paths]\nmap0=x\n")), GameLimits{});
}

TEST_F(LimitsFileTest, EveryKeyIsReadAndValuesOutOfRangeKeepTheirDefaults) {
  GameLimits read = ReadGameLimits(Write(
      "[Limits]\n"
      "Connections Per Address=3\n"
      "Connections=0\n"              // below 1: default
      "Login Time Limit=12\n"
      "Packets Per Second=many\n"    // not a number: default
      "Packet Burst=40\n"
      "Over Budget Time Limit=2\n"
      "Failed Logins Per Minute=-4\n"  // negative: default
      "Password Iterations=1\n"
      "Hashing Threads=65\n"         // above the bound: default
      "Hashing Queue=9\n"
      "Characters Per Address Per Hour=2\n"));
  GameLimits expected;
  expected.connections_per_address = 3;
  expected.login_time_limit = 12s;
  expected.packet_burst = 40;
  expected.over_budget_time_limit = 2s;
  expected.password_iterations = 1;
  expected.hashing_queue = 9;
  expected.characters_per_address_per_hour = 2;
  EXPECT_EQ(read, expected);
}

TEST(RepeatedLinesTest, FirstLineOfAMinuteIsLoggedAndTheRestCountedIntoTheNext) {
  RepeatedLines lines(60s, 16);
  const auto t0 = RepeatedLines::Clock::time_point{} + 1000s;
  struct Step {
    const char* key;
    std::chrono::seconds at;
    uint64_t admitted;
  };
  const Step steps[] = {
      {"10.0.0.1", 0s, 1},    // first: logged
      {"10.0.0.1", 1s, 0},    // counted
      {"10.0.0.2", 2s, 1},    // another key has its own minute
      {"10.0.0.1", 59s, 0},   // still in the minute
      {"10.0.0.1", 60s, 3},   // the minute is over: two counted plus this one
      {"10.0.0.1", 61s, 0},
      {"10.0.0.2", 200s, 1},  // nothing counted since its line
  };
  for (const Step& step : steps) {
    EXPECT_EQ(lines.Admit(step.key, t0 + step.at), step.admitted) << step.key << " at " << step.at.count();
  }
}

TEST(RepeatedLinesTest, KeysBeyondTheTableShareOneLineAMinute) {
  RepeatedLines lines(60s, 2);
  const auto t0 = RepeatedLines::Clock::time_point{} + 1000s;
  EXPECT_EQ(lines.Admit("a", t0), 1u);
  EXPECT_EQ(lines.Admit("b", t0), 1u);
  // The table is full and nothing in it has expired: newcomers share one entry.
  EXPECT_EQ(lines.Admit("c", t0), 1u);
  EXPECT_EQ(lines.Admit("d", t0 + 1s), 0u);
  EXPECT_EQ(lines.Admit("e", t0 + 2s), 0u);
  // Once the minute is over the expired keys make room again.
  EXPECT_EQ(lines.Admit("f", t0 + 61s), 1u);
  EXPECT_EQ(lines.Admit("f", t0 + 62s), 0u);
}

TEST(RepeatedLinesTest, TheCountJoinsTheLine) {
  EXPECT_EQ(RepeatedLines::WithCount("Refused.", 1), "Refused.");
  EXPECT_EQ(RepeatedLines::WithCount("Refused.", 7), "Refused. (7 times in the last minute)");
}

}  // namespace
}  // namespace veyrune
