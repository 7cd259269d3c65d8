#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "world/records.h"

namespace veyrune {

// One post of the bulletin board.
struct tbbpost {
  std::string subject;
  std::string text;

  bool operator==(const tbbpost&) const = default;
};

// A list of the whole world with a lock of its own. The entries are reached
// only inside With(), so no code can touch them without the lock; a change
// that searches and then writes does both in one call.
template <class Entry>
class GuardedList {
 public:
  GuardedList() = default;
  GuardedList(const GuardedList&) = delete;
  GuardedList& operator=(const GuardedList&) = delete;

  // Runs `action` with the lock held, on the list itself.
  template <class Action>
  decltype(auto) With(Action&& action) {
    std::lock_guard guard(lock_);
    return std::forward<Action>(action)(entries_);
  }
  template <class Action>
  decltype(auto) With(Action&& action) const {
    std::lock_guard guard(lock_);
    return std::forward<Action>(action)(std::as_const(entries_));
  }

  std::vector<Entry> Snapshot() const {
    return With([](const std::vector<Entry>& entries) { return entries; });
  }
  void Replace(std::vector<Entry> entries) {
    With([&](std::vector<Entry>& list) { list = std::move(entries); });
  }
  void Clear() { Replace({}); }

  // For the save, which holds this lock together with the table locks in the
  // world's lock order and reads the entries through EntriesLocked().
  std::mutex& Lock() const { return lock_; }
  const std::vector<Entry>& EntriesLocked() const { return entries_; }

 private:
  mutable std::mutex lock_;
  std::vector<Entry> entries_;
};

// The global properties (GProps) and the bulletin board: what the world
// holds besides its objects. Lock order: GProps before BB posts, both after
// the table locks.
struct GlobalLists {
  GuardedList<tcprop> gprops;
  GuardedList<tbbpost> bbposts;

  void Clear() {
    gprops.Clear();
    bbposts.Clear();
  }
};

// The lists of the running server: they live from the first start to the
// program's end, and every load replaces them.
GlobalLists& TheGlobalLists();

}  // namespace veyrune
