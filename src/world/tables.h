#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

#include "world/grid.h"
#include "world/ids.h"
#include "world/records.h"

namespace veyrune {

// One table of world objects: a growable array of records with a lock of
// its own. The position in it is the object index. Entry 0 is a deleted
// record, and every lookup of an empty entry or of an index beyond the end
// yields that same record, the null object: it reads 0 or empty and
// ignores writes. Existing entries never move, so an index stays the same
// for the object's whole life in memory.
template <class Record>
class ObjectTable {
 public:
  ObjectTable() : null_(MakeDeletedRecord<Record>()) {}
  ObjectTable(const ObjectTable&) = delete;
  ObjectTable& operator=(const ObjectTable&) = delete;

  // Length, entry 0 included; 0 while the world is not built.
  size_t Count() const {
    std::lock_guard guard(lock_);
    return entries_.size();
  }

  std::shared_ptr<Record> At(uint32_t index) const {
    std::lock_guard guard(lock_);
    return AtLocked(index);
  }

  // Stores a record (or empties the entry with null). Entry 0 always stays
  // the null object, and an index at or beyond the length stores nothing.
  bool SetAt(uint32_t index, std::shared_ptr<Record> record) {
    std::lock_guard guard(lock_);
    if (index == 0 || index >= entries_.size()) return false;
    entries_[index] = std::move(record);
    return true;
  }

  // Appends at the end; returns the new entry's index, or 0 while the table
  // is not built (an Add racing with the shutdown's erase must not become
  // entry 0).
  uint32_t Append(std::shared_ptr<Record> record) {
    std::lock_guard guard(lock_);
    if (entries_.empty()) return 0;
    entries_.push_back(std::move(record));
    return static_cast<uint32_t>(entries_.size() - 1);
  }

  // Empties the entry if it still holds `record`; the table shrinks by
  // exactly one entry when it was the last.
  void Vacate(uint32_t index, const Record* record) {
    std::lock_guard guard(lock_);
    if (index == 0 || index >= entries_.size() || entries_[index].get() != record) return;
    entries_[index].reset();
    if (index == entries_.size() - 1) entries_.pop_back();
  }

  // The indices of present objects (non-zero ID), ascending.
  std::vector<uint32_t> List() const {
    std::lock_guard guard(lock_);
    std::vector<uint32_t> indices;
    for (size_t i = 1; i < entries_.size(); ++i) {
      if (entries_[i] && entries_[i]->ID() != 0) indices.push_back(static_cast<uint32_t>(i));
    }
    return indices;
  }

  // Entry 0 and then `sections` empty entries for the loader to fill.
  void Rebuild(size_t sections) {
    std::lock_guard guard(lock_);
    EraseLocked();
    entries_.push_back(null_);
    entries_.resize(sections + 1);
  }

  // Marks every record deleted, so that holders of stale references read
  // nothing, and sets the length to 0. The caller holds the lock.
  void EraseLocked() {
    for (auto& entry : entries_) {
      if (entry) entry->MarkDeleted();
    }
    entries_ = {};
  }

  size_t CountLocked() const { return entries_.size(); }
  std::shared_ptr<Record> AtLocked(uint32_t index) const {
    if (index >= entries_.size() || !entries_[index]) return null_;
    return entries_[index];
  }

  std::mutex& Lock() const { return lock_; }
  const std::shared_ptr<Record>& Null() const { return null_; }

 private:
  mutable std::mutex lock_;
  std::vector<std::shared_ptr<Record>> entries_;
  const std::shared_ptr<Record> null_;
};

// A new object: its index and record; index 0 (and no record) when no ID
// was left or the world is not built.
template <class Record>
struct Added {
  uint32_t index = 0;
  std::shared_ptr<Record> record;
  explicit operator bool() const { return index != 0; }
};

// What the loader got for one section.
enum class RestoreStatus {
  kRestored,
  kNoObject,     // ID 0: the entry stays empty
  kInvalidId,    // beyond 28 bits: the load fails ("Maximum ID capacity reached!")
  kDuplicateId,  // another object already has the ID: the entry stays empty
  kNoEntry,      // the index is 0 or beyond the rebuilt table
};

template <class Record>
struct Restored {
  RestoreStatus status = RestoreStatus::kNoEntry;
  std::shared_ptr<Record> record;  // set only when restored
};

class TableHold;

// The holder of the world's tables: the player, NPC and item tables, the
// shared ID counter and the four ID maps, each with its lock, and the
// operations on them. Objects are added and removed here; their grid
// entries are kept in the grids given at construction.
//
// Lock order where several are held: ID counter, player table, NPC table,
// item table; then the player, NPC and item ID maps, then ObjectTypeMap.
// Add and Remove never hold two of these at once.
class tdatah {
 public:
  explicit tdatah(WorldGrids& grids) : grids_(grids) {}
  tdatah(const tdatah&) = delete;
  tdatah& operator=(const tdatah&) = delete;

