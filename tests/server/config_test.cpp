#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "server/config.h"
#include "server/limits.h"
#include "support/temp_dir.h"

namespace veyrune {
namespace {

using ::testing::IsEmpty;
using testing::TempDir;

// What a start says about a config.ini: a value that is no value of its
// key (and the default used), a key or a section we do not read, and what
// is written twice. The same text gives the readers their defaults.
TEST(ConfigWarningsTest, EachLineNamesWhatIsIgnoredAndWhatIsUsed) {
  struct Case {
    const char* config;
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      {"[Paths]\r\nPath to map0.mul=map/map0.mul\r\n[HTTP Service]\r\nUse=1\r\nPort=8080\r\nLog=1\r\n"
       "Request Time Limit=5\r\nPage Time Limit=5\r\nPages In Progress=5\r\n[Limits]\r\nConnections=7\r\n"
       "Login Time Limit=9\r\n[Saves]\r\nAutosave Minutes=0.5\r\nBackups Kept=0\r\n; a comment\r\n",
       {}},
      // Names match in any letter case; an empty value is no value and keeps the default quietly.
      {"[limits]\r\nconnections=7\r\nPacket Burst=\r\n", {}},
      // "Use" is on at exactly 1 and "Log" at anything but 0: every whole number is a value of theirs.
      {"[HTTP Service]\r\nUse=2\r\nLog=5\r\n", {}},
      {"[HTTP Service]\r\nUse=yes\r\nLog=on\r\n",
       {"config.ini: [HTTP Service] Use=yes is not 0 or 1: 0 is used.",
        "config.ini: [HTTP Service] Log=on is not 0 or 1: 0 is used."}},
      // The port is refused by the HTTP service itself, and only when it starts.
      {"[HTTP Service]\r\nPort=eighty\r\n", {}},
      {"[HTTP Service]\r\nPage Time Limit=0\r\nPages In Progress=many\r\n",
       {"config.ini: [HTTP Service] Page Time Limit=0 is not a number of 1 or more: 30 is used.",
        "config.ini: [HTTP Service] Pages In Progress=many is not a number of 1 or more: 64 is used."}},
      {"[Limits]\r\nConnections=lots\r\nLogin Time Limit=0\r\nHashing Threads=4294967295\r\n",
       {"config.ini: [Limits] Connections=lots is not a number from 1 to 1000000: 5000 is used.",
        "config.ini: [Limits] Login Time Limit=0 is not a number from 1 to 86400: 30 is used.",
        "config.ini: [Limits] Hashing Threads=4294967295 is not a number from 1 to 64: 2 is used."}},
      {"[Saves]\r\nAutosave Minutes=soon\r\nBackups Kept=-2\r\n",
       {"config.ini: [Saves] Autosave Minutes=soon is not a number from 0 to 527040: 30 is used.",
        "config.ini: [Saves] Backups Kept=-2 is not a number from 0 to 100000: 10 is used."}},
      {"[Limits]\r\nConections=100\r\n[Paths]\r\nPath to map1.mul=x\r\n",
       {"config.ini: [Limits] Conections is no key of this section: it is ignored.",
        "config.ini: [Paths] Path to map1.mul is no key of this section: it is ignored."}},
      {"[Limitz]\r\nConnections=7\r\n[HTTP]\r\nUse=1\r\n",
       {"config.ini: [Limitz] is no section this server reads: it is ignored.",
        "config.ini: [HTTP] is no section this server reads: it is ignored."}},
      // Only the first of a repeated key or section counts.
      {"[Limits]\r\nConnections=7\r\nConnections=9\r\n[Saves]\r\n[limits]\r\nPacket Burst=9\r\n",
       {"config.ini: [Limits] Connections=9 is a second Connections: only the first one is used.",
        "config.ini: [limits] is a second [limits]: only the first one is read, this one is ignored."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    TempDir home;
    std::ofstream(home.path() / "config.ini") << c.config;
    EXPECT_EQ(ConfigWarnings(home.path() / "config.ini"), c.warnings);
  }
}

TEST(ConfigWarningsTest, AMissingFileSaysNothingAndAnUnreadableOneSaysWhy) {
  TempDir home;
  EXPECT_THAT(ConfigWarnings(home.path() / "config.ini"), IsEmpty());
  std::filesystem::create_directory(home.path() / "config.ini");
  EXPECT_EQ(ConfigWarnings(home.path() / "config.ini"),
            std::vector<std::string>{"config.ini cannot be read (Is a directory): every setting keeps its default."});
  // Every reader then gives its defaults.
  EXPECT_EQ(ReadGameLimits(home.path() / "config.ini"), GameLimits{});
  EXPECT_FALSE(ReadHttpSettings(home.path() / "config.ini").use);
  EXPECT_EQ(ReadSaveSettings(home.path() / "config.ini").backups_kept, SaveSettings{}.backups_kept);
}

// A value the warnings call no value is one the readers pass over, and the
// first of two keys is the one they read.
TEST(ConfigWarningsTest, TheReadersKeepTheDefaultsTheWarningsName) {
  TempDir home;
  std::ofstream(home.path() / "config.ini")
      << "[HTTP Service]\r\nUse=yes\r\nPages In Progress=many\r\nPort=eighty\r\n"
         "[Limits]\r\nConnections=lots\r\nPacket Burst=7\r\nPacket Burst=9\r\n";
  const HttpSettings http = ReadHttpSettings(home.path() / "config.ini");
  EXPECT_FALSE(http.use);
  EXPECT_EQ(http.pages_in_progress, HttpSettings{}.pages_in_progress);
  EXPECT_EQ(http.port, "eighty");
  const GameLimits limits = ReadGameLimits(home.path() / "config.ini");
  EXPECT_EQ(limits.connections, GameLimits{}.connections);
  EXPECT_EQ(limits.packet_burst, 7u);
}

}  // namespace
}  // namespace veyrune
