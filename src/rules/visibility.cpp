#include "rules/visibility.h"

#include <memory>
#include <vector>

#include "protocol/connection.h"
#include "protocol/view.h"
#include "rules/combat.h"
#include "rules/drag.h"
#include "rules/lookup.h"
#include "world/world.h"

namespace veyrune::rules {

namespace {

using protocol::KnownList;

tdatah& Data() { return TheWorld().data; }

bool IsCharacter(uint32_t type) { return type == OTPLAYER || type == OTNPC; }

bool Privileged(uint32_t player) { return PrimitiveIsPrivileged(OTPLAYER, player); }

// The online players within view of the object who are not privileged: the
// only ones a change of `Invisible` or `Hidden` shows anything new.
std::vector<uint32_t> OrdinaryViewers(uint32_t type, uint32_t index) {
  const Location at = MainLocation(type, index);
  std::vector<uint32_t> viewers = OnlinePlayersInView(at.x, at.y);
  std::erase_if(viewers, Privileged);
  return viewers;
}

// The item drawn on the ground anew for the viewer, and known to be shown.
void RedrawGroundItem(uint32_t viewer, uint32_t item) {
  protocol::RemoveObject(OTITEM, viewer, item);
  protocol::DrawObject(OTITEM, viewer, item);
  protocol::KnownListAdd(KnownList::kItems, viewer, item);
}

// The worn item once more on its wearer, as the equip packet and the
// appearance refresh that makes the client show it.
void EquipAgain(uint32_t viewer, uint32_t item, uint32_t wearer_id) {
  protocol::EquipToViewer(viewer, item, wearer_id);
  protocol::AppearanceRefreshToViewer(viewer, wearer_id);
}

// Calls `visit(item index, item)` for each item the character wears, in the
// order it put them on.
template <class Visit>
void ForEachWorn(uint32_t type, uint32_t character, Visit visit) {
  for (uint32_t item_id : EquippedItemIds(type, character)) {
    const uint32_t item = PrimitiveGetObject(OTITEM, item_id);
    if (item != 0) visit(item, *Data().ItemAt(item));
  }
}

void ChangeHidden(uint32_t type, uint32_t index, uint8_t hidden) {
  if (!IsServerActive() || !IsCharacter(type) || PrimitiveGetObjectID(type, index) == 0) return;
  if (type == OTPLAYER) {
    Data().PlayerAt(index)->SetHidden(hidden);
  } else {
    Data().NpcAt(index)->SetHidden(hidden);
  }
  const auto object_type = static_cast<uint8_t>(type);
  for (uint32_t viewer : OrdinaryViewers(type, index)) {
    // A hidden player still sees himself.
    if (type == OTPLAYER && viewer == index) continue;
    if (hidden != 0) {
      protocol::RemoveObject(object_type, viewer, index);
    } else {
      protocol::DrawObject(object_type, viewer, index);
      protocol::EquipmentToViewer(object_type, viewer, index);
    }
  }
}

// Sets the flag of a player or NPC; true when it was an online player, whose
// client must now be shown what the flag changes around him.
bool SetPrivilegedFlag(uint32_t type, uint32_t index, uint8_t privileged) {
  if (!IsServerActive()) return false;
  if (type == OTNPC) Data().NpcAt(index)->SetPrivileged(privileged);
  if (type != OTPLAYER) return false;
  std::shared_ptr<tplayer> player = Data().PlayerAt(index);
  player->SetPrivileged(privileged);
  return player->ID() != 0 && player->Online() != 0;
}

// What the newly privileged viewer was not shown of a character: the whole
// character when it is hidden, else its invisible equipment. Its visible
// containers are put on again, so that their contents are read anew.
void RevealCharacter(uint32_t viewer, uint32_t type, uint32_t character) {
  const auto character_type = static_cast<uint8_t>(type);
  if (CharacterHidden(type, character) && !(type == OTPLAYER && character == viewer)) {
    protocol::DrawObject(character_type, viewer, character);
    protocol::EquipmentToViewer(character_type, viewer, character);
    return;
  }
  const uint32_t character_id = PrimitiveGetObjectID(type, character);
  ForEachWorn(type, character, [&](uint32_t item, const titem& record) {
    if (record.Invisible() != 0) {
      EquipAgain(viewer, item, character_id);
    } else if (record.Container() == 1) {
      protocol::RemoveObject(OTITEM, viewer, item);
      EquipAgain(viewer, item, character_id);
    }
  });
}

// The reverse for a viewer who lost the flag. What he wears himself stays:
// a player always sees his own equipment.
void ConcealCharacter(uint32_t viewer, uint32_t type, uint32_t character) {
  if (type == OTPLAYER && character == viewer) return;
  if (CharacterHidden(type, character)) {
    protocol::RemoveObject(static_cast<uint8_t>(type), viewer, character);
    return;
  }
  const uint32_t character_id = PrimitiveGetObjectID(type, character);
  ForEachWorn(type, character, [&](uint32_t item, const titem& record) {
    if (record.Invisible() == 0) return;
    protocol::RemoveObject(OTITEM, viewer, item);
    protocol::AppearanceRefreshToViewer(viewer, character_id);
  });
}

void RevealGroundItem(uint32_t viewer, uint32_t item) {
  const std::shared_ptr<titem> record = Data().ItemAt(item);
  if (record->Invisible() != 0) {
    protocol::DrawObject(OTITEM, viewer, item);
    protocol::KnownListAdd(KnownList::kItems, viewer, item);
  }
  if (record->Container() == 1) RedrawGroundItem(viewer, item);
}

void ConcealGroundItem(uint32_t viewer, uint32_t item) {
  const std::shared_ptr<titem> record = Data().ItemAt(item);
  if (record->Invisible() != 0) {
    protocol::RemoveObject(OTITEM, viewer, item);
  } else if (record->Container() == 1) {
    RedrawGroundItem(viewer, item);
  }
}

// Brings the player's client up to date with what he may see around him:
// the players, then the NPCs, then the items on the ground.
template <class Character, class GroundItem>
void UpdateSurroundings(uint32_t player, Character character, GroundItem ground_item) {
  const Location at = MainLocation(OTPLAYER, player);
  for (uint32_t other : OnlinePlayersInView(at.x, at.y)) character(player, OTPLAYER, other);
  for (uint32_t npc : PrimitiveListObjectsNearLocation(OTNPC, at.x, at.y, kViewRange)) character(player, OTNPC, npc);
  for (uint32_t item : PrimitiveListObjectsNearLocation(OTITEM, at.x, at.y, kViewRange)) ground_item(player, item);
}

}  // namespace

void PrimitiveSetVisible(uint32_t item) {
  if (!IsServerActive()) return;
  std::shared_ptr<titem> record = Data().ItemAt(item);
  const uint32_t item_id = record->ID();
  if (item_id == 0) return;
  record->SetInvisible(0);
  const uint32_t wearer_id = record->Equipped();
  const bool contained = record->Contained() != 0;
  for (uint32_t viewer : OrdinaryViewers(OTITEM, item)) {
    // Worn by a hidden character, or inside what one wears: still not his.
    if (!CanSee(viewer, OTITEM, item)) continue;
    if (contained) {
      protocol::ContainerItemToViewer(viewer, item_id);
    } else if (wearer_id != 0) {
      EquipAgain(viewer, item, wearer_id);
    } else {
      protocol::DrawObject(OTITEM, viewer, item);
      protocol::KnownListAdd(KnownList::kItems, viewer, item);
    }
  }
}

void PrimitiveSetInvisible(uint32_t item) {
  if (!IsServerActive()) return;
  std::shared_ptr<titem> record = Data().ItemAt(item);
  if (record->ID() == 0) return;
  record->SetInvisible(1);
  CancelDrag(item);
  const uint32_t wearer_id = record->Equipped();
  for (uint32_t viewer : OrdinaryViewers(OTITEM, item)) {
    if (wearer_id == 0) {
      protocol::RemoveObject(OTITEM, viewer, item);
    } else if (Data().PlayerAt(viewer)->ID() != wearer_id) {
      // The wearer keeps seeing what he wears.
      protocol::RemoveObject(OTITEM, viewer, item);
      protocol::AppearanceRefreshToViewer(viewer, wearer_id);
    }
  }
}

bool PrimitiveIsVisible(uint32_t item) { return IsServerActive() && Data().ItemAt(item)->Invisible() == 0; }

void PrimitiveSetHidden(uint32_t type, uint32_t index) { ChangeHidden(type, index, 1); }

void PrimitiveSetUnhidden(uint32_t type, uint32_t index) { ChangeHidden(type, index, 0); }

bool PrimitiveIsUnhidden(uint32_t type, uint32_t index) {
  // CharacterHidden counts every other type as hidden.
  return IsServerActive() && !CharacterHidden(type, index);
}

void PrimitiveSetPrivileged(uint32_t type, uint32_t index) {
  if (SetPrivilegedFlag(type, index, 1)) UpdateSurroundings(index, RevealCharacter, RevealGroundItem);
}

void PrimitiveSetUnprivileged(uint32_t type, uint32_t index) {
  if (SetPrivilegedFlag(type, index, 0)) UpdateSurroundings(index, ConcealCharacter, ConcealGroundItem);
}

void PrimitiveKick(uint32_t player) {
  if (!IsServerActive()) return;
  // Shuts the socket down both ways; the session's read ends, and its
  // closing (the "onlogout" script, then the logout) runs on the session's
  // own thread, which also releases the socket.
  if (std::shared_ptr<tclient> connection = Data().PlayerAt(player)->Connection()) connection->Close();
}

}  // namespace veyrune::rules
