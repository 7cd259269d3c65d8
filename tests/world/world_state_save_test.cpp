#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "server/program_directory.h"
#include "support/child_process.h"
#include "support/write_failures.h"
#include "world/save_set.h"
#include "world_state_fixture.h"

namespace veyrune {
namespace {

using ::testing::ElementsAre;
using testing::FileSizeLimit;
using testing::TempDir;
using testing::WorldStateTest;

// The fault a test hook raises to stop a save where it stands.
struct InjectedFault : std::runtime_error {
  // The save turns this exception into a false result, so tests check the return value of Save and
  // do not catch anything themselves.
  InjectedFault() : std::runtime_error("injected fault") {}
};

class WorldStateSaveTest : public WorldStateTest {
 protected:
  // A small world whose every name carries `tag`, so that two generations of
  // it differ in every file.
  void Populate(World& target, GlobalLists& target_lists, const std::string& tag, int items = 3) {
    // Tests call Populate again on a world already in use and expect the same files as from a
    // fresh one. That holds only because Create starts the world and its ID counter over: the
    // player gets ID 1, the NPC 2 and the items 3 and up.
    target.Create();
    auto player = target.data.AddPlayer().record;
    player->SetName("player " + tag);
    auto npc = target.data.AddNpc().record;
    npc->SetName("npc " + tag);
    for (int i = 0; i < items; ++i) {
      auto item = target.data.AddItem().record;
      item->SetScriptName("item " + tag);
      // The index goes into both number fields, so items of one generation differ from each other
      // as well as from those of another tag.
      item->SetCProps({{"tag", tag, i, static_cast<uint32_t>(i)}});
    }
    // Replace swaps the whole list, so a second Populate leaves one entry and not two.
    target_lists.gprops.Replace({{"tag", tag, 1, 2}});
    target_lists.bbposts.Replace({{"subject " + tag, "text " + tag}});
  }

