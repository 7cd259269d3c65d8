#include "protocol/handlers.h"

namespace veyrune::protocol {

void HandleWalk(tclient& /*client*/, std::span<const uint8_t> /*packet*/) {}

}  // namespace veyrune::protocol
