#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "server/program_directory.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "world/type_definitions.h"

namespace veyrune {
namespace {

using ::testing::ElementsAre;
using testing::LogCapture;
using testing::TempDir;

// The folder is made up front because an ofstream does not create directories, and Write would
// then lose its text without a sign.
class TypeDefinitionsTest : public ::testing::Test {
 protected:
  TypeDefinitionsTest() { std::filesystem::create_directory(home.path() / "types"); }

  void Write(const char* file, const std::string& text) { std::ofstream(home.path() / "types" / file) << text; }

  // Gives the log line up to its outcome; the tests append "done." or "failed." themselves.
  std::string Line(const char* file) { return "Loading " + ProgramDirectoryText(home.path()) + "types/" + file + "..."; }

  TempDir home;
  TypeDefinitions types;
};

TEST_F(TypeDefinitionsTest, EntriesFollowTheSectionsInFileOrder) {
  Write("npcs.ini",
        "[NPC 12]\r\nName=Guard\r\nFacing=9\r\nStrength=300\r\nMelee=55\r\nEquipped item type count=2\r\n"
        "Equipped item type 0=100\r\nEquipped item type 1=101\r\nCProp count=1\r\nCProp 0 name=loot\r\n"
        "CProp 0 string value=gold\r\nCProp 0 integer value=-5\r\nCProp 0 cardinal value=-1\r\n"
        "[NPC 3]\nName=Rat\nFacing=7\n");
  Write("items.ini", "[Item 100]\r\nGraphic=3920\r\nWeapon=1\r\n[Item 101]\r\nMoveable=0\r\nWalkable=4\r\n");
  LogCapture log;
  ASSERT_TRUE(types.Load(home.path()));
  EXPECT_THAT(log.Lines(), ElementsAre(Line("npcs.ini") + "done.", Line("items.ini") + "done."));

  ASSERT_EQ(types.NpcTypeCount(), 3u);
  const tnpctype& guard = types.NpcType(1);
  EXPECT_EQ(guard.id, 12u);
  EXPECT_EQ(guard.name, "Guard");
  EXPECT_EQ(guard.facing, 0) << "a facing above 7 reads as 0";
  // 300 is 256 + 44, so 44 remains.
  EXPECT_EQ(guard.strength, 300 & 0xFF) << "a wider value keeps its low bits";
  EXPECT_EQ(guard.skills[8], 55);
  EXPECT_THAT(guard.equipped_item_types, ElementsAre(100u, 101u));
  // The same kind of text, a negative number, stays -5 as an integer but wraps to 4294967295 as a
  // cardinal.
  EXPECT_THAT(guard.cprops, ElementsAre(tcprop{"loot", "gold", -5, 4294967295u}));
  EXPECT_EQ(types.NpcType(2).id, 3u);
  EXPECT_EQ(types.NpcType(2).facing, 7);
  // The argument is a type ID and the result an index: type 3 is the second section.
  EXPECT_EQ(types.FindNpcType(3), 2u);
  EXPECT_EQ(types.FindNpcType(99), 0u);
  EXPECT_EQ(types.NpcType(99).id, 0u) << "an index beyond the list reads entry 0";

  // Without the keys an item is moveable and walkable from every side.
  EXPECT_EQ(types.ItemType(1).moveable, 1);
  EXPECT_EQ(types.ItemType(1).walkable, 9);
  EXPECT_EQ(types.ItemType(1).graphic, 3920);
  EXPECT_EQ(types.ItemType(2).moveable, 0);
  EXPECT_EQ(types.ItemType(2).walkable, 4);
}

TEST_F(TypeDefinitionsTest, SectionNamesLeadToTheSectionOfTheirNumber) {
  // "Foo 5" reads NPC 5 again; "NPC 007" is looked up as NPC 7, which is
  // absent, so its entry stays all zeros.
  Write("npcs.ini", "[NPC 5]\nName=Five\n[Foo 5]\nName=Other\n[NPC 007]\nName=Seven\n");
  ASSERT_TRUE(types.Load(home.path()));
  // Three sections make three entries, even where two lead to the same type.
  ASSERT_EQ(types.NpcTypeCount(), 4u);
  EXPECT_EQ(types.NpcType(1).name, "Five");
  EXPECT_EQ(types.NpcType(2).name, "Five");
  EXPECT_EQ(types.NpcType(3), tnpctype{});
  // Entries 1 and 2 both have ID 5; the first one wins.
  EXPECT_EQ(types.FindNpcType(5), 1u);
  // The all-zero entry is what type 0 finds; with none, 0.
  EXPECT_EQ(types.FindNpcType(0), 3u);
  EXPECT_EQ(types.FindItemType(0), 0u);
}

TEST_F(TypeDefinitionsTest, BadFilesFailTheLoadWithTheirReason) {
  struct Case {
    const char* npcs;
    const char* items;
    std::vector<std::string> lines;
  };
  std::string npcs = Line("npcs.ini"), items = Line("items.ini");
  const Case cases[] = {
      {"[NPC  7]\n", "", {npcs + "failed: the section name [NPC  7] has no number as its second word."}},
      {"[NPC x]\n", "", {npcs + "failed: the section name [NPC x] has no number as its second word."}},
      {"[NPC]\n", "", {npcs + "failed: the section name [NPC] has no number as its second word."}},
      {"[NPC 1]\nCProp count=-1\n", "", {npcs + "failed: [NPC 1] CProp count=-1 is not a count from 0 to 1048576."}},
      {"[NPC 1]\nEquipped item type count=4000000000\n", "",
       {npcs + "failed: [NPC 1] Equipped item type count=4000000000 is not a count from 0 to 1048576."}},
      {"[NPC 268435456]\n", "", {npcs, "Maximum type ID capacity reached!", "...failed."}},
      {"[NPC 1]\n", "[Item 1]\nContained item type count=-3\n",
       {npcs + "done.", items + "failed: [Item 1] Contained item type count=-3 is not a count from 0 to 1048576."}},
  };
  for (const Case& c : cases) {
    LogCapture capture;
    Write("npcs.ini", c.npcs);
    Write("items.ini", c.items);
    EXPECT_FALSE(types.Load(home.path())) << c.npcs;
    EXPECT_EQ(capture.Lines(), c.lines) << c.npcs;
    EXPECT_EQ(types.NpcTypeCount(), 1u);
    EXPECT_EQ(types.ItemTypeCount(), 1u);
  }
  // A file that cannot be read: the system's reason.
  LogCapture capture;
  std::filesystem::remove(home.path() / "types" / "npcs.ini");
  std::filesystem::create_directory(home.path() / "types" / "npcs.ini");
  EXPECT_FALSE(types.Load(home.path()));
  EXPECT_THAT(capture.Lines(), ElementsAre(npcs + "failed: Is a directory."));
}

// A missing file is no error: the load succeeds and leaves entry 0 alone.
TEST_F(TypeDefinitionsTest, MissingFilesReadAsEmpty) {
  ASSERT_TRUE(types.Load(home.path()));
  EXPECT_EQ(types.NpcTypeCount(), 1u);
  EXPECT_EQ(types.ItemTypeCount(), 1u);
}

// A missing file, or one without a section, loads: the world then has no
// types of that kind, which a line says, since every object a script makes
// of that kind is refused without a word.
TEST_F(TypeDefinitionsTest, MissingOrEmptyFilesLoadWithALineEach) {
  const std::string dir = ProgramDirectoryText(home.path());
  struct Case {
    const char* npcs;   // nullptr: no file
    const char* items;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {nullptr, nullptr,
       {Line("npcs.ini") + "done.", dir + "types/npcs.ini not found: the world has no NPC types.",
        Line("items.ini") + "done.", dir + "types/items.ini not found: the world has no item types."}},
      {"[NPC 1]\n", "", {Line("npcs.ini") + "done.", Line("items.ini") + "done.",
                         dir + "types/items.ini is empty: the world has no item types."}},
      {"; only a comment\nName=x\n", "[Item 1]\n",
       {Line("npcs.ini") + "done.", dir + "types/npcs.ini is empty: the world has no NPC types.",
        Line("items.ini") + "done."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.npcs ? c.npcs : "(none)");
    std::filesystem::remove_all(home.path() / "types");
    std::filesystem::create_directory(home.path() / "types");
    if (c.npcs) Write("npcs.ini", c.npcs);
    if (c.items) Write("items.ini", c.items);
    LogCapture capture;
    ASSERT_TRUE(types.Load(home.path()));
    EXPECT_EQ(capture.Lines(), c.lines);
  }
  EXPECT_EQ(types.NpcTypeCount(), 1u);
  EXPECT_EQ(types.ItemTypeCount(), 2u);
}

}  // namespace
}  // namespace veyrune
