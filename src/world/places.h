#pragma once

// Where an object in the world stands: its coordinates and its entry in its
// kind's grid, which must always agree. Every change of them goes through
// the two operations below, and those take the object's place lock for the
// whole change, so that the movers of one object (a client's walk, an NPC's
// step, a script's move or teleport, an item put down or picked up, a
// removal) follow each other instead of interleaving: no race can leave an
// object listed in two cells, or in a cell that is not the one of its
// coordinates.
//
// Lock order: the place lock, then the grid's lock, then the record's own
// lock (which each field access takes). A place lock is held for one
// change only and never while waiting for anything else: no busy flag, no
// table, no packet and no script start happens under it.
//
// The items inside containers and worn items have no grid entry; their
// `X`, `Y` (a place in a container's window) are set by the item moves,
// which hold the item's busy mark, without coming here. The loader fills
// the grid before the server is active, when no mover can run.

#include <cstdint>
#include <mutex>
#include <optional>

#include "world/grid.h"
#include "world/records.h"

namespace veyrune {

struct GridPosition {
  uint16_t x = 0;
  uint16_t y = 0;
  int8_t z = 0;
  bool operator==(const GridPosition&) const = default;
};

// The coordinates an object's record holds now.
template <class Record>
GridPosition StandsAt(const Record& record) {
  return {record.X(), record.Y(), record.Z()};
}

// Moves the object to `to`: out of the cell of the coordinates it has now,
// `X`, `Y`, `Z` set, into the cell of `to`, the grid held across both cells
// so that a listing never misses it. An object that has no grid entry yet
// (a new one, an item coming out of a container) has nothing to leave.
//
// With `expected`, nothing changes unless the object still stands there:
// a caller that decided on the move from a place it read earlier (a step
// checked against its target tile) lets a move made since by another
// thread stand. False when nothing moved, also for a record that is
// deleted (a removed object never enters the grid again).
template <class Record>
bool MoveInGrid(SpatialGrid& grid, uint32_t index, Record& record, GridPosition to,
                std::optional<GridPosition> expected = std::nullopt) {
  std::lock_guard moving(record.PlaceLock());
  if (record.Deleted()) return false;
  const GridPosition from = StandsAt(record);
  if (expected && from != *expected) return false;
  std::lock_guard hold(grid.Lock());
  grid.GridRemove(index, from.x, from.y);
  record.SetX(to.x);
  record.SetY(to.y);
  record.SetZ(to.z);
  // Only the shutdown's erase marks a record deleted without its place
  // lock; the world is going, and nothing more is entered in it.
  if (record.Deleted()) return false;
  grid.GridAdd(index, to.x, to.y);
  return true;
}

// Takes the object out of the cell of its coordinates (an item lifted off
// the ground, into a container or onto a wearer). The coordinates stay;
// the caller gives the object its next place.
template <class Record>
void LeaveGrid(SpatialGrid& grid, uint32_t index, Record& record) {
  std::lock_guard moving(record.PlaceLock());
  // A removed object has left its cell already, and its index may be
  // another object's by now.
  if (record.Deleted()) return;
  grid.GridRemove(index, record.X(), record.Y());
}

}  // namespace veyrune