  // --- Tables -----------------------------------------------------------
  size_t PlayerCount() const { return players_.Count(); }
  size_t NpcCount() const { return npcs_.Count(); }
  size_t ItemCount() const { return items_.Count(); }
  std::shared_ptr<tplayer> PlayerAt(uint32_t index) const { return players_.At(index); }
  std::shared_ptr<tnpc> NpcAt(uint32_t index) const { return npcs_.At(index); }
  std::shared_ptr<titem> ItemAt(uint32_t index) const { return items_.At(index); }
  bool SetPlayerAt(uint32_t index, std::shared_ptr<tplayer> p) { return players_.SetAt(index, std::move(p)); }
  bool SetNpcAt(uint32_t index, std::shared_ptr<tnpc> n) { return npcs_.SetAt(index, std::move(n)); }
  bool SetItemAt(uint32_t index, std::shared_ptr<titem> i) { return items_.SetAt(index, std::move(i)); }

  // Indices 1 to length - 1 of present objects, ascending.
  std::vector<uint32_t> ListPlayers() const { return players_.List(); }
  std::vector<uint32_t> ListNpcs() const { return npcs_.List(); }
  std::vector<uint32_t> ListItems() const { return items_.List(); }

  // --- The ID counter ---------------------------------------------------
  // The next ID, or 0 after logging "Maximum ID capacity reached!" when the
  // 28 bits are used up.
  uint32_t AllocateObjectId();
  // Gives the ID back only when it is the highest given out.
  void ReleaseObjectId(uint32_t id);
  void RaiseIdCounter(uint32_t id);
  void ResetIdCounter();
  uint32_t IdCounter() const;

  // --- Lookups (false, 0 or OTNONE while the server is not active) -------
  bool ObjectExistsByID(uint32_t type, uint32_t id) const;
  uint32_t PrimitiveGetObject(uint32_t type, uint32_t id) const;
  uint8_t CheckObjectType(uint32_t id) const;
  bool PrimitiveObjectExists(uint32_t type, uint32_t index) const;

  const IdMap<uint32_t>& PlayerIdMap() const { return player_ids_; }
  const IdMap<uint32_t>& NpcIdMap() const { return npc_ids_; }
  const IdMap<uint32_t>& ItemIdMap() const { return item_ids_; }
  const IdMap<uint8_t>& ObjectTypeMap() const { return object_types_; }

  // --- Adding and removing ---------------------------------------------
  // A new object with a new ID at a new entry at the end of its table, with
  // its map entries. `record` lets a prepared record (an item copy) take
  // the place of a fresh one. Position and grid entry are the caller's.
  Added<tplayer> AddPlayer(std::shared_ptr<tplayer> record = nullptr) { return Add(std::move(record)); }
  Added<tnpc> AddNpc(std::shared_ptr<tnpc> record = nullptr) { return Add(std::move(record)); }
  Added<titem> AddItem(std::shared_ptr<titem> record = nullptr) { return Add(std::move(record)); }

  // Marks the object deleted, takes it out of its maps and its grid cell,
  // empties its entry (shrinking the table when it was the last) and gives
  // its ID back last, so that a concurrent Add taking the same ID can never
  // lose its own map entries to this removal. False when there was no live
  // object at the index.
  bool RemovePlayer(uint32_t index) { return Remove<tplayer>(index); }
  bool RemoveNpc(uint32_t index) { return Remove<tnpc>(index); }
  bool RemoveItem(uint32_t index) { return Remove<titem>(index); }

  template <class Record>
  Added<Record> Add(std::shared_ptr<Record> record = nullptr);
  template <class Record>
  bool Remove(uint32_t index);

  // --- Loading ----------------------------------------------------------
  // The table with entry 0 and `sections` empty entries after it. Call
  // ResetIdCounter before the first table is rebuilt.
  void RebuildPlayerTable(size_t sections) { Rebuild<tplayer>(sections); }
  void RebuildNpcTable(size_t sections) { Rebuild<tnpc>(sections); }
  void RebuildItemTable(size_t sections) { Rebuild<titem>(sections); }
  template <class Record>
  void Rebuild(size_t sections);

  // Makes the object of a loaded section at `index` with ID `id`, raises
  // the counter to it and adds its map entries; the loader then fills the
  // record's fields and adds its grid entry.
  template <class Record>
  Restored<Record> Restore(uint32_t index, uint32_t id);

  // --- Saving and shutdown -----------------------------------------------
  // Holds the ID counter lock and the three table locks (in that order)
  // until the hold ends: no object can be added or removed meanwhile. The
  // holding thread reads the tables through the hold, never through the
  // operations above, which would wait for the locks it holds.
  TableHold HoldTables();

  // Counter 0; every record marked deleted and every table of length 0,
  // under the held table locks; then the maps emptied. The grids are the
  // World's to clear.
  void Erase();

  // Empties the four ID maps.
  void ClearMaps();

 private:
  friend class TableHold;

