#pragma once
// Memory for executors' slot stacks. A stack must never move while a run
// lasts (var parameters are addresses of the caller's slots), yet most runs
// use a page or two of the room they are allowed. Stacks are therefore cut
// from large reservations of address space that take memory only where a
// run has written, and a released stack gives its pages back to the system
// unless it is kept warm for the next run, so that a hundred thousand
// suspended runs cost what they touched and one mapping per gigabyte rather
// than one per run.

#include <cstddef>

#include "pascal/value.h"

namespace veyrune::pascal {

// A stack of at least `slots` slots, its contents undefined. Throws
// std::bad_alloc when neither a reservation nor the heap can supply one.
Slot* AcquireSlotStack(size_t slots);
// Gives back a stack that AcquireSlotStack returned for the same count.
void ReleaseSlotStack(Slot* stack, size_t slots);

struct SlotStackRelease {
  size_t slots = 0;
  void operator()(Slot* stack) const {
    if (stack != nullptr) ReleaseSlotStack(stack, slots);
  }
};

}  // namespace veyrune::pascal
