#pragma once

// Items inside items, and stacks. A container item (`Container` = 1) lists
// the IDs of what it holds in `ContainedItems`, each of which names it in
// `Contained`; a stackable item (`Stackable` = 1) carries a count in
// `Amount`. Each operation begins with the server-active gate (but
// PrimitiveIsContainer, which answers in any state) and does nothing, or
// returns 0, false or an empty list, while the server is not active.
//
// Moves start the item scripts of their events (ETINSERTED, ETREMOVED,
// ETUNSTACKED on the item; ETITEMINSERTED, ETITEMREMOVED on the container)
// after the move is complete, and tell every client in view. A move from
// one holder to another is a removal and then an insertion: the removal's
// events start once the item is out, the insertion's once it is in.

#include <cstdint>

#include "rules/lookup.h"
#include "script/declarations.h"

namespace veyrune::rules {

// X or Y given as this to PrimitiveInsertItem: the container's default
// insert position.
inline constexpr uint16_t kDefaultInsertPosition = codes::DEFINSPOS;

// Puts `amount` of the item into the container at X, Y of its window (the
// whole item when it is not stackable, when `amount` is 0 or at least its
// `Amount`). A worn item is taken off first, an item in another container
// taken out first; a part of a stack is split off where the stack is, and
// the rest stays there. Refused (nothing changes): a deleted item or
// container, a target that is no container, and a target that is the item
// itself or lies inside it.
void PrimitiveInsertItem(uint32_t item, uint32_t container, uint16_t x, uint16_t y, uint16_t amount);
// Takes `amount` of the item out of the container onto the ground at X, Y,
// Z (the whole item as above). Nothing when the item is not in that
// container.
void PrimitiveRemoveItem(uint32_t item, uint32_t container, uint16_t x, uint16_t y, int8_t z, uint16_t amount);
// Splits `amount` off a stackable item onto the ground at X, Y, Z; an item
// in a container comes out as PrimitiveRemoveItem takes it, a whole stack
// moves as it is.
void PrimitiveUnstack(uint32_t item, uint16_t x, uint16_t y, int8_t z, uint16_t amount);
// The largest count a stack can hold.
inline constexpr uint16_t kMaxStackAmount = 0xFFFF;

// Moves `amount` units of the stack `source` onto the stack `target` of the
// same item type (both stackable, neither a container, not the same item),
// as far as the target has room below kMaxStackAmount; a count beyond what
// the source holds moves all of it. An emptied source is deleted, the rest of
// it redrawn; the target is redrawn and its script started with ETSTACKED
// and the amount moved. Returns that amount, 0 when nothing moved.
uint16_t MergeStacks(uint32_t source, uint32_t target, uint16_t amount);
// Opens the container's window on the player's client, with its contents.
void PrimitiveOpenContainer(uint32_t player, uint32_t container);

// The indices of the container's items in stored order (0 for an ID that no
// longer resolves); empty for an item that is no container.
TPrimitiveObjectArray PrimitiveListItemsInContainer(uint32_t container);
// The first item of that item type in the container, depth first in
// contents order when `deep`; 0 when none.
uint32_t PrimitiveFindItemInContainer(uint32_t container, uint32_t type_id, bool deep);
// `Container` = 1; answered whatever the server's state.
bool PrimitiveIsContainer(uint32_t item);
// The index of the item's direct container; 0 when it lies in none.
uint32_t PrimitiveIsContainedIn(uint32_t item);
// `Amount` of a stackable item, 0 for any other.
uint16_t PrimitiveGetAmount(uint32_t item);
// Sets `Amount` of a stackable item and redraws it for those in view;
// nothing for any other.
void PrimitiveSetAmount(uint32_t item, uint16_t amount);
// `Stackable` = 1.
bool PrimitiveIsStackable(uint32_t item);

}  // namespace veyrune::rules
