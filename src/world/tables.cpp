/*
 * Hands out object IDs from one counter, answers lookups by ID or index, and empties the world's
 * tables. Lookups check that the server is active before they touch a map or table. The counter
 * has its own lock, and a TableHold takes that lock together with the three table locks so that
 * nothing is added or removed meanwhile.
 */
#include "world/tables.h"

#include "server/log.h"
#include "server/state.h"

namespace veyrune {

uint32_t tdatah::AllocateObjectId() {
  {
    std::lock_guard guard(id_counter_lock_);
    uint32_t next = id_counter_ + 1;
    if (IsValidObjectId(next)) {
      id_counter_ = next;
      return next;
    }
  }
  // Logged after the counter lock is released: the log's pause must not
  // stall every other thread that wants an ID.
  LogLine(kLogPause, "Maximum ID capacity reached!");
  return 0;
}

// Only the top ID can be taken back: with the counter at 7, releasing 7 lowers it to 6 and the
// next allocation yields 7 again, while releasing 5 changes nothing.
void tdatah::ReleaseObjectId(uint32_t id) {
  std::lock_guard guard(id_counter_lock_);
  if (id != 0 && id == id_counter_) --id_counter_;
}

void tdatah::RaiseIdCounter(uint32_t id) {
  std::lock_guard guard(id_counter_lock_);
  if (id > id_counter_) id_counter_ = id;
}

void tdatah::ResetIdCounter() {
  std::lock_guard guard(id_counter_lock_);
  id_counter_ = 0;
}

uint32_t tdatah::IdCounter() const {
  std::lock_guard guard(id_counter_lock_);
  return id_counter_;
}

bool tdatah::ObjectExistsByID(uint32_t type, uint32_t id) const {
  if (!IsServerActive()) return false;
  // OTALL holds all three map locks at once, so the answer describes a single moment; hence the
  // ContainsLocked calls, which rely on locks already taken.
  switch (type) {
    case OTALL: {
      std::lock_guard players(player_ids_.Lock());
      std::lock_guard npcs(npc_ids_.Lock());
      std::lock_guard items(item_ids_.Lock());
      return player_ids_.ContainsLocked(id) || npc_ids_.ContainsLocked(id) || item_ids_.ContainsLocked(id);
    }
    case OTPLAYER:
      return player_ids_.Contains(id);
    case OTNPC:
      return npc_ids_.Contains(id);
    case OTITEM:
      return item_ids_.Contains(id);
    default:
      return false;
  }
}

uint32_t tdatah::PrimitiveGetObject(uint32_t type, uint32_t id) const {
  if (!IsServerActive()) return 0;
  const IdMap<uint32_t>* map = nullptr;
  switch (type) {
    case OTPLAYER:
      map = &player_ids_;
      break;
    case OTNPC:
      map = &npc_ids_;
      break;
    case OTITEM:
      map = &item_ids_;
      break;
    default:
      return 0;  // OTALL has no single map to answer from
  }
  return map->Find(id).value_or(0);
}

uint8_t tdatah::CheckObjectType(uint32_t id) const {
  if (!IsServerActive()) return OTNONE;
  return object_types_.Find(id).value_or(OTNONE);
}

// No bounds check is needed: At gives the null object, whose ID reads 0, for an empty entry or an
// index past the end.
bool tdatah::PrimitiveObjectExists(uint32_t type, uint32_t index) const {
  if (!IsServerActive() || index == 0) return false;
  switch (type) {
    case OTPLAYER:
      return players_.At(index)->ID() != 0;
    case OTNPC:
      return npcs_.At(index)->ID() != 0;
    case OTITEM:
      return items_.At(index)->ID() != 0;
    default:
      return false;
  }
}

TableHold tdatah::HoldTables() { return TableHold(*this); }

// Members are initialised in the order the class declares them, not the order listed here, so that
// declaration order is what keeps the lock order.
TableHold::TableHold(tdatah& data)
    : data_(data),
      id_counter_(data.id_counter_lock_),
      players_(data.players_.Lock()),
      npcs_(data.npcs_.Lock()),
      items_(data.items_.Lock()) {}

void tdatah::Erase() {
  {
    // The hold already owns these locks, so the counter is set directly and the tables use
    // EraseLocked; ResetIdCounter would wait on its own thread.
    TableHold hold(*this);
    id_counter_ = 0;
    players_.EraseLocked();
    npcs_.EraseLocked();
    items_.EraseLocked();
  }
  ClearMaps();
}

void tdatah::ClearMaps() {
  player_ids_.Clear();
  npc_ids_.Clear();
  item_ids_.Clear();
  object_types_.Clear();
}

}  // namespace veyrune
