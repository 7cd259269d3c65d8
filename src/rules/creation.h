#pragma once

// Bringing NPCs and items into the world from their type definitions, and
// taking any object out of it again. Both begin with the server-active
// gate; while the server is not active they do nothing.

#include <cstdint>

namespace veyrune::rules {

// A new NPC (OTNPC) or item (OTITEM) of the type definition with that type
// ID at X, Y, Z, with the contents or equipment and the custom properties
// its definition lists; an NPC's script is started with its index. The new
// object's index, or 0 when nothing was created (unknown type ID, another
// object type, or no ID left: "Maximum ID capacity reached!").
uint32_t PrimitiveCreateObject(uint32_t type, uint32_t type_id, uint16_t x, uint16_t y, int8_t z);

// Deletes a player, NPC or item: an item's contents first, a character's
// worn items first, a player's connection closed. The clients that could
// see the object are told, and its ID is given back. Nothing for an index
// that names no object of the type.
void PrimitiveDeleteObject(uint32_t type, uint32_t index);

// Splits `amount` off the stack `source` into a new item with a new ID (the
// caller holds the source's busy mark and has checked that `amount` is
// below the source's `Amount`). The new stack is a copy of the source with
// `Amount` set to `amount`, at X, Y, Z, lying free: in no container, worn by
// nobody, dragged by nobody, with no contents and every busy flag clear; it
// is in no grid cell and nobody has been told of it. The source's `Amount`
// goes down by `amount`. The new stack's index, or 0 when nothing was
// split (no ID left, or the source deleted meanwhile).
uint32_t SplitStack(uint32_t source, uint16_t amount, uint16_t x, uint16_t y, int8_t z);

}  // namespace veyrune::rules
