#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "ini/ini.h"

namespace veyrune {
namespace {

// Walks by index rather than by name, so repeated sections show up in file order.
std::vector<std::string> SectionNames(const IniDocument& doc) {
  std::vector<std::string> names;
  for (size_t k = 0; k < doc.SectionCount(); ++k) names.emplace_back(doc.SectionName(k));
  return names;
}

std::vector<std::pair<std::string, std::string>> Entries(const IniSection& section) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const IniEntry& e : section.entries()) out.emplace_back(e.key, e.Value());
  return out;
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(IniReader, SectionsKeepFileOrderAndDuplicatesWhileLookupFindsTheFirst) {
  IniDocument doc = IniDocument::Parse(
      "[Player 12]\r\nName=b\r\n[player 7]\r\nName=a\r\n[PLAYER 12]\r\nName=c\r\n[Item 1]\r\n");
  EXPECT_EQ(SectionNames(doc), (std::vector<std::string>{"Player 12", "player 7", "PLAYER 12", "Item 1"}));
  EXPECT_EQ(doc.FindSection("player 12"), 0u);
  EXPECT_EQ(doc.FindSection("Player 7"), 1u);
  EXPECT_EQ(doc.FindSection("ITEM 1"), 3u);
  // Names are compared as text, so "007" is not 7, and the next check shows that a mere prefix of
  // "Player 12" does not match either.
  EXPECT_EQ(doc.FindSection("Player 007"), std::nullopt);
  EXPECT_EQ(doc.FindSection("Player 1"), std::nullopt);
  EXPECT_EQ(doc.ReadString("PLAYER 12", "name"), "b");
  // The second "Player 12" is hidden from lookup by name but can still be read by its index.
  EXPECT_EQ(doc.Section(2).ReadString("Name"), "c");
  EXPECT_EQ(doc.Section(3).KeyCount(), 0u);
}

TEST(IniReader, LineRules) {
  // One line per rule. The byte order mark and the key before any section are dropped, and so are
  // comments, blank lines, lines without "=" and lines with an empty key. Blanks inside the
  // brackets stay, while text after them goes. Keys are trimmed but values are not, and the first
  // "=" splits them. A CR inside a value is kept, one at the end of the text is not, and a header
  // without "]" still opens a section.
  const char* text =
      "\xEF\xBB\xBF"
      "Orphan=before any section\n"
      "[ Spaced name ]  trailing words\r\n"
      "  Key One  =  value with blanks  \r\n"
      "Eq=a=b=c\n"
      "; comment=not a key\n"
      "no equals sign here\n"
      "   \n"
      "=empty key\n"
      "\tTabbed\t=\tx\n"
      "Empty=\n"
      "Lone=cr\rinside\r\n"
      "[Unclosed header\n"
      "Last=no line end\r";
  IniDocument doc = IniDocument::Parse(text);
  ASSERT_EQ(SectionNames(doc), (std::vector<std::string>{" Spaced name ", "Unclosed header"}));
  EXPECT_EQ(Entries(doc.Section(0)), (Pairs{{"Key One", "  value with blanks  "},
                                            {"Eq", "a=b=c"},
                                            {"Tabbed", "\tx"},
                                            {"Empty", ""},
                                            {"Lone", "cr\rinside"}}));
  EXPECT_EQ(Entries(doc.Section(1)), (Pairs{{"Last", "no line end"}}));
}

TEST(IniReader, KeysMatchWithoutCaseAndTheFirstOfARepeatedKeyWins) {
  IniDocument doc = IniDocument::Parse("[S]\nA=1\nB=2\na=3\nC=4\nb=5\n\xC3\x84=6\n");
  IniSection s = doc.Section(0);
  // Reading out of order moves the internal cursor past the earlier keys;
  // the repeated names must still give the first value.
  EXPECT_EQ(s.ReadString("C"), "4");
  EXPECT_EQ(s.ReadString("A"), "1");
  EXPECT_EQ(s.ReadString("b"), "2");
  EXPECT_EQ(s.ReadString("a"), "1");
  EXPECT_EQ(s.ReadString("B"), "2");
  // Only ASCII letters fold: the two bytes of a non-ASCII letter match exactly.
  EXPECT_EQ(s.ReadString("\xC3\x84"), "6");
  EXPECT_EQ(s.ReadString("\xC3\xA4", "missing"), "missing");
  // Repeated keys stay in the count, although lookup never reaches the later ones.
  EXPECT_EQ(s.KeyCount(), 6u);
  EXPECT_FALSE(s.HasKey("D"));
}

TEST(IniReader, TheFirstOfARepeatedKeyWinsAmongThousandsOfKeysNamedAlike) {
  // The keys of long lists differ in a few digits only; each name below
  // comes twice (the second time in other letter case), far apart.
  constexpr int kCount = 20000;
  std::string text = "[Item 1]\r\n";
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < kCount; ++i) {
      text += (pass == 0 ? "CProp " : "cprop ") + std::to_string(i) + " name=" + std::to_string(pass) + "\r\n";
      text += (pass == 0 ? "Contained item " : "CONTAINED ITEM ") + std::to_string(i) + "=" + std::to_string(pass) +
              "\r\n";
    }
  }
  IniDocument doc = IniDocument::Parse(text);
  IniSection s = doc.Section(0);
  ASSERT_EQ(s.KeyCount(), size_t{4 * kCount});
  for (int i : {0, 1, 9, 10, 4711, kCount - 1}) {
    EXPECT_EQ(s.ReadString("CProp " + std::to_string(i) + " name"), "0") << i;
    EXPECT_EQ(s.ReadString("contained Item " + std::to_string(i)), "0") << i;
  }
  size_t shadowed = 0;
  for (const IniEntry& entry : s.entries()) shadowed += entry.shadowed ? 1 : 0;
  EXPECT_EQ(shadowed, size_t{2 * kCount}) << "every key of the second pass repeats one of the first";
}

