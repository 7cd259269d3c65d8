#pragma once

// Moving objects to any place, NPCs walking a step at a time, characters
// turning, doors opening and closing, and the `Walkable` of items. Every
// operation does nothing (or returns 0) while the server is not active,
// and nothing for an index that names no object.

#include <cstdint>

namespace veyrune::rules {

// Moves an object to X, Y, Z. An item goes there on the ground (see
// MoveItemTo); an NPC vanishes for the clients around its old place and
// appears for those around the new one; a player is teleported, his own
// client forgetting what it saw around the old place and learning what
// stands around the new one. A place off the map moves nothing, and so
// does any other type.
void PrimitiveMoveObject(uint32_t type, uint32_t index, uint16_t x, uint16_t y, int8_t z);

// Moves an item to X, Y, Z on the ground: out of its container (the whole
// stack), off its wearer, or from where it lies, with the clients in view
// told. Nothing while the server is not active or for a deleted item.
void MoveItemTo(uint32_t item, uint16_t x, uint16_t y, int8_t z);

// One step of an NPC in a direction (0 to 7; any other code does nothing).
// The NPC first turns to face it, and stays turned even when the step is
// refused. The step is checked before the NPC's position changes, so no
// other thread (nor a save) ever sees it on a tile it was refused: the
// ground (see StepArrival), a tile off the map, an NPC or online player
// standing at the arrival height, or an item there that does not let this
// direction through. An accepted step moves the NPC, shows it to the players
// around (and takes it from those it leaves), closes the windows of its own
// containers that they had open, and only then starts the walked-on events
// of the items it stands on.
void PrimitiveWalk(uint32_t npc, uint8_t direction);

// `Facing` of a player or NPC; 0 for any other type.
uint8_t PrimitiveGetFacing(uint32_t type, uint32_t index);
// Turns a player or NPC (facing 0 to 7) and redraws it for the players who
// may see it; a turned player gets his own draw-self. Nothing when it
// already faces that way.
void PrimitiveSetFacing(uint32_t type, uint32_t index, uint8_t facing);

// Opens or closes a door lying on the ground: with an offset (each -1 to 1)
// it moves by that much and takes the graphic, redrawn for everyone around;
// with none it only takes the graphic. Nothing for an offset beyond 1, a
// step off the map, or a door inside a container or worn.
void PrimitiveOpenOrCloseDoor(uint32_t door, uint16_t graphic, int8_t x_offset, int8_t y_offset);

// `Walkable` of an item: the direction it may be walked through from, DFNONE
// (8) for none, DFALL (9) for all. DFNONE while the server is not active.
uint8_t PrimitiveIsWalkable(uint32_t item);
// Sets `Walkable`; no client is told.
void PrimitiveSetWalkable(uint32_t item, uint8_t direction);

}  // namespace veyrune::rules
