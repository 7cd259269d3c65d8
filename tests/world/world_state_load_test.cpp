#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "world/password.h"
#include "world_state_fixture.h"

namespace veyrune {
namespace {

using ::testing::ElementsAre;
using testing::WorldStateTest;

// Every field of two records, saved or not, compared one by one.
#define VEYRUNE_EXPECT_SAME_FIELD(T, Name) EXPECT_EQ(a.Name(), b.Name()) << #Name;
#define VEYRUNE_EXPECT_SAME_TEXT(Name) EXPECT_EQ(a.Name(), b.Name()) << #Name;
// The field-list macro applies one of the three macros passed to it to each field, so a field
// added to the list is compared here without further change. The parameters must be called a and
// b, because the comparing macros use those names.
void ExpectSame(const tplayer& a, const tplayer& b) {
  VEYRUNE_PLAYER_FIELDS(VEYRUNE_EXPECT_SAME_FIELD, VEYRUNE_EXPECT_SAME_TEXT, VEYRUNE_EXPECT_SAME_FIELD)
}
void ExpectSame(const tnpc& a, const tnpc& b) {
  VEYRUNE_NPC_FIELDS(VEYRUNE_EXPECT_SAME_FIELD, VEYRUNE_EXPECT_SAME_TEXT, VEYRUNE_EXPECT_SAME_FIELD)
}
void ExpectSame(const titem& a, const titem& b) {
  VEYRUNE_ITEM_FIELDS(VEYRUNE_EXPECT_SAME_FIELD, VEYRUNE_EXPECT_SAME_TEXT, VEYRUNE_EXPECT_SAME_FIELD)
}
#undef VEYRUNE_EXPECT_SAME_TEXT
#undef VEYRUNE_EXPECT_SAME_FIELD

// The stats from strength to level get consecutive values, so two fields swapped in the file would
// show up in the comparison. A base of 200 gives 200 to 216, a base of 30 gives 30 to 46.
// Experience takes the largest 32-bit value to test how it is written as signed text.
template <class Record>
void SetStats(Record& r, int base) {
  r.SetStrength(base);
  r.SetDexterity(base + 1);
  r.SetIntelligence(base + 2);
  r.SetHits(base + 3);
  r.SetMana(base + 4);
  r.SetFatigue(base + 5);
  r.SetMagicDefense(base + 6);
  r.SetBattleDefense(base + 7);
  r.SetStealing(base + 8);
  r.SetHiding(base + 9);
  r.SetFirstAid(base + 10);
  r.SetDetectTrap(base + 11);
  r.SetPeek(base + 12);
  r.SetMagic(base + 13);
  r.SetMelee(base + 14);
  r.SetRangedWeapons(base + 15);
  r.SetLevel(base + 16);
  r.SetPrivileged(1);
  r.SetHidden(1);
  r.SetWar(1);
  r.SetCriminal(1);
  r.SetFacing(5);
  r.SetSex(1);
  r.SetExperience(4294967295u);
}

TEST_F(WorldStateTest, SaveAndLoadKeepEveryStoredField) {
  tdatah& d = world->data;
  // The order of these adds fixes the numbers checked below: the player gets ID 1, the NPC 2, and
  // the items 3 to 6 at item indices 1 to 4.
  auto player = d.AddPlayer();
  auto npc = d.AddNpc();
  auto bag = d.AddItem();
  auto coin = d.AddItem();
  auto sword = d.AddItem();
  auto rock = d.AddItem();

  tplayer& p = *player.record;
  p.SetName("Eve");
  // The password is already in stored form, so saving keeps it as it is. A plain one would be
  // hashed on the way out and would no longer compare equal.
  p.SetPassword(MakeStoredPassword("apple", 1000));
  p.SetRealName("Eve Example");
  p.SetHomepage("http://example.org/~eve");
  p.SetEmailAddress("eve@example.org");
  // Holds a real line break and also a backslash followed by the letter n. Both must come back as
  // they were, so the file has to tell them apart.
  p.SetPcInformation("line one\r\nline two\\n");
  p.SetX(1023);
  p.SetY(65535);
  p.SetZ(-128);
  p.SetGraphic(400);
  p.SetDead(1);
  SetStats(p, 200);
  // The link is stored on both sides: the player lists the sword here, and the sword names the
  // player in its equipped field further down.
  p.SetEquippedItems({sword.record->ID()});
  p.SetCProps({{"title", "Lady", -5, 4294967295u}, {"", "", 0, 2147483648u}});

  tnpc& n = *npc.record;
  n.SetName("Guard");
  n.SetScriptName("guard");
  n.SetNpcType(3000000000u);
  n.SetX(10);
  n.SetY(20);
  n.SetZ(127);
  n.SetGraphic(65535);
  SetStats(n, 30);
  n.SetCProps({{"post", "gate", 1, 2}});

  titem& b = *bag.record;
  b.SetScriptName("bag");
  b.SetItemType(7);
  b.SetX(100);
  b.SetY(200);
  b.SetZ(-3);
  b.SetGraphic(3701);
  b.SetDefaultInsertPositionX(44);
  b.SetDefaultInsertPositionY(65);
  b.SetContainer(1);
  b.SetGump(60);
  b.SetMoveable(0);
  b.SetWalkable(3);
  // The bag lists the coin and the coin names the bag, again two separately stored fields.
  b.SetContainedItems({coin.record->ID()});
  titem& c = *coin.record;
  c.SetContained(b.ID());
  // Once an item is contained, X and Y are its place inside the container, not in the world.
  c.SetX(50);
  c.SetY(60);
  c.SetStackable(1);
  c.SetAmount(65535);
  c.SetColor(1153);
  c.SetWeight(1);
  c.SetLighting(2);
  c.SetInvisible(1);
  titem& s = *sword.record;
  s.SetEquipped(p.ID());
  s.SetWeapon(1);
  s.SetWeaponSpeed(40);
  s.SetWeaponDamage(12);
  s.SetArmor(1);
  s.SetArmorStrength(255);
  s.SetCProps({{"edge", "sharp\nvery", 2, 3}});
  rock.record->SetX(5);
  rock.record->SetY(6);
  lists.gprops.Replace({{"season", "winter", -1, 4294967295u}, {"empty", "", 0, 0}});
  // The second post looks like a section header and a key. It must come back as plain text.
  lists.bbposts.Replace({{"Hello", "first line\r\nsecond line"}, {"[Player 1]", "Privileged=1"}});

  ASSERT_TRUE(Save());
  std::string players = Read("players.ini");
  EXPECT_NE(players.find("\r\nExperience=-1\r\n"), std::string::npos) << "unsigned values are written signed";
  EXPECT_NE(players.find("\r\nCProp 0 cardinal value=-1\r\n"), std::string::npos);
  // 2147483648 is 2 to the power of 31, the first value whose signed 32-bit reading is negative.
  EXPECT_NE(players.find("\r\nCProp 1 cardinal value=-2147483648\r\n"), std::string::npos);
  // 3000000000 - 4294967296 = -1294967296.
  EXPECT_NE(Read("npcs.ini").find("\r\nNPC type=-1294967296\r\n"), std::string::npos);

  // A second world and second lists make sure that what is compared came from the files. Create is
  // not called on it; the load sets up the tables, entry 0 included.
  World loaded;
  GlobalLists loaded_lists;
  ASSERT_TRUE(LoadWorldState(loaded, loaded_lists, home.path(), fast));
  ASSERT_EQ(loaded.data.PlayerCount(), 2u);
  ASSERT_EQ(loaded.data.NpcCount(), 2u);
  ASSERT_EQ(loaded.data.ItemCount(), 5u);
  ExpectSame(p, *loaded.data.PlayerAt(1));
  ExpectSame(n, *loaded.data.NpcAt(1));
  for (uint32_t i = 1; i <= 4; ++i) ExpectSame(*d.ItemAt(i), *loaded.data.ItemAt(i));
  EXPECT_EQ(loaded_lists.gprops.Snapshot(), lists.gprops.Snapshot());
  EXPECT_EQ(loaded_lists.bbposts.Snapshot(), lists.bbposts.Snapshot());

  // The counter is not given out anew but ends at the highest ID loaded, here the rock's.
  EXPECT_EQ(loaded.data.IdCounter(), 6u);
  // The map leads from an ID to an index: the coin has ID 4 and is the second item.
  EXPECT_EQ(loaded.data.ItemIdMap().Find(coin.record->ID()), 2u);
  EXPECT_EQ(loaded.data.ObjectTypeMap().Find(p.ID()), OTPLAYER);
  EXPECT_EQ(loaded.data.ObjectTypeMap().Find(n.ID()), OTNPC);
  // A player's Y of 65535 lies outside the grid and is left out of it.
  EXPECT_EQ(loaded.grids.players.EntryCount(), 0u);
  EXPECT_THAT(loaded.grids.npcs.GridCell(10, 20), ElementsAre(1u));
  // Only items lying in the world are in the grid: not the coin in the bag,
  // not the worn sword.
  EXPECT_THAT(loaded.grids.items.GridCell(100, 200), ElementsAre(1u));
  EXPECT_THAT(loaded.grids.items.GridCell(5, 6), ElementsAre(4u));
  EXPECT_EQ(loaded.grids.items.EntryCount(), 2u);
}

TEST_F(WorldStateTest, EmptyEntriesCloseUpAcrossASaveAndLoad) {
  // [Foo 99] leads to the missing [Player 99]: its entry stays empty.
  Write("players.ini", "[Player 7]\r\nName=Seven\r\n[Foo 99]\r\n[Player 12]\r\nName=Twelve\r\nX=3\r\nY=4\r\n");
  ASSERT_TRUE(Load());
  // Three sections and entry 0; the section without an object still takes up an index.
  EXPECT_EQ(world->data.PlayerCount(), 4u);
  EXPECT_EQ(world->data.PlayerAt(2)->ID(), 0u);
  EXPECT_EQ(world->data.PlayerAt(3)->Name(), "Twelve");
  // 99 does not count, because no object was made for it.
  EXPECT_EQ(world->data.IdCounter(), 12u);
  EXPECT_THAT(world->grids.players.GridCell(3, 4), ElementsAre(3u));

  ASSERT_TRUE(Save());
  std::string text = Read("players.ini");
  size_t seven = text.find("[Player 7]\r\n");
  size_t twelve = text.find("[Player 12]\r\n");
  ASSERT_NE(seven, std::string::npos);
  ASSERT_NE(twelve, std::string::npos);
  EXPECT_LT(seven, twelve);
  EXPECT_EQ(text.find("99"), std::string::npos);

  // The save wrote no section for the empty entry, so the player with ID 12 moves from index 3 to
  // index 2. IDs survive a save and load, indices need not, and the grid has to hold the new
  // index.
  ASSERT_TRUE(Load());
  EXPECT_EQ(world->data.PlayerCount(), 3u);
  EXPECT_EQ(world->data.PlayerAt(1)->ID(), 7u);
  EXPECT_EQ(world->data.PlayerAt(2)->ID(), 12u);
  EXPECT_THAT(world->grids.players.GridCell(3, 4), ElementsAre(2u));
}

TEST_F(WorldStateTest, SectionNamesLeadToOneObjectPerId) {
  struct Case {
    const char* players;
    const char* npcs;
    std::vector<uint32_t> player_ids;  // by index from 1
    std::vector<uint32_t> npc_ids;
    const char* name_of_7;
  };
  const Case cases[] = {
      // Player 007 is looked up as Player 7, which is missing.
      {"[Player 007]\nName=Zeros\n", "", {0}, {}, ""},
      // Two sections leading to ID 7: one object; the later entry stays empty.
      {"[Player 7]\nName=Plain\n[Player 007]\nName=Zeros\n", "", {7, 0}, {}, "Plain"},
      {"[Player 007]\nName=Zeros\n[Player 7]\nName=Plain\n", "", {7, 0}, {}, "Plain"},
      {"[Player 7]\nName=Plain\n[player 7]\nName=Lower\n", "", {7, 0}, {}, "Plain"},
      // Another word before the number reads the same section again.
      {"[Player 7]\nName=Plain\n[NPC 7]\nName=Other\n", "", {7, 0}, {}, "Plain"},
      // An ID names one object across all kinds: the NPC with a player's ID
      // is not made.
      {"[Player 7]\nName=Plain\n", "[NPC 7]\nName=Guard\n[NPC 8]\nName=Cook\n", {7}, {0, 8}, "Plain"},
      // ID 0 is no object.
      {"[Player 0]\nName=Nobody\n", "", {0}, {}, ""},
  };
  // The cases load into the same world one after another, so each load must also clear away the
  // objects of the case before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.players);
    Write("players.ini", c.players);
    Write("npcs.ini", c.npcs);
    ASSERT_TRUE(Load());
    ASSERT_EQ(world->data.PlayerCount(), c.player_ids.size() + 1);
    for (size_t i = 0; i < c.player_ids.size(); ++i) {
      EXPECT_EQ(world->data.PlayerAt(static_cast<uint32_t>(i + 1))->ID(), c.player_ids[i]) << "index " << i + 1;
    }
    ASSERT_EQ(world->data.NpcCount(), c.npc_ids.size() + 1);
    for (size_t i = 0; i < c.npc_ids.size(); ++i) {
      EXPECT_EQ(world->data.NpcAt(static_cast<uint32_t>(i + 1))->ID(), c.npc_ids[i]) << "NPC index " << i + 1;
    }
    // Where no player has ID 7 the lookup gives 0, and entry 0 has the empty name that such cases
    // expect.
    uint32_t seven = world->data.PrimitiveGetObject(OTPLAYER, 7);
    EXPECT_EQ(world->data.PlayerAt(seven)->Name(), c.name_of_7);
    // No empty entry is left in a map or a grid cell.
    EXPECT_EQ(world->grids.players.EntryCount(), world->data.PlayerIdMap().Size());
  }
}

TEST_F(WorldStateTest, NumbersReadIntoTheirFieldsWidth) {
  // Player 1 has no keys and shows the defaults; the others show values too wide, negative, padded
  // with blanks or not numeric. X=65537 is 65536 + 1 and keeps 1, while Z=255 fills a signed byte
  // with ones and reads as -1.
  Write("players.ini",
        "[Player 1]\n"
        "[Player 2]\nFacing=12\nZ=255\nX=65537\nExperience=4294967295\nStrength=abc\nHits= 7 \n"
        "[Player 3]\nFacing=7\nExperience=-1\nGraphic=-1\nMana=4294967296000\n");
  Write("items.ini", "[Item 4]\n[Item 5]\nMoveable=0\nWalkable=0\nAmount=70000\n");
  ASSERT_TRUE(Load());
  const tplayer& bare = *world->data.PlayerAt(1);
  EXPECT_EQ(bare.Facing(), 0);
  EXPECT_EQ(bare.Z(), 0);
  const tplayer& odd = *world->data.PlayerAt(2);
  EXPECT_EQ(odd.Facing(), 0) << "a facing above 7 reads as 0";
  EXPECT_EQ(odd.Z(), -1) << "Z is signed";
  EXPECT_EQ(odd.X(), 1) << "a wider number keeps its low bits";
  EXPECT_EQ(odd.Experience(), 4294967295u);
  EXPECT_EQ(odd.Strength(), 0) << "a value that is no number reads as the default";
  EXPECT_EQ(odd.Hits(), 7);
  const tplayer& edge = *world->data.PlayerAt(3);
  EXPECT_EQ(edge.Facing(), 7);
  EXPECT_EQ(edge.Experience(), 4294967295u) << "-1 and 4294967295 are the same bits";
  EXPECT_EQ(edge.Graphic(), 65535);
  EXPECT_EQ(edge.Mana(), 0);  // 4294967296000 keeps its low byte, 0

  const titem& plain = *world->data.ItemAt(1);
  EXPECT_EQ(plain.Moveable(), 1) << "items are moveable unless they say otherwise";
  EXPECT_EQ(plain.Walkable(), 9);
  const titem& fixed = *world->data.ItemAt(2);
  EXPECT_EQ(fixed.Moveable(), 0);
  EXPECT_EQ(fixed.Walkable(), 0);
  // 70000 - 65536 leaves 4464.
  EXPECT_EQ(fixed.Amount(), 70000 & 0xFFFF);
}

TEST_F(WorldStateTest, SuccessfulLoadReportsEveryFile) {
  // The length of the list has its own section, and entries are numbered from 0. Two are announced
  // here but only the first is present.
  Write("gprops.ini", "[GProp count]\r\nGProp count=2\r\n[GProp 0]\r\nName=a\r\nCardinal value=-1\r\n");
  // In the file the text value is \:x\ny. The leading \: is dropped on reading and \n becomes a
  // line break.
  Write("bbposts.ini", "[BB post count]\nBB post count=1\n[BB post 0]\nSubject=Hi\nText=\\:x\\ny\n");
  ASSERT_TRUE(Load());
  // The first three files do not exist, yet they are reported as done, since a missing file reads
  // as empty.
  EXPECT_THAT(Lines(), ElementsAre(Loading("players.ini") + "done.", Loading("npcs.ini") + "done.",
                                   Loading("items.ini") + "done.", Loading("gprops.ini") + "done.",
                                   Loading("bbposts.ini") + "done."));
  // A missing section of the list reads as an empty entry.
  EXPECT_THAT(lists.gprops.Snapshot(), ElementsAre(tcprop{"a", "", 0, 4294967295u}, tcprop{}));
  EXPECT_THAT(lists.bbposts.Snapshot(), ElementsAre(tbbpost{"Hi", "x\ny"}));
}

// A data folder without one world file is a new world, said once before the
// files' lines; a single file of the five makes it a world that is there.
TEST_F(WorldStateTest, NoWorldFileAtAllIsANewWorldSaidOnce) {
  const std::string new_world = "No world files in " + ProgramDirectoryText(home.path()) + "data/: a new world begins.";
  for (bool one_file : {false, true}) {
    SCOPED_TRACE(one_file ? "bbposts.ini alone" : "none");
    if (one_file) Write("bbposts.ini", "");
    ASSERT_TRUE(Load());
    std::vector<std::string> expected;
    if (!one_file) expected.push_back(new_world);
    for (std::string_view file : kWorldStateFiles) expected.push_back(Loading(file.substr(5)) + "done.");
    EXPECT_EQ(Lines(), expected);
  }
}

TEST_F(WorldStateTest, EveryLoadReplacesTheGlobalLists) {
  Write("gprops.ini", "[GProp count]\nGProp count=1\n[GProp 0]\nName=a\n");
  ASSERT_TRUE(Load());
  ASSERT_EQ(lists.gprops.Snapshot().size(), 1u);
  // The section for entry 0 is still there, but the count decides how many are read, so it is
  // ignored.
  Write("gprops.ini", "[GProp count]\nGProp count=0\n[GProp 0]\nName=stale\n");
  ASSERT_TRUE(Load());
  EXPECT_TRUE(lists.gprops.Snapshot().empty());
}

TEST_F(WorldStateTest, BadFilesFailTheLoadWithTheirReasonAndLeaveNothingBehind) {
  struct Case {
    std::string_view file;
    std::string text;
    size_t done_files;   // files before it that load
    const char* reason;  // after "failed: "; nullptr: "Maximum ID capacity reached!"
  };
  const char* const kCount = " is not a count from 0 to 1048576";
  const std::string cprops = std::string("[Player 7] CProp count=-1") + kCount;
  const std::string equipped = std::string("[Player 7] Equipped item count=99999999999") + kCount;
  const std::string npc_cprops = std::string("[NPC 8] CProp count=-3") + kCount;
  const std::string gprops = std::string("[GProp count] GProp count=-1") + kCount;
  const std::string posts = std::string("[BB post count] BB post count=2000000") + kCount;
  const Case cases[] = {
      {"players.ini", "[Player x]\nName=A\n", 0, "the section name [Player x] has no number as its second word"},
      // Words split at single blanks.
      {"players.ini", "[Player  7]\nName=A\n", 0, "the section name [Player  7] has no number as its second word"},
      {"players.ini", "[Player]\nName=A\n", 0, "the section name [Player] has no number as its second word"},
      {"players.ini", "[Player 7]\nCProp count=-1\n", 0, cprops.c_str()},
      {"players.ini", "[Player 7]\nEquipped item count=99999999999\n", 0, equipped.c_str()},
      {"players.ini", "[Player -1]\n", 0, nullptr},
      {"npcs.ini", "[NPC 8]\nCProp count=-3\n", 1, npc_cprops.c_str()},
      {"items.ini", "[Item 268435456]\n", 2, nullptr},
      {"items.ini", "[Item 9]\nContained=9\n", 2, "the item of ID 9 is inside itself"},
      {"items.ini", "[Item 9]\nContained=10\n[Item 10]\nContained=11\n[Item 11]\nContained=9\n", 2,
       "the item of ID 9 is inside itself"},
      {"items.ini",
       "[Item 9]\nContained item count=1\nContained item 0=10\n"
       "[Item 10]\nContained item count=1\nContained item 0=9\n",
       2, "the item of ID 9 contains itself"},
      {"items.ini", "[Item 9]\nContained item count=1\nContained item 0=9\n", 2, "the item of ID 9 contains itself"},
      {"gprops.ini", "[GProp count]\nGProp count=-1\n", 3, gprops.c_str()},
      {"bbposts.ini", "[BB post count]\nBB post count=2000000\n", 4, posts.c_str()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + ": " + c.text);
    Write("players.ini", "[Player 1]\nName=Ann\nX=1\nY=1\n");
    Write("npcs.ini", "[NPC 2]\nName=Bob\n");
    Write("items.ini", "[Item 3]\nX=1\nY=1\n");
    Write("gprops.ini", "[GProp count]\nGProp count=1\n");
    Write("bbposts.ini", "[BB post count]\nBB post count=1\n");
    Write(c.file, c.text);
    auto before = Snapshot();
    Lines();

    EXPECT_FALSE(Load());
    std::vector<std::string> expected;
    for (size_t f = 0; f < c.done_files; ++f) expected.push_back(Loading(kWorldStateFiles[f].substr(5)) + "done.");
    if (!c.reason) {
      expected.push_back(Loading(c.file));
      expected.push_back("Maximum ID capacity reached!");
      expected.push_back("...failed.");
    } else {
      expected.push_back(Loading(c.file) + "failed: " + c.reason + ".");
    }
    EXPECT_EQ(Lines(), expected);
    ExpectEmptyWorld();
    EXPECT_EQ(Snapshot(), before) << "a load never changes the files";
  }
}

TEST_F(WorldStateTest, UnreadableFileFailsTheLoadWithTheSystemsReason) {
  std::filesystem::create_directory(DataFile("npcs.ini"));
  EXPECT_FALSE(Load());
  EXPECT_THAT(Lines(), ElementsAre(Loading("players.ini") + "done.", Loading("npcs.ini") + "failed: Is a directory."));
  ExpectEmptyWorld();
}

TEST_F(WorldStateTest, ContainersSharingContentsAreNoLoop) {
  // Two bags that both list the coin: an inconsistency, not a cycle; the
  // load goes on.
  Write("items.ini",
        "[Item 1]\nContained item count=1\nContained item 0=3\n"
        "[Item 2]\nContained item count=2\nContained item 0=3\nContained item 1=77\n"
        "[Item 3]\nContained=1\n");
  // Item 2 also lists 77, an ID that no item has, and that does not stop the load either.
  ASSERT_TRUE(Load());
  EXPECT_EQ(world->data.ItemCount(), 4u);
}

TEST_F(WorldStateTest, LineBreaksInANameCannotAddKeys) {
  auto eve = world->data.AddPlayer().record;
  eve->SetName("Eve\r\nPrivileged=1");
  eve->SetRealName("x\n[Player 99]\nPrivileged=1");
  ASSERT_TRUE(Save());

  // The saved text is parsed directly because reading a key by name gives one value and would hide
  // a second key of the same name.
  IniDocument saved = IniDocument::Parse(Read("players.ini"));
  // A single section shows that the "[Player 99]" inside the real name did not start another one.
  ASSERT_EQ(saved.SectionCount(), 1u);
  IniSection section = saved.Section(0);
  size_t privileged_keys = 0;
  for (const IniEntry& entry : section.entries()) {
    if (IniNamesEqual(entry.key, "Privileged")) ++privileged_keys;
  }
  EXPECT_EQ(privileged_keys, 1u);
  EXPECT_EQ(section.ReadString("Privileged"), "0");

  ASSERT_TRUE(Load());
  ASSERT_EQ(world->data.PlayerCount(), 2u);
  // The line breaks come back on loading, so they were escaped in the file and not stripped.
  EXPECT_EQ(world->data.PlayerAt(1)->Name(), "Eve\r\nPrivileged=1");
  EXPECT_EQ(world->data.PlayerAt(1)->RealName(), "x\n[Player 99]\nPrivileged=1");
  EXPECT_EQ(world->data.PlayerAt(1)->Privileged(), 0);
}

TEST_F(WorldStateTest, PlainTextPasswordsAreStoredHashed) {
  Write("players.ini", "[Player 1]\nName=Old\nPassword=letmein\n[Player 2]\nName=None\n");
  ASSERT_TRUE(Load());
  std::string stored = world->data.PlayerAt(1)->Password();
  EXPECT_TRUE(IsStoredPassword(stored)) << stored;
  EXPECT_TRUE(stored.starts_with("pbkdf2-sha256$1000$")) << "the count the options ask for";
  EXPECT_TRUE(CheckPassword("letmein", stored));
  // An empty password must stay empty, since a hash of it would turn "none" into a password.
  EXPECT_EQ(world->data.PlayerAt(2)->Password(), "") << "no password stays none";

  ASSERT_TRUE(Save());
  std::string text = Read("players.ini");
  EXPECT_EQ(text.find("letmein"), std::string::npos);
  // The stored string is written exactly as it is in memory; hashing it a second time would make
  // the old password stop matching.
  EXPECT_NE(text.find("Password=" + stored + "\r\n"), std::string::npos);

  // A plain value that reaches a record later is hashed on its way to disk.
  world->data.PlayerAt(2)->SetPassword("later");
  // The save has to do the hashing here, as the value was set after the load.
  ASSERT_TRUE(Save());
  ASSERT_TRUE(Load());
  EXPECT_TRUE(CheckPassword("later", world->data.PlayerAt(2)->Password()));
  // The load before this would hash a plain value too, but only in memory. The file itself shows
  // that the save did it.
  EXPECT_EQ(Read("players.ini").find("later"), std::string::npos);
}

}  // namespace
}  // namespace veyrune
