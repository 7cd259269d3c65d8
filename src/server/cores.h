#pragma once

#include <cstddef>

namespace veyrune {

// The cores this process may run on: its CPU affinity, which a service
// manager or `taskset` may have narrowed below the machine's core count.
// Thread pools are sized from it, so a server given two cores of a large
// machine does not start a thread for each of the machine's cores.
size_t UsableCores();

}  // namespace veyrune
