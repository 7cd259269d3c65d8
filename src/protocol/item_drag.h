#pragma once

// What the three packets of an item's drag share (pick-up, drop and equip):
// the drag state of a player and of the item on his cursor, and the answers
// that put an item back where the world has it in a client that showed it
// moved.
//
// Between pick-up and drop the item's `BeingDragged` is its busy mark and
// `DraggedBy` names the player holding it; the world operations take the
// item off his cursor before they move it (rules/drag.h). A handler that
// moves the item itself ends the drag first and then calls those operations.

#include <cstdint>
#include <span>
#include <string_view>

#include "world/records.h"

namespace veyrune::protocol {

// The item index of the ID at `offset` of a client's packet (the wire bit
// 0x40000000 dropped); 0 when no item has that ID.
uint32_t PacketItem(std::span<const uint8_t> packet, size_t offset);

// Whether the player holds this very item: he is dragging, it is his dragged
// item, and the item still names him as its holder (another player's pick-up
// takes it over).
bool HoldsItem(uint32_t player, uint32_t item);

// Clears the player's `Dragging`, `DraggedItem` and `DraggedAmount`.
void ClearPlayerDrag(uint32_t player);
// Clears the player's drag state, and that of the item he held when the item
// still names him (no other holder's drag, nor a world operation's busy mark,
// is touched).
void EndDrag(uint32_t player);

// A drop or equip refused: the drag ends and the item is shown again where
// the world has it.
void PutBack(uint32_t player, uint32_t item);

// True when `distance` is beyond the reach for handling items; the player is
// then told "Too far away!" and the item is put back.
bool RefusedAsTooFar(uint32_t player, uint32_t item, uint32_t distance);

// How many units of the item a drag that asked for `asked` moves: 0 (the
// whole item) for an item that is not stackable, for no count given and for a
// count of at least its `Amount` (a client's count never takes more than the
// stack holds).
uint16_t PartMoved(const titem& item, uint16_t asked);

// What an item's move out of a container took: the whole item (counted as
// its stack, or 1 for an item that is no stack) when it no longer lies in
// `container_id`, else what its `Amount` went down by; 0 when nothing went.
uint16_t AmountTaken(const titem& item, uint32_t container_id, uint16_t part, uint16_t amount_before);

// The container an item is taken from, looked at before the move: its index,
// and whether it (or its outermost container) is worn by a character other
// than the player moving the item.
struct Source {
  uint32_t container = 0;
  uint32_t container_id = 0;
  bool worn_by_other = false;
};
Source SourceOf(uint32_t player, uint32_t item);

// The "stealing" skill script, when something was taken from a container
// another character wears.
void StartStealing(uint32_t player, uint32_t item, const Source& source, uint16_t taken);

// The drop of a held item on the ground at X, Y, Z (ground_drop.cpp).
void DropOnGround(uint32_t player, uint32_t item, uint16_t x, uint16_t y, int8_t z);

}  // namespace veyrune::protocol