  // Everything one kind of object has: its table, its ID map, its grid
  // and its object type.
  template <class Record>
  struct Kind {
    ObjectTable<Record>& table;
    IdMap<uint32_t>& ids;
    SpatialGrid& grid;
    uint8_t type;
  };

  template <class Record>
  Kind<Record> KindOf() const {
    if constexpr (std::is_same_v<Record, tplayer>) {
      return {players_, player_ids_, grids_.players, OTPLAYER};
    } else if constexpr (std::is_same_v<Record, tnpc>) {
      return {npcs_, npc_ids_, grids_.npcs, OTNPC};
    } else {
      static_assert(std::is_same_v<Record, titem>);
      return {items_, item_ids_, grids_.items, OTITEM};
    }
  }

  WorldGrids& grids_;

  mutable std::mutex id_counter_lock_;
  uint32_t id_counter_ = 0;

  // Mutable: lookups are const for their callers but take the locks.
  mutable ObjectTable<tplayer> players_;
  mutable ObjectTable<tnpc> npcs_;
  mutable ObjectTable<titem> items_;

  mutable IdMap<uint32_t> player_ids_;
  mutable IdMap<uint32_t> npc_ids_;
  mutable IdMap<uint32_t> item_ids_;
  mutable IdMap<uint8_t> object_types_;
};

// The ID counter lock and the three table locks, held together for a save
// or the shutdown erase. Reads go through the hold while it lasts.
class TableHold {
 public:
  explicit TableHold(tdatah& data);

  uint32_t IdCounter() const { return data_.id_counter_; }
  size_t PlayerCount() const { return data_.players_.CountLocked(); }
  size_t NpcCount() const { return data_.npcs_.CountLocked(); }
  size_t ItemCount() const { return data_.items_.CountLocked(); }
  std::shared_ptr<tplayer> PlayerAt(uint32_t index) const { return data_.players_.AtLocked(index); }
  std::shared_ptr<tnpc> NpcAt(uint32_t index) const { return data_.npcs_.AtLocked(index); }
  std::shared_ptr<titem> ItemAt(uint32_t index) const { return data_.items_.AtLocked(index); }

 private:
  friend class tdatah;

  tdatah& data_;
  std::unique_lock<std::mutex> id_counter_;
  std::unique_lock<std::mutex> players_;
  std::unique_lock<std::mutex> npcs_;
  std::unique_lock<std::mutex> items_;
};

// --- Templates ---------------------------------------------------------------

template <class Record>
Added<Record> tdatah::Add(std::shared_ptr<Record> record) {
  uint32_t id = AllocateObjectId();
  if (id == 0) return {};
  if (!record) record = std::make_shared<Record>();
  record->SetID(id);
  Kind<Record> kind = KindOf<Record>();
  uint32_t index = kind.table.Append(record);
  if (index == 0) {
    ReleaseObjectId(id);
    return {};
  }
  kind.ids.Set(id, index);
  object_types_.Set(id, kind.type);
  return {index, std::move(record)};
}

template <class Record>
bool tdatah::Remove(uint32_t index) {
  if (index == 0) return false;
  Kind<Record> kind = KindOf<Record>();
  std::shared_ptr<Record> record = kind.table.At(index);
  std::optional<RemovedPlace> place;
  {
    // One step with the object's movers (world/places.h): a move either
    // comes before and is undone here, or after and finds the record
    // deleted, so no entry of a removed object is left in the grid.
    std::lock_guard moving(record->PlaceLock());
    place = record->MarkDeleted();
    if (place && place->in_world) kind.grid.GridRemove(index, place->x, place->y);
  }
  if (!place) return false;  // empty entry, or another thread removed it first
  if (place->id != 0) {
    kind.ids.EraseIf(place->id, index);
    object_types_.EraseIf(place->id, kind.type);
  }
  kind.table.Vacate(index, record.get());
  if (place->id != 0) ReleaseObjectId(place->id);
  return true;
}

template <class Record>
void tdatah::Rebuild(size_t sections) {
  Kind<Record> kind = KindOf<Record>();
  kind.table.Rebuild(sections);
  kind.ids.Reserve(kind.ids.Size() + sections);
  object_types_.Reserve(object_types_.Size() + sections);
}

template <class Record>
Restored<Record> tdatah::Restore(uint32_t index, uint32_t id) {
  if (id == 0) return {RestoreStatus::kNoObject, nullptr};
  if (!IsValidObjectId(id)) return {RestoreStatus::kInvalidId, nullptr};
  Kind<Record> kind = KindOf<Record>();
  if (index == 0 || index >= kind.table.Count()) return {RestoreStatus::kNoEntry, nullptr};
  if (!object_types_.Insert(id, kind.type)) return {RestoreStatus::kDuplicateId, nullptr};
  RaiseIdCounter(id);
  auto record = std::make_shared<Record>();
  record->SetID(id);
  kind.table.SetAt(index, record);
  kind.ids.Set(id, index);
  return {RestoreStatus::kRestored, std::move(record)};
}

}  // namespace veyrune
