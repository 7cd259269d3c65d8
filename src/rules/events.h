#pragma once

// The event queues of NPCs: the client protocol and scripts put events in,
// the NPC's script takes them out, newest first. Each append and each take
// holds the NPC's `EventsBusy` for its one step.

#include <cstddef>
#include <cstdint>
#include <string>

#include "world/records.h"

namespace veyrune::rules {

// The most events a queue keeps. Every speech near an NPC queues an event,
// also for NPCs whose script has ended and takes none, so a full queue
// gives up its oldest event for each new one.
inline constexpr size_t kMaxQueuedEvents = 256;

// Appends the event to the NPC's queue; lost for an index that names no NPC.
void PrimitiveSetEvent(uint32_t npc, int32_t type, int32_t intval, std::string strval, uint32_t cardval);
// Takes the newest event; (0, 0, empty, 0) when the queue is empty.
TEvent PrimitiveGetEvent(uint32_t npc);

// The event's fields; 0 or empty while the server is not active.
int32_t GetEventType(const TEvent& event);
int32_t GetEventIntegerValue(const TEvent& event);
std::string GetEventStringValue(const TEvent& event);
uint32_t GetEventCardinalValue(const TEvent& event);

}  // namespace veyrune::rules
