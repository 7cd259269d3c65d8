#include "protocol/handlers.h"

namespace veyrune::protocol {

void HandleSpeech(tclient& /*client*/, std::span<const uint8_t> /*packet*/) {}

}  // namespace veyrune::protocol