  // What a complete save of the tagged world writes, file by file.
  std::map<std::string, std::string> FilesOf(const std::string& tag, int items = 3) {
    // A folder of its own keeps the reference save away from the files under test. The data folder
    // inside it must be made first, since a save does not create it.
    TempDir other;
    std::filesystem::create_directory(other.path() / "data");
    World generation;
    GlobalLists generation_lists;
    Populate(generation, generation_lists, tag, items);
    // EXPECT is needed here because ASSERT returns without a value and so cannot be used in a
    // function that returns one.
    EXPECT_TRUE(WriteWorldStateFiles(generation, generation_lists, other.path(), fast));
    std::map<std::string, std::string> files;
    // The keys are the relative names, such as data/items.ini, the same ones Snapshot uses, so the
    // two maps can be compared directly.
    for (std::string_view name : kWorldStateFiles) files[std::string(name)] = ReadWholeFile(other.path() / name);
    return files;
  }
};

TEST_F(WorldStateSaveTest, SaveLogsEveryFileAndWritesFromNothing) {
  // Leaves an older file with a section the new world lacks, to show that a save replaces the file
  // and does not merge into it.
  Write("items.ini", "[Item 77]\r\nScript name=gone\r\n");
  Populate(*world, lists, "new");
  ASSERT_TRUE(Save());
  EXPECT_THAT(Lines(), ElementsAre(Saving("players.ini") + "done.", Saving("npcs.ini") + "done.",
                                   Saving("items.ini") + "done.", Saving("gprops.ini") + "done.",
                                   Saving("bbposts.ini") + "done."));
  EXPECT_EQ(Snapshot(), FilesOf("new"));
  EXPECT_EQ(Read("items.ini").find("Item 77"), std::string::npos) << "nothing of the old file survives";
  EXPECT_TRUE(Read("gprops.ini").starts_with("[GProp count]\r\nGProp count=1\r\n[GProp 0]\r\nName=tag\r\n"));
  EXPECT_TRUE(Read("bbposts.ini").starts_with("[BB post count]\r\nBB post count=1\r\n[BB post 0]\r\n"));
}

TEST_F(WorldStateSaveTest, SectionsHoldEveryKeyInTheirOrder) {
  // The one counter for all kinds of object gives the IDs 1, 2 and 3 in order of creation. The
  // section names below, and the equipped item 3 set before that item exists, depend on this
  // order.
  auto player = world->data.AddPlayer().record;  // ID 1
  player->SetName("Ann");
  player->SetEquippedItems({3});
  auto npc = world->data.AddNpc().record;  // ID 2
  // The largest unsigned value comes out as -1 below, which pins down that this key is written as
  // a signed number. The cardinal value of a CProp is its unsigned counterpart.
  npc->SetNpcType(4294967295u);
  auto item = world->data.AddItem().record;  // ID 3
  item->SetEquipped(1);
  item->SetMoveable(1);
  item->SetWalkable(9);
  item->SetCProps({{"a", "b", -1, 7}});
  ASSERT_TRUE(Save());
  // Players and NPCs share this run of keys, placed just before their equipped items.
  const std::string stats =
      "Strength=0\r\nDexterity=0\r\nIntelligence=0\r\nHits=0\r\nMana=0\r\nFatigue=0\r\nMagic Defense=0\r\n"
      "Battle Defense=0\r\nStealing=0\r\nHiding=0\r\nFirst Aid=0\r\nDetect Trap=0\r\nPeek=0\r\nMagic=0\r\n"
      "Melee=0\r\nRanged Weapons=0\r\nLevel=0\r\nExperience=0\r\n";
  EXPECT_EQ(Read("players.ini"),
            "[Player 1]\r\nName=Ann\r\nPassword=\r\nReal Name=\r\nHomepage=\r\nE-Mail Address=\r\n"
            "PC Information=\r\nX=0\r\nY=0\r\nZ=0\r\nFacing=0\r\nGraphic=0\r\nCriminal=0\r\nSex=0\r\nDead=0\r\n"
            "Privileged=0\r\nHidden=0\r\nWar=0\r\n" +
                stats + "Equipped item count=1\r\nEquipped item 0=3\r\nCProp count=0\r\n");
  EXPECT_EQ(Read("npcs.ini"),
            "[NPC 2]\r\nName=\r\nScript name=\r\nNPC type=-1\r\nSex=0\r\nX=0\r\nY=0\r\nZ=0\r\nFacing=0\r\n"
            "Graphic=0\r\nCriminal=0\r\nPrivileged=0\r\nHidden=0\r\nWar=0\r\n" +
                stats + "Equipped item count=0\r\nCProp count=0\r\n");
  EXPECT_EQ(Read("items.ini"),
            "[Item 3]\r\nScript name=\r\nItem type=0\r\nX=0\r\nY=0\r\nZ=0\r\nGraphic=0\r\n"
            "Default insert position X=0\r\nDefault insert position Y=0\r\nInvisible=0\r\nStackable=0\r\n"
            "Moveable=1\r\nWalkable=9\r\nAmount=0\r\nLighting=0\r\nColor=0\r\nWeight=0\r\nGump=0\r\nWeapon=0\r\n"
            "Weapon speed=0\r\nWeapon damage=0\r\nArmor=0\r\nArmor strength=0\r\nEquipped=1\r\nContained=0\r\n"
            "Container=0\r\nContained item count=0\r\nCProp count=1\r\nCProp 0 name=a\r\n"
            "CProp 0 string value=b\r\nCProp 0 integer value=-1\r\nCProp 0 cardinal value=7\r\n");
  // An empty list still gets its count section, so the file is never empty.
  EXPECT_EQ(Read("gprops.ini"), "[GProp count]\r\nGProp count=0\r\n");
  EXPECT_EQ(Read("bbposts.ini"), "[BB post count]\r\nBB post count=0\r\n");
}

TEST_F(WorldStateSaveTest, RemovedObjectsLeaveNoSection) {
  Populate(*world, lists, "x", 3);
  // The argument is a one-based position, not an ID. The items have IDs 3, 4 and 5, so position 2
  // is the item with ID 4, and the other two keep their IDs after it is gone.
  ASSERT_TRUE(world->data.RemoveItem(2));
  ASSERT_TRUE(Save());
  std::string items = Read("items.ini");
  EXPECT_NE(items.find("[Item 3]\r\n"), std::string::npos);
  EXPECT_EQ(items.find("[Item 4]\r\n"), std::string::npos);
  EXPECT_NE(items.find("[Item 5]\r\n"), std::string::npos);
}

// A save that fails at any file leaves all five files of the save before
// it, and nothing of its own beside them.
TEST_F(WorldStateSaveTest, FailureOnItemsKeepsEveryOldFile) {
  Populate(*world, lists, "old");
  ASSERT_TRUE(Save());
  auto old_files = Snapshot();
  Populate(*world, lists, "new");
  Lines();

  fast.before_replace = [](const std::filesystem::path& file, std::string_view) {
    if (file.filename() == "items.ini") throw InjectedFault();
  };
  SaveResult result = WriteWorldStateFiles(*world, lists, home.path(), fast);
  EXPECT_FALSE(result.saved);
  EXPECT_EQ(result.reason, "injected fault");
  // The failing file's line stays open for the caller's "failed.".
  EXPECT_THAT(Lines(), ElementsAre(Saving("players.ini") + "done.", Saving("npcs.ini") + "done.",
                                   Saving("items.ini")));
  EXPECT_EQ(Snapshot(), old_files);
  EXPECT_THAT(DataFolder(), ElementsAre("bbposts.ini", "gprops.ini", "items.ini", "npcs.ini", "players.ini"));

  // The world is as it was and no busy flag is left set.
  EXPECT_EQ(world->data.PlayerAt(1)->Name(), "player new");
  for (uint32_t i = 1; i < world->data.ItemCount(); ++i) {
    EXPECT_EQ(world->data.ItemAt(i)->ContentsBusy(), 0);
    EXPECT_EQ(world->data.ItemAt(i)->CPropsBusy(), 0);
  }
  EXPECT_EQ(world->data.PlayerAt(1)->EquippedBusy(), 0);
  EXPECT_EQ(world->data.PlayerAt(1)->CPropsBusy(), 0);
}

// A full disk (here a file-size limit, which root cannot ignore) fails the
// save with the system's words for it.
TEST_F(WorldStateSaveTest, AWriteErrorFailsWithTheSystemsReason) {
  Populate(*world, lists, "old");
  ASSERT_TRUE(Save());
  auto old_files = Snapshot();
  Populate(*world, lists, "new", 400);
  Lines();
  SaveResult result;
  {
    FileSizeLimit limit(1024);
    result = WriteWorldStateFiles(*world, lists, home.path(), fast);
  }
  EXPECT_FALSE(result.saved);
  EXPECT_EQ(result.reason, std::strerror(EFBIG));
  EXPECT_EQ(Lines().back(), Saving("items.ini"));
  EXPECT_EQ(Snapshot(), old_files);
}

TEST_F(WorldStateSaveTest, MissingDataFolderFailsOnTheFirstFile) {
  std::filesystem::remove_all(home.path() / "data");
  Populate(*world, lists, "x");
  SaveResult result = WriteWorldStateFiles(*world, lists, home.path(), fast);
  EXPECT_FALSE(result.saved);
  EXPECT_EQ(result.reason, std::strerror(ENOENT));
  EXPECT_THAT(Lines(), ElementsAre(Saving("players.ini")));
  EXPECT_FALSE(std::filesystem::exists(home.path() / "data")) << "the folder is not made";
}

// A save stopped between two files, or in the middle of writing one (its
// new file cut short, as a kill would leave it), leaves the whole old set.
// The next load reads it, and the next save completes.
TEST_F(WorldStateSaveTest, InterruptedSaveLeavesEveryFileOldOrNew) {
  auto old_files = FilesOf("old");
  auto new_files = FilesOf("new");
  for (size_t stop = 0; stop < kWorldStateFiles.size(); ++stop) {
    for (bool inside : {false, true}) {
      SCOPED_TRACE(std::string(kWorldStateFiles[stop]) + (inside ? " inside" : " before"));
      Populate(*world, lists, "old");
      fast.before_replace = nullptr;
      ASSERT_TRUE(Save());
      Populate(*world, lists, "new");
      fast.before_replace = [&](const std::filesystem::path& file, std::string_view content) {
        if (file.filename() != std::filesystem::path(kWorldStateFiles[stop]).filename()) return;
        if (inside) std::ofstream(NewFileOf(file), std::ios::binary) << content.substr(0, content.size() / 2);
        throw InjectedFault();
      };
      EXPECT_FALSE(Save());
      EXPECT_EQ(Snapshot(), old_files);
      EXPECT_TRUE(Load());
      EXPECT_EQ(world->data.PlayerAt(1)->Name(), "player old");

      Populate(*world, lists, "new");
      fast.before_replace = nullptr;
      ASSERT_TRUE(Save());
      EXPECT_EQ(Snapshot(), new_files);
    }
  }
}

// The real thing: a process saving two worlds in turn is killed at random
// moments; the next load finds one of the two saves, all five files of it.
TEST_F(WorldStateSaveTest, KilledSaveLeavesWholeFiles) {
  constexpr int kItems = 3000;
  auto a_files = FilesOf("a", kItems);
  auto b_files = FilesOf("b", kItems);
  World a;
  World b;
  GlobalLists a_lists;
  GlobalLists b_lists;
  Populate(a, a_lists, "a", kItems);
  Populate(b, b_lists, "b", kItems);
  ASSERT_TRUE(WriteWorldStateFiles(a, a_lists, home.path(), fast));

  std::mt19937 random(12345);
  std::uniform_int_distribution<int> delay_us(0, 20000);
  std::set<std::string> seen;
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int progress[2];
    ASSERT_EQ(::pipe(progress), 0);
    testing::ChildProcess child(fork());
    ASSERT_GE(child.pid(), 0);
    if (child.pid() == 0) {
      // The child only saves, telling the parent after each complete save;
      // it never returns into the test runner.
      ::close(progress[0]);
      for (;;) {
        for (World* generation : {&b, &a}) {
          WriteWorldStateFiles(*generation, generation == &a ? a_lists : b_lists, home.path(), fast);
          TheLog().Clear();
          if (::write(progress[1], "s", 1) != 1) ::_exit(1);
        }
      }
    }
    ::close(progress[1]);
    // Let one to three saves finish, then kill the next one somewhere.
    char byte = 0;
    for (int done = 0; done <= round % 3; ++done) ASSERT_EQ(::read(progress[0], &byte, 1), 1);
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    child.Kill();
    ::close(progress[0]);
    ASSERT_TRUE(Load());
    auto files = Snapshot();
    EXPECT_TRUE(files == a_files || files == b_files) << "a mixed or cut set";
    seen.insert(files == a_files ? "a" : "b");
  }
  // Which of the two saves the kills left behind, for the record.
  RecordProperty("sets_seen", static_cast<int>(seen.size()));
}

TEST_F(WorldStateSaveTest, ASaveKeepsThePreviousSetAsABackup) {
  Populate(*world, lists, "old");
  ASSERT_TRUE(Save());
  auto old_files = Snapshot();
  Populate(*world, lists, "new");
  fast.backups_kept = 2;
  ASSERT_TRUE(Save());
  EXPECT_EQ(Snapshot(), FilesOf("new"));
  std::vector<BackupEntry> backups = WorldStateBackups(home.path());
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(backups[0].files, 5u);
  for (std::string_view name : kWorldStateFileNames) {
    EXPECT_EQ(ReadWholeFile(home.path() / "data" / "backups" / backups[0].name / name),
              old_files["data/" + std::string(name)]);
  }
}

// What a crash in the middle of a save leaves is put right by the next load,
// with a line saying what it found.
TEST_F(WorldStateSaveTest, ALoadFinishesOrUndoesAnInterruptedSave) {
  struct Case {
    const char* name;
    bool whole;  // the crash came after every new file was written
    const char* line;
    const char* loaded;
  };
  const std::string where = ProgramDirectoryText(home.path()) + "data/";
  const Case cases[] = {
      {"before the set was whole", false,
       "A save interrupted before all its files were written was undone in {}: the world of the save before it is "
       "loaded.",
       "player old"},
      {"after the set was whole", true,
       "A save interrupted after all its files were written was finished in {}: the world of that save is loaded.",
       "player new"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Populate(*world, lists, "old");
    fast.after_replace_step = nullptr;
    ASSERT_TRUE(Save());
    Populate(*world, lists, "new");
    if (c.whole) {
      // Stopped right after the commit note went into place, as a kill would.
      fast.after_replace_step = [](int step) {
        if (step == 2) throw InjectedFault();
      };
      EXPECT_THROW(Save(), InjectedFault);
    } else {
      WriteFileDurably(NewFileOf(DataFile("players.ini")), "[Player 1]\r\nName=half");
    }
    Lines();
    ASSERT_TRUE(Load());
    std::string line = c.line;
    line.replace(line.find("{}"), 2, where);
    EXPECT_THAT(Lines(), ::testing::Contains(line));
    EXPECT_EQ(world->data.PlayerAt(1)->Name(), c.loaded);
    EXPECT_THAT(DataFolder(), ElementsAre("bbposts.ini", "gprops.ini", "items.ini", "npcs.ini", "players.ini"));
  }
}

TEST_F(WorldStateSaveTest, SaveWaitsForABusyList) {
  Populate(*world, lists, "x");
  auto bag = world->data.ItemAt(1);
  // Taken before the thread starts, so the save is sure to find the list busy. The contents are
  // set before the release; the other order would let the save write the old, empty list.
  bag->AcquireBusy(ItemBusy::ContentsBusy);
  std::thread mover([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    bag->SetContainedItems({4, 5});
    bag->ReleaseBusy(ItemBusy::ContentsBusy);
  });
  ASSERT_TRUE(Save());
  mover.join();
  // The save waited for the change in progress and wrote its result.
  EXPECT_NE(Read("items.ini").find("Contained item count=2\r\n"), std::string::npos);
  // Neither the save nor the mover may leave its hold on the list behind.
  EXPECT_EQ(bag->ContentsBusy(), 0);
}

}  // namespace
}  // namespace veyrune
