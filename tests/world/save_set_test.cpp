#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "ini/ini.h"
#include "server/console_log_file.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "world/save_set.h"

namespace veyrune {
namespace {

using ::testing::ElementsAre;
using testing::TempDir;

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 3> kNames = {"a.ini", "b.ini", "c.ini"};

// A folder holding a set of three files; each generation of the set has
// its own text in every file.
class SaveSetTest : public ::testing::Test {
 protected:
  fs::path folder() const { return home.path(); }

  static std::string Text(std::string_view name, const std::string& generation) {
    return std::string(name) + " of " + generation + "\n";
  }
  void WriteSet(const std::string& generation) const {
    for (std::string_view name : kNames) std::ofstream(folder() / name, std::ios::binary) << Text(name, generation);
  }
  void WriteNewSet(const std::string& generation) const {
    for (std::string_view name : kNames) WriteFileDurably(NewFileOf(folder() / name), Text(name, generation));
  }
  // The generation every file of the set holds, or "mixed".
  std::string SetOnDisk(const fs::path& where) const {
    std::string found;
    for (std::string_view name : kNames) {
      fs::path file = where / name;
      std::string text = fs::exists(file) ? ReadWholeFile(file) : "missing";
      std::string generation = text.substr(0, text.find('\n'));
      generation = generation.substr(generation.rfind(' ') + 1);
      if (!found.empty() && generation != found) return "mixed";
      found = generation;
    }
    return found;
  }
  std::vector<std::string> BackupNames() const {
    std::vector<std::string> names;
    for (const SaveSetBackup& backup : ListSaveSetBackups(folder())) names.push_back(backup.name);
    return names;
  }
  // Gives the set now on disk the time of its save, so that its backup
  // gets that name.
  void DateSet(std::time_t time) const {
    const timespec times[2] = {{time, 0}, {time, 0}};
    for (std::string_view name : kNames) ASSERT_EQ(::utimensat(AT_FDCWD, (folder() / name).c_str(), times, 0), 0);
  }

