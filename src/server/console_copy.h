#pragma once

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace veyrune {

// The copy of the console in logs/ while the server runs, so that a crash
// leaves the log of what happened. It holds what a service's journal
// holds: the console's lines as whole lines (WholeLines), a progress line
// once it is complete, the whole begun anew at a start. What it is given
// is written out in batches (a few times a second, or sooner when much is
// waiting), so a process killed at any moment leaves all but the last
// fraction of a second on disk.
//
// The running copy is "current.txt"; the shutdown gives it its dated name.
// A "current.txt" found when a new copy begins is the copy of a run that
// ended without a shutdown: it is kept as "crashed <yyyy-mm-dd hh-mm-ss>.txt",
// named by its last write. While a server holds the copy open it is locked,
// so a second server on the same folder cannot take it over.
class ConsoleCopy {
 public:
  static constexpr std::string_view kRunningName = "current.txt";

  ConsoleCopy() = default;
  ~ConsoleCopy();
  ConsoleCopy(const ConsoleCopy&) = delete;
  ConsoleCopy& operator=(const ConsoleCopy&) = delete;

  // Begins an empty copy in `folder`, keeping a crashed run's copy first.
  // Returns what went wrong, nothing when the copy is open; `kept` gets the
  // name the crashed run's copy was kept under, if there was one.
  std::optional<std::string> Open(const std::filesystem::path& folder, std::string* kept = nullptr);

  // Bytes of the copy: whole lines, or at its end the line that Finish's
  // tail completes.
  void Write(std::string_view text);

  // Writes what is waiting once a batch is due (`now`: whatever is waiting).
  void Flush(bool now = false);
  // When what is waiting is due to be written, if anything waits.
  std::optional<std::chrono::steady_clock::time_point> DueTime() const;

  // Ends the copy: appends `tail`, writes and flushes it to disk, closes it
  // and renames it to `final_path`. False when it could not be written or
  // renamed (the file then stays under its running name).
  bool Finish(const std::filesystem::path& final_path, std::string_view tail);

  bool is_open() const;

  // How long written text may wait before it goes out.
  static constexpr std::chrono::milliseconds kBatchTime{50};
  static constexpr size_t kBatchBytes = 64 * 1024;

 private:
  void CloseLocked();
  bool WriteLocked();

  mutable std::mutex lock_;
  int fd_ = -1;
  std::filesystem::path path_;
  std::string waiting_;
  std::chrono::steady_clock::time_point first_waiting_{};
};

}  // namespace veyrune
