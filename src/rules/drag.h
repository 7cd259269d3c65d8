#pragma once

#include <cstdint>

namespace veyrune::rules {

// Takes the item off the cursor of the player dragging it, if any: the
// player's drag state is cleared and his client told that the item goes
// back, then the item's own drag state. World operations that move an item
// call it before they take the item's busy mark, so that a drag in
// progress never keeps them waiting.
void CancelDrag(uint32_t item);

}  // namespace veyrune::rules
