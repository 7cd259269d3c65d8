#pragma once

// The one way every packet reaches a player: the whole buffer goes to the
// player's connection as one unit. A player without a connection, or whose
// connection is closed or cannot keep up, simply misses the packet; the
// sender never waits for the client. The result says whether the packet was
// taken (false: no connection, or a closed one), for the few callers whose
// next steps make sense only when the client got the first packet.

#include <cstdint>
#include <span>

namespace veyrune::protocol {

bool SendToPlayer(uint32_t player, std::span<const uint8_t> packet);
// The same for a packet every player is sent at once: it goes out with the
// player's next write, at the latest a moment later (tclient::SendSoon).
bool SendToPlayerSoon(uint32_t player, std::span<const uint8_t> packet);

}  // namespace veyrune::protocol
