#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace veyrune {

// Object types, as the scripts and the protocol number them.
inline constexpr uint8_t OTNONE = 0;
inline constexpr uint8_t OTALL = 1;
inline constexpr uint8_t OTPLAYER = 2;
inline constexpr uint8_t OTNPC = 3;
inline constexpr uint8_t OTITEM = 4;

// Object IDs have 28 bits; 0 means no object.
inline constexpr uint32_t kMaxObjectId = 0x0FFFFFFF;

inline constexpr bool IsValidObjectId(uint32_t id) { return id != 0 && (id & kMaxObjectId) == id; }

// A map from object ID to a value, with a lock of its own. Keyed by the
// number itself: the decimal text the world files use is only a spelling.
template <class Value>
class IdMap {
 public:
  std::optional<Value> Find(uint32_t id) const {
    std::lock_guard guard(lock_);
    auto found = map_.find(id);
    if (found == map_.end()) return std::nullopt;
    return found->second;
  }

  bool Contains(uint32_t id) const {
    std::lock_guard guard(lock_);
    return ContainsLocked(id);
  }

  void Set(uint32_t id, Value value) {
    std::lock_guard guard(lock_);
    map_[id] = value;
  }

  // Adds the entry only when the ID has none; false when it had one.
  bool Insert(uint32_t id, Value value) {
    std::lock_guard guard(lock_);
    return map_.emplace(id, value).second;
  }

  // Removes the entry only while it still holds `value`, so a remover can
  // never take away an entry that a later owner of the ID put there.
  bool EraseIf(uint32_t id, Value value) {
    std::lock_guard guard(lock_);
    auto found = map_.find(id);
    if (found == map_.end() || found->second != value) return false;
    map_.erase(found);
    return true;
  }

  // Room for `count` entries in all, so that a loader adding a million IDs
  // does not rehash on the way.
  void Reserve(size_t count) {
    std::lock_guard guard(lock_);
    map_.reserve(count);
  }

  void Clear() {
    std::lock_guard guard(lock_);
    map_ = {};
  }

  size_t Size() const {
    std::lock_guard guard(lock_);
    return map_.size();
  }

  // For a test across several maps held together (in the global lock order).
  std::mutex& Lock() const { return lock_; }
  bool ContainsLocked(uint32_t id) const { return map_.contains(id); }

 private:
  mutable std::mutex lock_;
  std::unordered_map<uint32_t, Value> map_;
};

}  // namespace veyrune
