#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace veyrune {

// The files of one save replace those of the save before as one set, so
// that a crash at any moment leaves either the whole old set or the whole
// new one in the folder:
//
//   1. every new file is written beside its old one as "<name>.new" and
//      flushed (the caller does this, file by file, with its console lines);
//   2. CommitSaveSet flushes the folder and writes the commit note
//      "save.commit" (written aside, flushed, renamed into place): from that
//      moment the new set is the save;
//   3. with backups on, each old file is hard-linked into the backup folder,
//      then each new file is renamed over its old one;
//   4. the note is removed.
//
// RecoverSaveSet, at the next start (and before every save), finds what a
// crash left: a note means the new set was whole, and the replacement is
// finished; "<name>.new" files without a note are a set that was never
// whole, and they are removed.

// A step of the replacement failed; `reason()` is the system's words.
class SaveSetError : public std::runtime_error {
 public:
  SaveSetError(const std::string& what, std::string reason) : std::runtime_error(what), reason_(std::move(reason)) {}
  const std::string& reason() const { return reason_; }

 private:
  std::string reason_;
};

struct SaveSetOptions {
  // Earlier saves kept as backups in "backups/" under the folder; 0 keeps
  // none (and removes none that are there).
  unsigned backups_kept = 0;
  // Called after each change the replacement makes on disk, numbered from
  // 1; tests end the process there to see what a crash at that moment
  // leaves.
  std::function<void(int step)> after_step;
};

// The new file written beside `file` before the set replaces the old one.
std::filesystem::path NewFileOf(const std::filesystem::path& file);

// Replaces the files `names` of `folder` by their "<name>.new" files, all
// of which must be written and flushed. Backs the old set up first when
// `options.backups_kept` is not 0 (a failed backup leaves the save intact
// and is reported through `backup_problem`). Throws SaveSetError when the
// replacement cannot be made; whatever it did then is finished or undone by
// the next RecoverSaveSet.
void CommitSaveSet(const std::filesystem::path& folder, std::span<const std::string_view> names,
                   const SaveSetOptions& options, std::string* backup_problem = nullptr);

enum class SaveSetRecovery {
  kNothing,   // no interrupted save
  kFinished,  // a whole new set was waiting: it replaced the old one
  kUndone,    // an unfinished new set was removed: the old one stays
};

// Finishes or undoes an interrupted replacement in `folder`. Throws
// SaveSetError when the files cannot be put right.
SaveSetRecovery RecoverSaveSet(const std::filesystem::path& folder, std::span<const std::string_view> names);

// One kept backup: its folder name (its save's local time,
// "yyyy-mm-dd hh-mm-ss"), its files and their bytes.
struct SaveSetBackup {
  std::string name;
  size_t files = 0;
  uint64_t bytes = 0;
};

// The backups in "backups/" under `folder`, oldest first. Folders of other
// names are not backups and are left alone.
std::vector<SaveSetBackup> ListSaveSetBackups(const std::filesystem::path& folder);

// Removes the oldest backups beyond `kept` (none when `kept` is 0).
// Returns what could not be removed, empty when all went well.
std::string PruneSaveSetBackups(const std::filesystem::path& folder, unsigned kept);

}  // namespace veyrune
