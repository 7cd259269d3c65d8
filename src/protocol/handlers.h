#pragma once

// The packet handlers, one source per group. Each is called by the dispatch
// with a packet at least as long as its table entry says, on the thread of
// the connection it came from.

#include <cstdint>
#include <span>

namespace veyrune {
class tclient;
}

namespace veyrune::protocol {

// Type 1: login or character creation (login.cpp).
void HandleLogin(tclient& client, std::span<const uint8_t> packet);
// Type 4: walk request (walk.cpp).
void HandleWalk(tclient& client, std::span<const uint8_t> packet);
// Type 6: speech and '#' commands (speech.cpp).
void HandleSpeech(tclient& client, std::span<const uint8_t> packet);

// The logout of a player, after its "onlogout" script (login.cpp).
void Logout(uint32_t player);

}  // namespace veyrune::protocol
