/*
 * Checks that text built by IniWriter comes back unchanged through IniDocument, and that names
 * which could not come back are refused with IniNameError. Entries go into the section opened
 * last, so Section must be called before a key is written. Values may hold any bytes, because
 * those that would break a line are stored in an escaped form marked by a leading backslash and
 * colon; the last test pins that form down on its own.
 */
#include <gtest/gtest.h>

#include "ini/ini.h"

namespace veyrune {
namespace {

TEST(IniWriter, WritesCrLfLinesAndPlainValuesByteForByte) {
  IniWriter w;
  w.Section("Player 7");
  w.WriteString("Name", " Eve ");
  w.WriteString("Motto", "\\n is not a line break");
  w.WriteString("Empty", "");
  w.WriteInteger("Experience", -1);
  w.WriteInteger("X", 554);
  w.Section("GProp count");
  w.WriteInteger("GProp count", 0);
  EXPECT_EQ(w.text(),
            "[Player 7]\r\nName= Eve \r\nMotto=\\n is not a line break\r\nEmpty=\r\nExperience=-1\r\n"
            "X=554\r\n[GProp count]\r\nGProp count=0\r\n");
}

// Every value, whatever its bytes, reads back as it was written, and nothing
// inside a value can add a key or a section.
TEST(IniWriter, ValuesSurviveASaveAndALoadAndCannotInjectKeysOrSections) {
  // The values that start with a backslash and colon look encoded already, so they must be escaped
  // too or the load would strip their mark. The one with a NUL gives its length, since the
  // constructor would otherwise stop at that byte.
  const std::string values[] = {
      "",
      "plain",
      "  blanks around  ",
      "Eve\r\nPrivileged=1",
      "x\n[1]\nName=Mallory",
      "Mallory\n[Player 1]\r\nPrivileged=1\r\n",
      "\r",
      "\n",
      "line one\nline two\n",
      "back\\slash",
      "\\:looks encoded",
      "\\:",
      "\\",
      "ends with a backslash\\",
      "\\n\\r\\\\",
      std::string("nul\0byte", 8),
      "= leading equals",
      "[not a section]",
  };
  for (const std::string& value : values) {
    IniWriter w;
    w.Section("Player 7");
    w.WriteString("Name", value);
    w.WriteInteger("Level", 1);
    IniDocument doc = IniDocument::Parse(w.text());
    // A value that broke out of its line would show up here as an extra section, or below as a
    // third key.
    ASSERT_EQ(doc.SectionCount(), 1u) << w.text();
    IniSection s = doc.Section(0);
    ASSERT_EQ(s.KeyCount(), 2u) << w.text();
    EXPECT_EQ(s.Entry(0).key, "Name");
    EXPECT_EQ(s.Entry(0).Value(), value);
    EXPECT_EQ(s.Entry(1).key, "Level");
    EXPECT_FALSE(s.HasKey("Privileged"));
    if (!IniValueNeedsEncoding(value)) {
      EXPECT_EQ(s.Entry(0).stored_value, value) << "a value without line breaks is stored as it is";
    }
  }
}

TEST(IniWriter, MovesItsTextAndGrowsPastLargeBlocks) {
  IniWriter w;
  w.Section("S");
  std::string big(3 << 20, 'x');  // past the size where blocks are mapped
  w.WriteString("A", big);
  w.WriteString("B", big);
  IniWriter moved = std::move(w);
  EXPECT_EQ(w.text(), "");  // NOLINT: a moved-from writer is empty
  IniDocument doc = IniDocument::Parse(moved.text());
  EXPECT_EQ(doc.Section(0).ReadString("B"), big);
  // The header "[S]" with CR LF takes 5 bytes, and each entry adds 4 to its value: the key letter,
  // the equals sign, CR and LF.
  EXPECT_EQ(moved.text().size(), 5 + 2 * (big.size() + 4));
}

TEST(IniWriter, RefusesNamesThatWouldNotReadBack) {
  const char* bad_sections[] = {"a]b", "a\nb", "a\rb", "Player 1]\r\nPrivileged=1"};
  for (const char* name : bad_sections) {
    IniWriter w;
    EXPECT_THROW(w.Section(name), IniNameError) << name;
  }
  // An = would cut the key short, a leading [ or ; would make the line look like a header or a
  // comment, and outer blanks would not survive.
  const char* bad_keys[] = {"", "a=b", "a\nb", "a\rb", "[a", ";a", " a", "a ", "\ta"};
  for (const char* key : bad_keys) {
    IniWriter w;
    w.Section("S");
    EXPECT_THROW(w.WriteString(key, "v"), IniNameError) << key;
    EXPECT_THROW(w.WriteInteger(key, 1), IniNameError) << key;
  }
  IniWriter no_section;
  EXPECT_THROW(no_section.WriteString("Name", "v"), IniNameError);
  IniWriter fine;
  fine.Section(" [odd name");
  // The refused name must leave nothing behind: the text parsed below still has exactly two
  // sections.
  EXPECT_THROW(fine.Section("x]"), IniNameError);
  fine.Section("");
  fine.WriteString("a[b;c", "v");
  IniDocument doc = IniDocument::Parse(fine.text());
  ASSERT_EQ(doc.SectionCount(), 2u);
  EXPECT_EQ(doc.SectionName(0), " [odd name");
  EXPECT_EQ(doc.Section(1).ReadString("A[B;C"), "v");
}

TEST(IniEncoding, DecodesEscapesAndKeepsUnknownOnesAsWritten) {
  struct Case {
    const char* stored;
    const char* value;
  };
  // An escaped backslash is taken as a pair before the letter after it is looked at, so the fourth
  // case yields a backslash and an n, not a line break. The mark counts only at the very start, as
  // the last case shows.
  const Case cases[] = {
      {"plain", "plain"},
      {"\\:a\\nb", "a\nb"},
      {"\\:a\\r\\nb", "a\r\nb"},
      {"\\:a\\\\nb", "a\\nb"},
      {"\\:a\\tb", "a\\tb"},
      {"\\:trailing\\", "trailing\\"},
      {"\\:", ""},
      {"x\\:a\\nb", "x\\:a\\nb"},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeIniValue(c.stored), c.value) << c.stored;
  EXPECT_EQ(EncodeIniValue("Eve\r\nPrivileged=1"), "\\:Eve\\r\\nPrivileged=1");
}

}  // namespace
}  // namespace veyrune
