#pragma once

// Moving objects to any place.

#include <cstdint>

namespace veyrune::rules {

// Moves an item to X, Y, Z on the ground: out of its container (the whole
// stack), off its wearer, or from where it lies, with the clients in view
// told. Nothing while the server is not active or for a deleted item.
void MoveItemTo(uint32_t item, uint16_t x, uint16_t y, int8_t z);

// `Facing` of a player or NPC; 0 for any other type.
uint8_t PrimitiveGetFacing(uint32_t type, uint32_t index);

}  // namespace veyrune::rules
