#include "rules/events.h"

#include <utility>
#include <vector>

#include "rules/lookup.h"
#include "world/world.h"

namespace veyrune::rules {

void PrimitiveSetEvent(uint32_t npc, int32_t type, int32_t intval, std::string strval, uint32_t cardval) {
  if (!IsServerActive()) return;
  // The record first: no table lock is awaited while the busy flag is held.
  std::shared_ptr<tnpc> record = TheWorld().data.NpcAt(npc);
  BusyGuard<tnpc> busy(record, NpcBusy::EventsBusy);
  TEvent event{type, intval, std::move(strval), cardval};
  if (record->EventsCount() < kMaxQueuedEvents) {
    record->AppendEvents(std::move(event));
    return;
  }
  // Full: the oldest events make room. (The copy reads empty when the NPC
  // was removed meanwhile, and the write back is then ignored.)
  std::vector<TEvent> events = record->Events();
  if (events.size() >= kMaxQueuedEvents) {
    events.erase(events.begin(), events.end() - static_cast<std::ptrdiff_t>(kMaxQueuedEvents - 1));
  }
  events.push_back(std::move(event));
  record->SetEvents(std::move(events));
}

TEvent PrimitiveGetEvent(uint32_t npc) {
  if (!IsServerActive()) return {};
  std::shared_ptr<tnpc> record = TheWorld().data.NpcAt(npc);
  // Idle NPC scripts poll their queue; an empty one answers without
  // waiting for a writer's busy flag. The answer that counts is the take
  // under the flag, which finds the queue empty itself when another
  // consumer was quicker.
  if (record->EventsCount() == 0) return {};
  BusyGuard<tnpc> busy(record, NpcBusy::EventsBusy);
  return record->TakeLastEvents();
}

int32_t GetEventType(const TEvent& event) { return IsServerActive() ? event.evtype : 0; }

int32_t GetEventIntegerValue(const TEvent& event) { return IsServerActive() ? event.intval : 0; }

std::string GetEventStringValue(const TEvent& event) { return IsServerActive() ? event.strval : std::string(); }

uint32_t GetEventCardinalValue(const TEvent& event) { return IsServerActive() ? event.cardval : 0; }

}  // namespace veyrune::rules
