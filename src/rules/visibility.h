#pragma once

// The flags that decide who sees what, and the updates that bring every
// client around up to date when one changes: an item's `Invisible`, a
// character's `Hidden`, a player's `Privileged` (which lets him see both).
// Each operation sets the flag first and then tells the online players
// within view of the object; setting a flag that is already set tells them
// again. And the kick, which drops a player's connection.
//
// Every operation does nothing (or returns false) while the server is not
// active, and nothing for an index that names no object of the type.

#include <cstdint>

namespace veyrune::rules {

// Shows the item to the ordinary players around who may see it now: in the
// window of its container (for those who can have it open), on its wearer,
// or on the ground. Privileged players saw it already and get nothing.
void PrimitiveSetVisible(uint32_t item);
// Takes the item off any cursor holding it and from the ordinary players
// who saw it; a wearer keeps seeing what he wears.
void PrimitiveSetInvisible(uint32_t item);
bool PrimitiveIsVisible(uint32_t item);

// A player or NPC vanishes for the ordinary players around; a hidden player
// still sees himself. Other types: nothing.
void PrimitiveSetHidden(uint32_t type, uint32_t index);
// The character appears, with its equipment, for the ordinary players
// around.
void PrimitiveSetUnhidden(uint32_t type, uint32_t index);
// Whether a player's or NPC's `Hidden` is clear; false for other types.
bool PrimitiveIsUnhidden(uint32_t type, uint32_t index);

// An NPC's flag only changes. An online player is shown at once what the
// flag lets him see around him now: hidden characters with their
// equipment, invisible worn items, invisible ground items, and every
// container drawn anew so that its contents are read again.
void PrimitiveSetPrivileged(uint32_t type, uint32_t index);
// The reverse: an online player's client forgets the hidden characters and
// invisible items around him, except what he wears himself.
void PrimitiveSetUnprivileged(uint32_t type, uint32_t index);

// Drops the player's connection; the logout follows from its closing, as
// for any client that leaves. Nothing for a player without a connection.
void PrimitiveKick(uint32_t player);

}  // namespace veyrune::rules