TEST(IniReader, IntegersReadTheirDefaultWhenMalformedOrOutOfRange) {
  struct Case {
    const char* value;
    int32_t as_integer;
    uint32_t as_cardinal;
  };
  // Both readers accept -2147483648 to 4294967295 and keep the 32-bit pattern, so "4294967295"
  // reads as -1 and "-1" as 4294967295. One step beyond either end gives the default, 42.
  const Case cases[] = {
      {"5", 5, 5},
      {" 7\t", 7, 7},
      {"+3", 3, 3},
      {"-1", -1, 4294967295u},
      {"4294967295", -1, 4294967295u},
      {"2147483648", INT32_MIN, 2147483648u},
      {"-2147483648", INT32_MIN, 2147483648u},
      {"007", 7, 7},
      {"4294967296", 42, 42},
      {"-2147483649", 42, 42},
      {"99999999999999999999", 42, 42},
      {"", 42, 42},
      {"12abc", 42, 42},
      {"1 2", 42, 42},
      {"0x10", 42, 42},
      {"$10", 42, 42},
      {"1e3", 42, 42},
      {"+-1", 42, 42},
      {"-", 42, 42},
      {"\\:5", 42, 42},
  };
  for (const Case& c : cases) {
    IniDocument doc = IniDocument::Parse(std::string("[S]\r\nN=") + c.value + "\r\n");
    IniSection s = doc.Section(0);
    EXPECT_EQ(s.ReadInteger("N", 42), c.as_integer) << c.value;
    EXPECT_EQ(s.ReadCardinal("N", 42), c.as_cardinal) << c.value;
  }
  // The 64-bit reader does not wrap: "Over" is one above the largest value and gives its default,
  // 9.
  IniDocument wide = IniDocument::Parse("[S]\nBig=-9223372036854775808\nOver=9223372036854775808\n");
  IniSection s = wide.Section(0);
  EXPECT_EQ(s.ReadInteger64("Big", 0), INT64_MIN);
  EXPECT_EQ(s.ReadInteger64("Over", 9), 9);
  EXPECT_EQ(s.ReadInteger64("Missing", -4), -4);
  EXPECT_EQ(s.ReadInteger("Missing", -4), -4);
}

TEST(IniReader, LoadReadsAWholeFileAndTreatsAMissingFileAsEmpty) {
  auto dir = std::filesystem::temp_directory_path() / ("ini_reader_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  {
    // The inner scope closes the stream, which flushes the text to disk before Load opens the
    // file.
    std::ofstream out(dir / "a.ini", std::ios::binary);
    out << "[Paths]\r\nPath to map0.mul=/srv/map0.mul\r\n";
  }
  IniDocument doc = IniDocument::Load(dir / "a.ini");
  EXPECT_EQ(doc.ReadString("paths", "PATH TO MAP0.MUL"), "/srv/map0.mul");
  EXPECT_EQ(IniDocument::Load(dir / "missing.ini").SectionCount(), 0u);
  // Only a missing file counts as empty; a path that exists but is a directory throws.
  EXPECT_THROW(IniDocument::Load(dir), IniFileError);
  std::filesystem::remove_all(dir);
}

TEST(IniReader, ManySectionsAreFoundByName) {
  IniWriter writer;
  for (int i = 0; i < 5000; ++i) {
    writer.Section("Item " + std::to_string(i));
    writer.WriteInteger("X", i);
  }
  IniDocument doc = IniDocument::Parse(writer.text());
  ASSERT_EQ(doc.SectionCount(), 5000u);
  for (int i = 0; i < 5000; i += 37) {
    auto k = doc.FindSection("ITEM " + std::to_string(i));
    // Sections were written in number order, so index and number agree. The ASSERT also stops the
    // test before an empty result is dereferenced below.
    ASSERT_EQ(k, size_t(i));
    EXPECT_EQ(doc.Section(*k).ReadInteger("x", -1), i);
  }
  EXPECT_EQ(doc.FindSection("Item 5000"), std::nullopt);
}

}  // namespace
}  // namespace veyrune
