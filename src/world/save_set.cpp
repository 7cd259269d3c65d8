#include "world/save_set.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "ini/ini.h"
#include "server/console_log_file.h"

namespace veyrune {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNoteName = "save.commit";
constexpr std::string_view kBackupKey = "backup=";
constexpr std::string_view kBackupsFolder = "backups";
constexpr size_t kStampLength = 19;  // "yyyy-mm-dd hh-mm-ss"

[[noreturn]] void Fail(const std::string& what, const fs::path& path, int error) {
  throw SaveSetError(what + " " + path.string() + ": " + std::strerror(error), std::strerror(error));
}

[[noreturn]] void Fail(const IniFileError& error) { throw SaveSetError(error.what(), error.reason()); }

void Sync(const fs::path& folder) {
  try {
    SyncFolder(folder);
  } catch (const IniFileError& error) {
    Fail(error);
  }
}

bool Exists(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

void Rename(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) Fail("Cannot rename " + from.string() + " to", to, errno);
}

void Remove(const fs::path& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) Fail("Cannot remove", path, errno);
}

void Step(const SaveSetOptions& options, int& step) {
  ++step;
  if (options.after_step) options.after_step(step);
}

// 1 for "yyyy-mm-dd hh-mm-ss", n for "yyyy-mm-dd hh-mm-ss (n)".
int BackupNumber(std::string_view name) {
  return name.size() > kStampLength + 2 ? std::atoi(std::string(name.substr(kStampLength + 2)).c_str()) : 1;
}

