#pragma once

// The one way every packet reaches a player: the whole buffer goes to the
// player's connection as one unit. A player without a connection, or whose
// connection is closed or cannot keep up, simply misses the packet; the
// sender never waits for the client and never sees an error.

#include <cstdint>
#include <span>

namespace veyrune::protocol {

void SendToPlayer(uint32_t player, std::span<const uint8_t> packet);

}  // namespace veyrune::protocol
