#pragma once

// The two answers to a walk request. The client moves its character ahead
// of the server and waits for one of them per request, matched by the
// request's sequence number: the accept confirms the step (or turn), the
// refusal puts the character back where the server has it.

#include <cstddef>
#include <cstdint>

#include "protocol/packets.h"

namespace veyrune::protocol {

inline constexpr uint8_t kWalkRefuseType = 0x3F;
inline constexpr uint8_t kWalkAcceptType = 0x40;
inline constexpr size_t kWalkRefuseLength = 11;
inline constexpr size_t kWalkAcceptLength = 5;

Packet WalkAcceptPacket(uint8_t sequence);
// Where the character stands after the refusal, and the way it faces.
Packet WalkRefusePacket(uint8_t sequence, uint16_t x, uint16_t y, uint8_t facing, int8_t z);

}  // namespace veyrune::protocol
