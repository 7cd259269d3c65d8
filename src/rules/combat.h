#pragma once

// Combat, death and resurrection, and the character points scripts set.
// The server only records the state and starts the Miscellaneous scripts
// "onattack", "ondeath" and "onres", which decide everything else. A
// privileged character is immune: its points and its life never change.
// Every operation does nothing while the server is not active, and nothing
// for an index that names no character of the type.

#include <cstdint>

namespace veyrune::rules {

// Starts "onattack" (3, attacker, target type, target, empty) and, for an
// NPC target, queues ETATTACKED with the attacker's index.
void PrimitiveAttack(uint32_t npc, uint32_t type, uint32_t target);

// Marks the player dead and starts "ondeath" (2, player), also when he was
// dead already.
void PrimitiveSetDead(uint32_t player);
// Brings a dead player back and starts "onres" (player); nothing for the
// living.
void PrimitiveSetAlive(uint32_t player);
// Whether the player exists and is not dead.
bool PrimitiveIsAlive(uint32_t player);

// Set the point of a player or NPC and send its status to those in range.
// Hits of 0 kill a player (PrimitiveSetDead) and start "ondeath" (3, npc)
// for an NPC.
void PrimitiveSetHits(uint32_t type, uint32_t index, uint8_t value);
void PrimitiveSetMana(uint32_t type, uint32_t index, uint8_t value);
void PrimitiveSetFatigue(uint32_t type, uint32_t index, uint8_t value);

bool PrimitiveIsPrivileged(uint32_t type, uint32_t index);

}  // namespace veyrune::rules
