#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace veyrune {

// The console as a stream of whole lines, for what cannot change a line
// once it is written: a pipe, a service's journal, the console copy file.
//
// A line goes out with its line end as soon as it comes, so a journal shows
// each event when it happens, in the order the lines were logged. A
// progress line (one ending in "...") waits for its completion, so that
// "Loading x..." and its "done." still make one line: at most kHoldTime,
// and only while no other line comes (which would otherwise overtake it).
// Then it goes out as it stands, and its completion follows later as the
// whole completed line, anew.
class WholeLines {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kHoldTime{200};

  // A new console line, number `id` (ascending), logged by `owner`.
  void Line(uint64_t id, std::thread::id owner, bool progress, std::string_view text, Clock::time_point now);
  // Line `id` now reads `whole` (0: a line the log did not number, which
  // is written anew).
  void Completed(uint64_t id, std::string_view whole);
  // The progress line that waited its time goes out as it stands.
  void Expire(Clock::time_point now);
  // The waiting line goes out as it stands: nothing more will complete it.
  void ReleaseAll();
  // When the waiting line's time is up, if one waits.
  std::optional<Clock::time_point> NextExpiry() const;

  // The progress line still without its completion, whether it waits or
  // went out as it stands: `owner`'s if it has one, else the newest. What
  // a copy that ends now needs to end with, for its owner to complete.
  std::optional<std::string> OpenLine(std::thread::id owner) const;

  // The bytes to write (whole lines), taken.
  std::string TakeOutput();

  // Forgets every line, waiting or open, and what was not taken.
  void Reset();

 private:
  void WriteLine(std::string_view text);
  void ReleaseWaiting();

  struct Waiting {
    uint64_t id;
    std::string text;
    Clock::time_point until;
  };
  // The newest line, when it is a progress line not yet written.
  std::optional<Waiting> waiting_;

  struct Open {
    uint64_t id;
    std::thread::id owner;
    std::string text;
  };
  // The progress lines without completion, oldest first: one per thread at
  // most (a thread's next progress line replaces it), and no more than
  // kMaxOpen of them, for threads that ended with theirs open.
  static constexpr size_t kMaxOpen = 64;
  std::vector<Open> open_;
  std::string output_;
};

}  // namespace veyrune