  TempDir home;
};

TEST_F(SaveSetTest, ACommitReplacesTheWholeSetAndLeavesNothingBehind) {
  WriteSet("old");
  WriteNewSet("new");
  CommitSaveSet(folder(), kNames, SaveSetOptions{});
  EXPECT_EQ(SetOnDisk(folder()), "new");
  EXPECT_THAT(testing::SortedNames(folder()), ElementsAre("a.ini", "b.ini", "c.ini"));
  EXPECT_EQ(RecoverSaveSet(folder(), kNames), SaveSetRecovery::kNothing);
}

TEST_F(SaveSetTest, ACommitNeedsEveryNewFile) {
  WriteSet("old");
  WriteNewSet("new");
  fs::remove(NewFileOf(folder() / "b.ini"));
  EXPECT_THROW(CommitSaveSet(folder(), kNames, SaveSetOptions{}), SaveSetError);
  EXPECT_EQ(SetOnDisk(folder()), "old");
}

// A process killed after any one change the replacement makes on disk
// leaves the old set or the new one; the recovery that follows puts the
// folder right and says which it found, and the backup holds the whole old
// set once the new one is in place.
TEST_F(SaveSetTest, AKillAtEveryStepLeavesOneWholeSet) {
  bool another_step = true;
  for (int kill_at = 1; another_step; ++kill_at) {
    SCOPED_TRACE("killed after step " + std::to_string(kill_at));
    fs::remove_all(folder() / "backups");
    fs::remove(folder() / "save.commit");
    WriteSet("old");
    WriteNewSet("new");
    testing::ChildProcess child(fork());
    ASSERT_GE(child.pid(), 0);
    if (child.pid() == 0) {
      SaveSetOptions options;
      options.backups_kept = 3;
      options.after_step = [kill_at](int step) {
        if (step == kill_at) ::_exit(7);
      };
      try {
        CommitSaveSet(folder(), kNames, options);
      } catch (...) {
        ::_exit(2);
      }
      ::_exit(0);  // the replacement has fewer steps than kill_at
    }
    std::optional<int> ended = child.Wait();
    ASSERT_TRUE(ended && WIFEXITED(*ended));
    const int status = *ended;
    ASSERT_NE(WEXITSTATUS(status), 2);
    another_step = WEXITSTATUS(status) == 7;

    std::string before = SetOnDisk(folder());
    const bool decided = fs::exists(folder() / "save.commit");
    SaveSetRecovery recovery = RecoverSaveSet(folder(), kNames);
    std::string after = SetOnDisk(folder());
    ASSERT_NE(after, "mixed") << "found " << before;
    if (kill_at == 1) {
      // Only the note's draft was written: the new set was not yet the save.
      EXPECT_EQ(recovery, SaveSetRecovery::kUndone);
      EXPECT_EQ(after, "old");
    } else if (decided) {
      EXPECT_EQ(recovery, SaveSetRecovery::kFinished);
      EXPECT_EQ(after, "new");
    } else {
      EXPECT_EQ(recovery, SaveSetRecovery::kNothing);
      EXPECT_EQ(after, "new");
    }
    EXPECT_THAT(testing::SortedNames(folder()), ::testing::IsSupersetOf({"a.ini", "b.ini", "c.ini"}));
    for (std::string_view name : kNames) EXPECT_FALSE(fs::exists(NewFileOf(folder() / name))) << name;
    EXPECT_FALSE(fs::exists(folder() / "save.commit"));
    if (after == "new") {
      std::vector<SaveSetBackup> backups = ListSaveSetBackups(folder());
      ASSERT_EQ(backups.size(), 1u);
      EXPECT_EQ(SetOnDisk(folder() / "backups" / backups[0].name), "old");
    }
  }
}

TEST_F(SaveSetTest, BackupsAreNamedByTheirSaveAndTheOldestGo) {
  const std::time_t base = std::time(nullptr) - 3600;
  SaveSetOptions options;
  options.backups_kept = 2;
  WriteSet("g0");
  for (int g = 1; g <= 4; ++g) {
    DateSet(base + g * 60);
    WriteNewSet("g" + std::to_string(g));
    CommitSaveSet(folder(), kNames, options);
    PruneSaveSetBackups(folder(), options.backups_kept);
  }
  // g0 to g3 were backed up as they were replaced; the two newest stay.
  std::vector<SaveSetBackup> backups = ListSaveSetBackups(folder());
  ASSERT_EQ(backups.size(), 2u);
  EXPECT_EQ(backups[0].name, SortableStamp(base + 3 * 60));
  EXPECT_EQ(backups[1].name, SortableStamp(base + 4 * 60));
  EXPECT_EQ(SetOnDisk(folder() / "backups" / backups[0].name), "g2");
  EXPECT_EQ(SetOnDisk(folder() / "backups" / backups[1].name), "g3");
  EXPECT_EQ(SetOnDisk(folder()), "g4");
  EXPECT_EQ(backups[1].files, 3u);
  EXPECT_EQ(backups[1].bytes, Text("a.ini", "g3").size() + Text("b.ini", "g3").size() + Text("c.ini", "g3").size());
  // A backup is the old file itself, not a second copy: the next save's
  // new file is another.
  struct stat kept {}, current {};
  ASSERT_EQ(::stat((folder() / "backups" / backups[1].name / "a.ini").c_str(), &kept), 0);
  ASSERT_EQ(::stat((folder() / "a.ini").c_str(), &current), 0);
  EXPECT_NE(kept.st_ino, current.st_ino);
  EXPECT_EQ(kept.st_nlink, 1u);
}

TEST_F(SaveSetTest, TwoSavesOfOneSecondAndForeignFoldersInBackups) {
  const std::time_t when = std::time(nullptr) - 600;
  SaveSetOptions options;
  options.backups_kept = 10;
  fs::create_directories(folder() / "backups" / "my own copy");
  WriteSet("g0");
  for (int g = 1; g <= 3; ++g) {
    DateSet(when);
    WriteNewSet("g" + std::to_string(g));
    CommitSaveSet(folder(), kNames, options);
  }
  std::string stamp = SortableStamp(when);
  EXPECT_THAT(BackupNames(), ElementsAre(stamp, stamp + " (2)", stamp + " (3)"));
  // Pruning leaves what is not a backup alone, and 0 removes nothing.
  EXPECT_EQ(PruneSaveSetBackups(folder(), 1), "");
  EXPECT_THAT(BackupNames(), ElementsAre(stamp + " (3)"));
  EXPECT_EQ(SetOnDisk(folder() / "backups" / (stamp + " (3)")), "g2");
  EXPECT_TRUE(fs::exists(folder() / "backups" / "my own copy"));
  EXPECT_EQ(PruneSaveSetBackups(folder(), 0), "");
  EXPECT_THAT(BackupNames(), ElementsAre(stamp + " (3)"));
  // The next of that second follows the newest kept, not a removed name.
  DateSet(when);
  WriteNewSet("g4");
  CommitSaveSet(folder(), kNames, options);
  EXPECT_THAT(BackupNames(), ElementsAre(stamp + " (3)", stamp + " (4)"));
  EXPECT_EQ(SetOnDisk(folder() / "backups" / (stamp + " (4)")), "g3");
}

TEST_F(SaveSetTest, AFirstSaveHasNoBackup) {
  WriteNewSet("first");
  SaveSetOptions options;
  options.backups_kept = 5;
  CommitSaveSet(folder(), kNames, options);
  EXPECT_EQ(SetOnDisk(folder()), "first");
  EXPECT_TRUE(ListSaveSetBackups(folder()).empty());
}

}  // namespace
}  // namespace veyrune
