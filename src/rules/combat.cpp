#include "rules/combat.h"

#include <string>

#include "protocol/view.h"
#include "rules/events.h"
#include "rules/lookup.h"
#include "script/declarations.h"
#include "script/script_host.h"
#include "world/world.h"

namespace veyrune::rules {

namespace {

tdatah& Data() { return TheWorld().data; }

void StartMisc(std::string_view name, script::ScriptParameters parameters) {
  script::TheScriptHost().StartScript(script::ScriptKind::kMisc, name, std::move(parameters));
}

bool IsCharacter(uint32_t type) { return type == OTPLAYER || type == OTNPC; }

bool Privileged(uint32_t type, uint32_t index) {
  switch (type) {
    case OTPLAYER:
      return Data().PlayerAt(index)->IsPrivileged();
    case OTNPC:
      return Data().NpcAt(index)->IsPrivileged();
    default:
      return false;
  }
}

// Kills the player unless he is privileged; no check of the former state.
void Kill(uint32_t player) {
  std::shared_ptr<tplayer> record = Data().PlayerAt(player);
  if (record->ID() == 0 || record->IsPrivileged()) return;
  record->SetDead(1);
  StartMisc("ondeath", {std::to_string(OTPLAYER), std::to_string(player), "", "", ""});
}

// Sets one point of an existing, unprivileged player or NPC; false when
// there was none to set (the caller then sends no status either).
template <class SetPlayer, class SetNpc>
bool SetPoint(uint32_t type, uint32_t index, SetPlayer set_player, SetNpc set_npc) {
  // Privileged answers false for an item, so without IsCharacter the index of an existing item
  // would pass and reach the NPC branch below.
  if (!IsServerActive() || !IsCharacter(type) || !PrimitiveObjectExists(type, index) || Privileged(type, index)) {
    return false;
  }
  if (type == OTPLAYER) {
    set_player(*Data().PlayerAt(index));
  } else {
    set_npc(*Data().NpcAt(index));
  }
  return true;
}

}  // namespace

void PrimitiveAttack(uint32_t npc, uint32_t type, uint32_t target) {
  if (!IsServerActive() || !PrimitiveObjectExists(OTNPC, npc) || !PrimitiveObjectExists(type, target)) return;
  // NPC 7 attacking player 12 gives "3", "7", "2", "12", ""; only an NPC target also gets an event
  // queued.
  StartMisc("onattack", {std::to_string(OTNPC), std::to_string(npc), std::to_string(type), std::to_string(target), ""});
  if (type == OTNPC) PrimitiveSetEvent(target, codes::ETATTACKED, OTNPC, "", npc);
}

void PrimitiveSetDead(uint32_t player) {
  if (!IsServerActive()) return;
  Kill(player);
}

void PrimitiveSetAlive(uint32_t player) {
  if (!IsServerActive()) return;
  std::shared_ptr<tplayer> record = Data().PlayerAt(player);
  // Only the change from dead to alive starts "onres". Hits are left alone, so a player killed by
  // hits of 0 still has 0 at this point.
  if (record->Dead() == 0) return;
  record->SetDead(0);
  StartMisc("onres", {std::to_string(player), "", "", "", ""});
}

bool PrimitiveIsAlive(uint32_t player) {
  if (!IsServerActive()) return false;
  std::shared_ptr<tplayer> record = Data().PlayerAt(player);
  // The ID is tested as well because a dead flag of 0 alone would not tell a living player from an
  // index that names none.
  return record->ID() != 0 && record->Dead() == 0;
}

void PrimitiveSetHits(uint32_t type, uint32_t index, uint8_t value) {
  const bool set = SetPoint(
      type, index, [&](tplayer& player) { player.SetHits(value); }, [&](tnpc& npc) { npc.SetHits(value); });
  if (!set) return;
  if (value == 0) {
    if (type == OTPLAYER) {
      Kill(index);
    } else {
      // An NPC has no dead state of its own: its script decides what dying
      // means.
      StartMisc("ondeath", {std::to_string(OTNPC), std::to_string(index), "", "", ""});
    }
  }
  // Sent for every accepted value, 0 included, and then only after the death script was started.
  protocol::StatusInRange(static_cast<uint8_t>(type), index);
}

void PrimitiveSetMana(uint32_t type, uint32_t index, uint8_t value) {
  if (SetPoint(type, index, [&](tplayer& player) { player.SetMana(value); }, [&](tnpc& npc) { npc.SetMana(value); })) {
    protocol::StatusInRange(static_cast<uint8_t>(type), index);
  }
}

void PrimitiveSetFatigue(uint32_t type, uint32_t index, uint8_t value) {
  if (SetPoint(type, index, [&](tplayer& player) { player.SetFatigue(value); },
               [&](tnpc& npc) { npc.SetFatigue(value); })) {
    protocol::StatusInRange(static_cast<uint8_t>(type), index);
  }
}

bool PrimitiveIsPrivileged(uint32_t type, uint32_t index) {
  if (!IsServerActive()) return false;
  return Privileged(type, index);
}

}  // namespace veyrune::rules
