#include "rules/movement.h"

#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "protocol/view.h"
#include "rules/containers.h"
#include "rules/drag.h"
#include "rules/equipment.h"
#include "rules/item_places.h"
#include "rules/lookup.h"
#include "rules/properties.h"
#include "rules/terrain.h"
#include "script/declarations.h"
#include "world/places.h"
#include "world/world.h"

namespace veyrune::rules {

namespace {

using protocol::KnownList;

tdatah& Data() { return TheWorld().data; }

// Larger than any stack: the removal takes whatever `Amount` the item has
// when it holds the item's mark, not what it had when we looked.
constexpr uint16_t kWholeStack = 0xFFFF;

bool InView(const Location& at, uint16_t x, uint16_t y) {
  return std::abs(at.x - x) <= static_cast<int>(kViewRange) && std::abs(at.y - y) <= static_cast<int>(kViewRange);
}

void MoveOnGround(uint32_t item, uint16_t x, uint16_t y, int8_t z) {
  CancelDrag(item);
  ItemMark mark(item);
  std::shared_ptr<titem> record = Data().ItemAt(item);
  if (record->ID() == 0) return;
  const ItemPlace::Kind kind = PlaceOf(item).kind;
  // Put into a container or on a character while we waited for the mark:
  // that move came last and stands.
  if (kind == ItemPlace::kContainer || kind == ItemPlace::kWearer) return;
  ItemScripts scripts;
  TakeItemFromItsPlace(item, scripts);
  PutItemOnGround(item, x, y, z);
  mark.Release();
  scripts.Start();
}

void MoveNpc(uint32_t npc, const Location& to) {
  std::shared_ptr<tnpc> record = Data().NpcAt(npc);
  if (record->ID() == 0) return;
  protocol::RemoveObjectInRange(OTNPC, npc);
  MoveInGrid(TheWorld().grids.npcs, npc, *record, to);
  protocol::RefreshObjectInRange(OTNPC, npc, false);
}

// Calls f(type, index) for every object within the own-view range of a
// place that the player's client may be shown: the other online players
// and the NPCs that are not hidden, the ground items that are not
// invisible (all of them for a privileged player).
template <class F>
void ForEachSurrounding(uint32_t player, const Location& at, bool privileged, F f) {
  for (uint32_t other : PrimitiveListObjectsNearLocation(OTPLAYER, at.x, at.y, kOwnViewRange)) {
    std::shared_ptr<tplayer> record = Data().PlayerAt(other);
    if (other == player || record->Online() == 0 || (record->Hidden() != 0 && !privileged)) continue;
    f(OTPLAYER, other);
  }
  for (uint32_t npc : PrimitiveListObjectsNearLocation(OTNPC, at.x, at.y, kOwnViewRange)) {
    if (Data().NpcAt(npc)->Hidden() != 0 && !privileged) continue;
    f(OTNPC, npc);
  }
  for (uint32_t item : PrimitiveListObjectsNearLocation(OTITEM, at.x, at.y, kOwnViewRange)) {
    if (Data().ItemAt(item)->Invisible() != 0 && !privileged) continue;
    f(OTITEM, item);
  }
}

void Teleport(uint32_t player, const Location& to) {
  std::shared_ptr<tplayer> record = Data().PlayerAt(player);
  if (record->ID() == 0) return;
  const bool privileged = record->IsPrivileged();
  if (record->Online() != 0) {
    ForEachSurrounding(player, StandsAt(*record), privileged,
                       [&](uint8_t type, uint32_t index) { protocol::RemoveObject(type, player, index); });
  }
  protocol::RemoveObjectInRange(OTPLAYER, player);
  MoveInGrid(TheWorld().grids.players, player, *record, to);
  protocol::RefreshObjectInRange(OTPLAYER, player, true);
  if (record->Online() == 0) return;
  ForEachSurrounding(player, to, privileged, [&](uint8_t type, uint32_t index) {
    protocol::DrawObject(type, player, index);
    if (type == OTITEM) {
      protocol::KnownListAdd(KnownList::kItems, player, index);
    } else {
      protocol::EquipmentToViewer(type, player, index);
    }
  });
}

// The windows of the walking NPC's own containers (worn, or inside one it
// wears) that the viewer has open within view are closed, and the
// container is put back on the NPC in his client.
void CloseCarriedContainers(uint32_t viewer, const std::shared_ptr<tplayer>& player, uint32_t npc, uint32_t npc_id,
                            bool npc_hidden) {
  const bool privileged = player->IsPrivileged();
  if (npc_hidden && !privileged) return;
  std::vector<uint32_t> open;
  {
    BusyGuard<tplayer> busy(player, PlayerBusy::OpenContainersBusy);
    open = player->OpenContainers();
  }
  for (uint32_t container : open) {
    if (player->Online() == 0) return;
    if (PrimitiveCheckObjectDistance(OTITEM, container, OTPLAYER, viewer) > kViewRange) continue;
    const Holder holder = ItemHolder(container);
    if (holder.type != OTNPC || holder.index != npc) continue;
    if (Data().ItemAt(container)->Invisible() != 0 && !privileged) continue;
    protocol::RemoveObject(OTITEM, viewer, container);
    protocol::EquipToViewer(viewer, container, npc_id);
    protocol::AppearanceRefreshToViewer(viewer, npc_id);
  }
}

// What the players around see of an NPC's step: those in view get it drawn
// (with its equipment the first time), those it has just left forget it.
void ShowStep(uint32_t npc, const tnpc& record, const Location& at) {
  const bool hidden = record.Hidden() != 0;
  const uint32_t npc_id = record.ID();
  for (uint32_t viewer : PrimitiveListObjectsNearLocation(OTPLAYER, at.x, at.y, kOwnViewRange)) {
    std::shared_ptr<tplayer> player = Data().PlayerAt(viewer);
    if (player->Online() == 0) continue;
    const bool sees = !hidden || player->IsPrivileged();
    if (InView(at, player->X(), player->Y())) {
      if (sees) {
        const bool known = protocol::KnownListContains(KnownList::kNpcs, viewer, npc);
        protocol::DrawObject(OTNPC, viewer, npc);
        if (!known) protocol::EquipmentToViewer(OTNPC, viewer, npc);
      }
    } else if (sees) {
      protocol::RemoveObject(OTNPC, viewer, npc);
    }
    CloseCarriedContainers(viewer, player, npc, npc_id, hidden);
  }
}

template <class Record>
void Turn(uint8_t type, uint32_t index, Record& record, uint8_t facing) {
  if (record.ID() == 0 || record.Facing() == facing) return;
  record.SetFacing(facing);
  const Location at = StandsAt(record);
  for (uint32_t viewer : OnlinePlayersInView(at.x, at.y)) {
    if (type == OTPLAYER && viewer == index) {
      protocol::DrawSelf(viewer);
    } else if (CanSee(viewer, type, index)) {
      protocol::DrawObject(type, viewer, index);
    }
  }
}

bool OnGround(const titem& item) { return item.Contained() == 0 && item.Equipped() == 0; }

}  // namespace

void PrimitiveMoveObject(uint32_t type, uint32_t index, uint16_t x, uint16_t y, int8_t z) {
  if (!IsServerActive() || !OnMap(x, y)) return;
  switch (type) {
    case OTITEM:
      MoveItemTo(index, x, y, z);
      return;
    case OTNPC:
      MoveNpc(index, {x, y, z});
      return;
    case OTPLAYER:
      Teleport(index, {x, y, z});
      return;
    default:
      return;
  }
}

void MoveItemTo(uint32_t item, uint16_t x, uint16_t y, int8_t z) {
  if (!IsServerActive()) return;
  std::shared_ptr<titem> record = Data().ItemAt(item);
  if (record->ID() == 0) return;
  const ItemPlace place = PlaceOf(item);
  switch (place.kind) {
    case ItemPlace::kContainer:
      PrimitiveRemoveItem(item, place.holder, x, y, z, kWholeStack);
      return;
    case ItemPlace::kWearer:
      PrimitiveUnequipItem(place.holder_type, place.holder, item, x, y, z);
      return;
    case ItemPlace::kGround:
    case ItemPlace::kStale:
      MoveOnGround(item, x, y, z);
      return;
  }
}

void PrimitiveWalk(uint32_t npc, uint8_t direction) {
  if (!IsServerActive() || direction > codes::DFNORTHWEST) return;
  std::shared_ptr<tnpc> record = Data().NpcAt(npc);
  if (record->ID() == 0) return;
  const Location from = StandsAt(*record);
  PrimitiveSetFacing(OTNPC, npc, direction);
  // The target is worked out in locals: the NPC's record changes only for
  // a step that is taken.
  const std::optional<Location> to = StepArrival(from, direction);
  std::vector<uint32_t> scratch;
  std::vector<uint32_t> walked_on;
  if (!to || TileOccupied(*to, direction, 0, scratch, walked_on)) return;
  if (!MoveInGrid(TheWorld().grids.npcs, npc, *record, *to, from)) return;
  ShowStep(npc, *record, *to);
  // Last, so that the scripts find the NPC where it now stands.
  StartWalkedOnScripts(OTNPC, npc, walked_on);
}

uint8_t PrimitiveGetFacing(uint32_t type, uint32_t index) {
  if (!IsServerActive()) return 0;
  if (type == OTPLAYER) return Data().PlayerAt(index)->Facing();
  if (type == OTNPC) return Data().NpcAt(index)->Facing();
  return 0;
}

void PrimitiveSetFacing(uint32_t type, uint32_t index, uint8_t facing) {
  if (!IsServerActive() || facing > codes::DFNORTHWEST) return;
  if (type == OTPLAYER) Turn(OTPLAYER, index, *Data().PlayerAt(index), facing);
  if (type == OTNPC) Turn(OTNPC, index, *Data().NpcAt(index), facing);
}

void PrimitiveOpenOrCloseDoor(uint32_t door, uint16_t graphic, int8_t x_offset, int8_t y_offset) {
  if (!IsServerActive() || std::abs(x_offset) > 1 || std::abs(y_offset) > 1) return;
  std::shared_ptr<titem> record = Data().ItemAt(door);
  if (record->ID() == 0 || !OnGround(*record)) return;
  ItemMark mark(door);
  // Taken into a container or onto a character while we waited: it is no
  // door in the world any more.
  if (record->ID() == 0 || !OnGround(*record)) return;
  if (x_offset == 0 && y_offset == 0) {
    PrimitiveSetGraphic(OTITEM, door, graphic);
    return;
  }
  const Location from = StandsAt(*record);
  const int x = from.x + x_offset;
  const int y = from.y + y_offset;
  if (!OnMap(x, y)) return;
  MoveInGrid(TheWorld().grids.items, door, *record,
             Location{static_cast<uint16_t>(x), static_cast<uint16_t>(y), from.z});
  record->SetGraphic(graphic);
  protocol::RefreshObjectInRange(OTITEM, door, true);
}

uint8_t PrimitiveIsWalkable(uint32_t item) {
  if (!IsServerActive()) return codes::DFNONE;
  return Data().ItemAt(item)->Walkable();
}

void PrimitiveSetWalkable(uint32_t item, uint8_t direction) {
  if (!IsServerActive()) return;
  Data().ItemAt(item)->SetWalkable(direction);
}

}  // namespace veyrune::rules
