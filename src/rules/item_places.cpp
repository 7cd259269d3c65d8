#include "rules/item_places.h"

#include <memory>
#include <string>
#include <utility>

#include "protocol/view.h"
#include "rules/lookup.h"
#include "script/declarations.h"
#include "script/script_host.h"
#include "world/places.h"
#include "world/world.h"

namespace veyrune::rules {

namespace {

tdatah& Data() { return TheWorld().data; }

bool Privileged(uint32_t viewer) { return Data().PlayerAt(viewer)->IsPrivileged(); }

// The online players around a place who may see the item as it is now. Read
// before the item changes place: afterwards the viewer rule would judge the
// new place.
std::vector<uint32_t> ViewersWhoSee(const Location& at, uint32_t item) {
  // The view is a square of 16 cells each way and ignores height: around 100, 100 it covers X and
  // Y from 84 to 116.
  std::vector<uint32_t> viewers = OnlinePlayersInView(at.x, at.y);
  std::erase_if(viewers, [&](uint32_t viewer) { return !CanSee(viewer, OTITEM, item); });
  return viewers;
}

// A change of a character's `EquippedItems`, under its `EquippedBusy`. The
// record is fetched first: no table lock is awaited while the flag is held
// (the save holds the tables and waits for the flag).
template <class Change>
void ChangeWornList(uint8_t type, uint32_t wearer, Change change) {
  if (type == OTPLAYER) {
    std::shared_ptr<tplayer> record = Data().PlayerAt(wearer);
    BusyGuard guard(record, PlayerBusy::EquippedBusy);
    change(*record);
  } else if (type == OTNPC) {
    std::shared_ptr<tnpc> record = Data().NpcAt(wearer);
    BusyGuard guard(record, NpcBusy::EquippedBusy);
    change(*record);
  }
}

template <class Change>
void ChangeContents(uint32_t container, Change change) {
  std::shared_ptr<titem> record = Data().ItemAt(container);
  BusyGuard guard(record, ItemBusy::ContentsBusy);
  change(*record);
}

void TakeOffWearer(uint32_t item, titem& record, ItemScripts& scripts) {
  const uint32_t item_id = record.ID();
  const uint32_t wearer_id = record.Equipped();
  const uint8_t type = CheckObjectType(wearer_id);
  // The ID may name an item, which is no wearer, so the type is checked before the lookup.
  const uint32_t wearer = type == OTPLAYER || type == OTNPC ? PrimitiveGetObject(type, wearer_id) : 0;
  if (wearer == 0) {
    // The wearer is gone (or the ID names no character): nobody wears it.
    record.SetEquipped(0);
    return;
  }
  // While `Equipped` is set, CanSee judges the item by its wearer. Once cleared, an item from a
  // hidden wearer would pass as unworn, and ordinary viewers would be sent a removal for something
  // kept from them.
  const std::vector<uint32_t> viewers = ViewersWhoSee(MainLocation(type, wearer), item);
  record.SetEquipped(0);
  ChangeWornList(type, wearer,
                 [&](auto& character) { character.RemoveEquippedItemsIf([&](uint32_t id) { return id == item_id; }); });
  for (uint32_t viewer : viewers) {
    protocol::RemoveObject(OTITEM, viewer, item);
    protocol::AppearanceRefreshToViewer(viewer, wearer_id);
  }
  scripts.Add(item, codes::ETUNEQUIPPED, wearer, type);
}

void TakeOutOfContainer(uint32_t item, titem& record, ItemScripts& scripts) {
  const uint32_t item_id = record.ID();
  const uint32_t container = PrimitiveGetObject(OTITEM, record.Contained());
  if (container == 0) {
    // The container is gone: the item only forgets it.
    record.SetContained(0);
    return;
  }
  // Asked while `Contained` still leads to the outermost container or its wearer. The item's own X
  // and Y are its spot in the window: with 30, 40 there, clients around map cell 30, 40 would be
  // told instead of those around the bag.
  const std::vector<uint32_t> viewers = ViewersWhoSee(MainLocation(OTITEM, item), item);
  record.SetContained(0);
  ChangeContents(container,
                 [&](titem& holder) { holder.RemoveContainedItemsIf([&](uint32_t id) { return id == item_id; }); });
  for (uint32_t viewer : viewers) protocol::RemoveObject(OTITEM, viewer, item);
  scripts.Add(item, codes::ETREMOVED, container);
  scripts.Add(container, codes::ETITEMREMOVED, item);
}

void LiftFromGround(uint32_t item, titem& record) {
  const Location at{record.X(), record.Y(), record.Z()};
  const std::vector<uint32_t> viewers = ViewersWhoSee(at, item);
  LeaveGrid(TheWorld().grids.items, item, record);
  for (uint32_t viewer : viewers) protocol::RemoveObject(OTITEM, viewer, item);
}

// The item in its container's window, for the clients that can have it
// open. An invisible container hides its window from ordinary viewers, so
// they are not told of what goes into it.
void ShowInContainer(uint32_t item, const titem& record) {
  const uint32_t container = PrimitiveGetObject(OTITEM, record.Contained());
  if (container == 0) return;
  const bool invisible_container = Data().ItemAt(container)->Invisible() != 0;
  const uint32_t item_id = record.ID();
  const Location at = MainLocation(OTITEM, item);
  for (uint32_t viewer : OnlinePlayersInView(at.x, at.y)) {
    // CanSee tests the item's own `Invisible` and its wearer, not the container's `Invisible`,
    // hence the second test. It concerns the direct container, not those further out.
    if (!CanSee(viewer, OTITEM, item) || (invisible_container && !Privileged(viewer))) continue;
    protocol::ContainerItemToViewer(viewer, item_id);
  }
}

}  // namespace

// `Contained` is looked at before `Equipped`, so an item with both set is reported by its
// container alone. With both 0 the default ItemPlace answers kGround, for an empty entry too.
ItemPlace PlaceOf(uint32_t item) {
  std::shared_ptr<titem> record = Data().ItemAt(item);
  if (const uint32_t container_id = record->Contained(); container_id != 0) {
    const uint32_t container = PrimitiveGetObject(OTITEM, container_id);
    if (container != 0 && Data().ItemAt(container)->Container() == 1) {
      return {ItemPlace::kContainer, OTITEM, container};
    }
    return {ItemPlace::kStale};
  }
  if (const uint32_t wearer_id = record->Equipped(); wearer_id != 0) {
    const uint8_t type = CheckObjectType(wearer_id);
    const uint32_t wearer = PrimitiveGetObject(type, wearer_id);
    if (wearer != 0 && (type == OTPLAYER || type == OTNPC)) return {ItemPlace::kWearer, type, wearer};
    return {ItemPlace::kStale};
  }
  return {};
}

void ItemScripts::Add(uint32_t item, int32_t event, uint32_t other, uint8_t wearer_type) {
  events_.push_back({item, event, other, wearer_type});
}

void ItemScripts::Start() {
  // The list is moved out before the first start, so an Add made during the loop lands in the
  // emptied member and leaves the iteration alone.
  std::vector<Event> events = std::move(events_);
  events_.clear();
  for (const Event& e : events) {
    // Item 12 taken from container 40 gives 12, the ETREMOVED code, two empty texts and 40.
    script::TheScriptHost().StartScript(
        script::ScriptKind::kItem, Data().ItemAt(e.item)->ScriptName(),
        {std::to_string(e.item), std::to_string(e.event),
         e.wearer_type == OTNONE ? std::string() : std::to_string(e.wearer_type), "", std::to_string(e.other)});
  }
}

void TakeItemFromItsPlace(uint32_t item, ItemScripts& scripts) {
  std::shared_ptr<titem> record = Data().ItemAt(item);
  if (record->ID() == 0) return;
  // Both fields are read before either step runs, because the steps clear them: tested afterwards,
  // an item just taken off its wearer would look like one on the ground and be lifted as well.
  const bool worn = record->Equipped() != 0;
  const bool contained = record->Contained() != 0;
  // Both at once is no place the world makes; such an item leaves both.
  if (worn) TakeOffWearer(item, *record, scripts);
  if (contained) TakeOutOfContainer(item, *record, scripts);
  if (!worn && !contained) LiftFromGround(item, *record);
}

void PutItemOnGround(uint32_t item, uint16_t x, uint16_t y, int8_t z) {
  std::shared_ptr<titem> record = Data().ItemAt(item);
  if (!MoveInGrid(TheWorld().grids.items, item, *record, {x, y, z})) return;
  for (uint32_t viewer : ViewersWhoSee({x, y, z}, item)) {
    protocol::DrawObject(OTITEM, viewer, item);
    protocol::KnownListAdd(protocol::KnownList::kItems, viewer, item);
  }
}

void PutItemInContainer(uint32_t item, uint32_t container, uint16_t x, uint16_t y) {
  std::shared_ptr<titem> record = Data().ItemAt(item);
  const uint32_t item_id = record->ID();
  const uint32_t container_id = Data().ItemAt(container)->ID();
  if (item_id == 0 || container_id == 0) return;
  // X and Y now mean a spot in the window, not on the map. `Contained` must be set before
  // ShowInContainer, which finds the container through it and tells nobody when it is 0.
  record->SetX(x);
  record->SetY(y);
  record->SetContained(container_id);
  ChangeContents(container, [&](titem& holder) { holder.AppendContainedItems(item_id); });
  ShowInContainer(item, *record);
}

void PutItemOn(uint32_t item, uint8_t wearer_type, uint32_t wearer) {
  std::shared_ptr<titem> record = Data().ItemAt(item);
  const uint32_t item_id = record->ID();
  // The ID is 0 for an empty entry and while the server is inactive. An item has an ID too, so the
  // wearer's type is tested as well.
  const uint32_t wearer_id = PrimitiveGetObjectID(wearer_type, wearer);
  if (item_id == 0 || wearer_id == 0 || (wearer_type != OTPLAYER && wearer_type != OTNPC)) return;
  record->SetEquipped(wearer_id);
  ChangeWornList(wearer_type, wearer, [&](auto& character) { character.AppendEquippedItems(item_id); });
  // Asked after `Equipped` is set, so an item put on a hidden player is shown to himself and to
  // privileged viewers only.
  for (uint32_t viewer : ViewersWhoSee(MainLocation(wearer_type, wearer), item)) {
    protocol::EquipToViewer(viewer, item, wearer_id);
    protocol::AppearanceRefreshToViewer(viewer, wearer_id);
  }
}

void RedrawItem(uint32_t item) {
  std::shared_ptr<titem> record = Data().ItemAt(item);
  if (record->ID() == 0) return;
  if (record->Contained() != 0) {
    ShowInContainer(item, *record);
  } else {
    protocol::RefreshObjectInRange(OTITEM, item, true);
  }
}

}  // namespace veyrune::rules
