/*
 * Checks that updating an ini text changes the lines of the given keys and leaves the other bytes
 * alone. The first test feeds a table of before and after texts to UpdateIniText: keys match
 * whatever their case, and lines the update adds end in CR LF even when the rest of the text uses
 * LF. The second runs UpdateIniFile three times on one path, so a later call must keep what the
 * earlier ones wrote.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "ini/ini.h"

namespace veyrune {
namespace {

using Values = std::vector<std::pair<std::string, std::string>>;

TEST(IniUpdate, ReplacesAddsAndKeepsEveryOtherLine) {
  struct Case {
    const char* name;
    const char* before;
    Values values;
    const char* after;
  };
  const Case cases[] = {
      {"replace in place, other lines and line ends untouched",
       "; shard\n[paths]\npath to MAP0.MUL = old\nPath to statics0.mul=s\n\n[HTTP Service]\r\nUse=1\r\n",
       {{"Path to map0.mul", "/srv/map0.mul"}},
       "; shard\n[paths]\npath to MAP0.MUL =/srv/map0.mul\nPath to statics0.mul=s\n\n[HTTP Service]\r\nUse=1\r\n"},
      {"missing key goes after the section's last key",
       "[Paths]\r\nA=1\r\n\r\n[HTTP Service]\r\nUse=1\r\n",
       {{"B", "2"}, {"A", "3"}},
       "[Paths]\r\nA=3\r\nB=2\r\n\r\n[HTTP Service]\r\nUse=1\r\n"},
      {"missing section goes at the end",
       "[HTTP Service]\r\nUse=1",
       {{"Path to map0.mul", "m"}},
       "[HTTP Service]\r\nUse=1\r\n[Paths]\r\nPath to map0.mul=m\r\n"},
      {"empty file", "", {{"K", "v"}}, "[Paths]\r\nK=v\r\n"},
      {"empty section", "[Paths]\n[Other]\n", {{"K", "v"}}, "[Paths]\nK=v\r\n[Other]\n"},
      {"value with a line break is encoded", "[Paths]\r\nK=v\r\n", {{"K", "a\nb"}}, "[Paths]\r\nK=\\:a\\nb\r\n"},
  };
  for (const Case& c : cases) {
    // The section is passed in the spelling the expected text has: the first case holds [paths],
    // the others [Paths].
    std::string section = std::string(c.after).find("[Paths]") != std::string::npos ? "Paths" : "paths";
    EXPECT_EQ(UpdateIniText(c.before, section, c.values), c.after) << c.name;
  }
  // A ] would end the header early and an = would end the key early, so both names are refused
  // instead of written.
  EXPECT_THROW(UpdateIniText("", "Pa]ths", {{"K", "v"}}), IniNameError);
  EXPECT_THROW(UpdateIniText("", "Paths", {{"K=", "v"}}), IniNameError);
}

TEST(IniUpdate, UpdatesAFileThroughAReplacement) {
  auto dir = std::filesystem::temp_directory_path() / ("ini_update_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto file = dir / "config.ini";
  // The folder exists but config.ini does not, so the first call has to create it.
  UpdateIniFile(file, "Paths", {{"Path to map0.mul", "/a/map0.mul"}});
  UpdateIniFile(file, "HTTP Service", {{"Use", "1"}});
  UpdateIniFile(file, "Paths", {{"Path to map0.mul", "/b/map0.mul"}});
  EXPECT_EQ(ReadWholeFile(file), "[Paths]\r\nPath to map0.mul=/b/map0.mul\r\n[HTTP Service]\r\nUse=1\r\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "config.ini.tmp"));
  EXPECT_THROW(UpdateIniFile(dir / "no such dir" / "config.ini", "Paths", {{"K", "v"}}), IniFileError);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace veyrune