bool IsBackupName(std::string_view name) {
  // "yyyy-mm-dd hh-mm-ss", then optionally " (n)" for a second save of the
  // same second.
  constexpr std::string_view kShape = "dddd-dd-dd dd-dd-dd";
  if (name.size() < kShape.size()) return false;
  for (size_t i = 0; i < kShape.size(); ++i) {
    bool digit = name[i] >= '0' && name[i] <= '9';
    if (kShape[i] == 'd' ? !digit : name[i] != kShape[i]) return false;
  }
  std::string_view rest = name.substr(kShape.size());
  if (rest.empty()) return true;
  if (rest.size() < 4 || !rest.starts_with(" (") || rest.back() != ')') return false;
  for (char c : rest.substr(2, rest.size() - 3)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The backup folder for the set now in `folder`: named by the time that set
// was saved (its newest file), or empty when there is no set to keep.
std::string BackupNameFor(const fs::path& folder, std::span<const std::string_view> names) {
  std::time_t newest = 0;
  bool any = false;
  for (std::string_view name : names) {
    struct stat info {};
    if (::stat((folder / name).c_str(), &info) != 0) continue;
    any = true;
    newest = std::max(newest, info.st_mtim.tv_sec);
  }
  if (!any) return {};
  // A second save of the same second follows the first as " (2)", and so
  // on; a number is never used again while any of that second is kept, so
  // the names keep their order when the oldest are removed.
  std::string stamp = SortableStamp(newest);
  int last = 0;
  for (const SaveSetBackup& backup : ListSaveSetBackups(folder)) {
    if (backup.name.compare(0, kStampLength, stamp) == 0) last = std::max(last, BackupNumber(backup.name));
  }
  return last == 0 ? stamp : stamp + " (" + std::to_string(last + 1) + ")";
}

// Links (or, where the file system has no links, copies) an old file into
// the backup folder. Returns what went wrong, empty when it worked.
std::string BackUp(const fs::path& file, const fs::path& backup) {
  if (!Exists(file) || Exists(backup)) return {};
  if (::link(file.c_str(), backup.c_str()) == 0) return {};
  int error = errno;
  if (error == EPERM || error == EXDEV || error == ENOTSUP || error == EMLINK) {
    std::error_code copy_error;
    if (fs::copy_file(file, backup, copy_error)) return {};
    return backup.string() + ": " + copy_error.message();
  }
  return backup.string() + ": " + std::strerror(error);
}

// Steps 3 and 4 of the replacement, from wherever an earlier attempt
// stopped: every "<name>.new" still there replaces its old file, after the
// old one went into the backup folder.
void FinishReplacement(const fs::path& folder, std::span<const std::string_view> names, const std::string& backup_name,
                       const SaveSetOptions& options, int& step, std::string* backup_problem) {
  fs::path backup_folder;
  if (!backup_name.empty()) {
    backup_folder = folder / kBackupsFolder / backup_name;
    std::error_code error;
    fs::create_directories(backup_folder, error);
    if (error) {
      if (backup_problem) *backup_problem = backup_folder.string() + ": " + error.message();
      backup_folder.clear();
    } else {
      Step(options, step);
    }
  }
  if (!backup_folder.empty()) {
    for (std::string_view name : names) {
      if (!Exists(NewFileOf(folder / name))) continue;
      std::string problem = BackUp(folder / name, backup_folder / name);
      if (!problem.empty() && backup_problem && backup_problem->empty()) *backup_problem = problem;
      Step(options, step);
    }
    try {
      SyncFolder(backup_folder);
    } catch (const IniFileError&) {
      // The links are made; only their flush to disk waits for the system.
    }
  }
  for (std::string_view name : names) {
    fs::path fresh = NewFileOf(folder / name);
    if (!Exists(fresh)) continue;
    Rename(fresh, folder / name);
    Step(options, step);
  }
  Sync(folder);
  Remove(folder / kNoteName);
  Sync(folder);
  Step(options, step);
}

std::string ReadBackupName(const fs::path& note) {
  std::string text;
  try {
    text = ReadWholeFile(note);
  } catch (const IniFileError& error) {
    Fail(error);
  }
  size_t at = text.find(kBackupKey);
  if (at == std::string::npos) return {};
  std::string name = text.substr(at + kBackupKey.size());
  name = name.substr(0, name.find_first_of("\r\n"));
  // The note is ours; a name that is not a backup's was not written by us.
  return IsBackupName(name) ? name : std::string();
}

}  // namespace

fs::path NewFileOf(const fs::path& file) {
  fs::path fresh = file;
  fresh += ".new";
  return fresh;
}

void CommitSaveSet(const fs::path& folder, std::span<const std::string_view> names, const SaveSetOptions& options,
                   std::string* backup_problem) {
  for (std::string_view name : names) {
    fs::path fresh = NewFileOf(folder / name);
    if (!Exists(fresh)) Fail("Missing", fresh, ENOENT);
  }
  int step = 0;
  Sync(folder);
  std::string backup_name = options.backups_kept > 0 ? BackupNameFor(folder, names) : std::string();
  fs::path note = folder / kNoteName;
  fs::path written = note;
  written += ".tmp";
  try {
    WriteFileDurably(written, std::string(kBackupKey) + backup_name + "\n");
  } catch (const IniFileError& error) {
    Fail(error);
  }
  Step(options, step);
  Rename(written, note);
  Sync(folder);
  Step(options, step);
  FinishReplacement(folder, names, backup_name, options, step, backup_problem);
}

SaveSetRecovery RecoverSaveSet(const fs::path& folder, std::span<const std::string_view> names) {
  fs::path note = folder / kNoteName;
  if (Exists(note)) {
    int step = 0;
    std::string ignored;
    FinishReplacement(folder, names, ReadBackupName(note), SaveSetOptions{}, step, &ignored);
    return SaveSetRecovery::kFinished;
  }
  bool removed = false;
  fs::path written = note;
  written += ".tmp";
  if (Exists(written)) {
    Remove(written);
    removed = true;
  }
  for (std::string_view name : names) {
    fs::path fresh = NewFileOf(folder / name);
    if (!Exists(fresh)) continue;
    Remove(fresh);
    removed = true;
  }
  if (!removed) return SaveSetRecovery::kNothing;
  Sync(folder);
  return SaveSetRecovery::kUndone;
}

std::vector<SaveSetBackup> ListSaveSetBackups(const fs::path& folder) {
  std::vector<SaveSetBackup> backups;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder / kBackupsFolder, error)) {
    std::string name = entry.path().filename().string();
    if (!IsBackupName(name) || !entry.is_directory(error)) continue;
    SaveSetBackup backup{name};
    for (const fs::directory_entry& file : fs::directory_iterator(entry.path(), error)) {
      if (!file.is_regular_file(error)) continue;
      ++backup.files;
      backup.bytes += file.file_size(error);
    }
    backups.push_back(std::move(backup));
  }
  // By the time, and a second save of one second after the first.
  auto order = [](const SaveSetBackup& backup) {
    std::string_view name = backup.name;
    return std::pair(name.substr(0, kStampLength), BackupNumber(name));
  };
  std::sort(backups.begin(), backups.end(),
            [&](const SaveSetBackup& a, const SaveSetBackup& b) { return order(a) < order(b); });
  return backups;
}

std::string PruneSaveSetBackups(const fs::path& folder, unsigned kept) {
  if (kept == 0) return {};
  std::vector<SaveSetBackup> backups = ListSaveSetBackups(folder);
  std::string problem;
  for (size_t i = 0; i + kept < backups.size(); ++i) {
    std::error_code error;
    fs::remove_all(folder / kBackupsFolder / backups[i].name, error);
    if (error && problem.empty()) problem = (folder / kBackupsFolder / backups[i].name).string() + ": " + error.message();
  }
  return problem;
}

}  // namespace veyrune
