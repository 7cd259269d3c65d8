#include "protocol/view.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "protocol/packets.h"
#include "protocol/send.h"
#include "rules/lookup.h"
#include "script/declarations.h"
#include "world/world.h"

namespace veyrune::protocol {

namespace {

using rules::IsServerActive;

tdatah& Data() { return TheWorld().data; }

bool IsCharacterType(uint8_t type) { return type == OTPLAYER || type == OTNPC; }
bool IsObjectType(uint8_t type) { return type == OTPLAYER || type == OTNPC || type == OTITEM; }

bool Privileged(uint32_t player) { return Data().PlayerAt(player)->IsPrivileged(); }

// Contained(), Equipped() and the equipment lists give object ids, while the records and the known
// lists go by index, so ids pass through here first. An id of 0 gives index 0 without a lookup,
// and callers take index 0 to mean that there is no item.
uint32_t ItemIndex(uint32_t id) { return id == 0 ? 0 : rules::PrimitiveGetObject(OTITEM, id); }

// The accessors of one known list, so that the three list operations are
// written once.
struct ListAccess {
  // The flag has to be the one that guards the list the four member pointers reach, or two writers
  // of that list would no longer exclude each other.
  PlayerBusy busy;
  std::vector<uint32_t> (tplayer::*get)() const;
  void (tplayer::*set)(std::vector<uint32_t>);
  bool (tplayer::*contains)(const uint32_t&) const;
  void (tplayer::*append)(uint32_t);
};

ListAccess AccessOf(KnownList list) {
  switch (list) {
    case KnownList::kPlayers:
      return {PlayerBusy::KnownPlayersBusy, &tplayer::KnownPlayers, &tplayer::SetKnownPlayers,
              &tplayer::KnownPlayersContains, &tplayer::AppendKnownPlayers};
    case KnownList::kNpcs:
      return {PlayerBusy::KnownNpcsBusy, &tplayer::KnownNpcs, &tplayer::SetKnownNpcs, &tplayer::KnownNpcsContains,
              &tplayer::AppendKnownNpcs};
    case KnownList::kItems:
      return {PlayerBusy::KnownItemsBusy, &tplayer::KnownItems, &tplayer::SetKnownItems,
              &tplayer::KnownItemsContains, &tplayer::AppendKnownItems};
    // Open containers are answered by the return after the switch, so that every path through the
    // function returns a value.
    case KnownList::kOpenContainers:
      break;
  }
  return {PlayerBusy::OpenContainersBusy, &tplayer::OpenContainers, &tplayer::SetOpenContainers,
          &tplayer::OpenContainersContains, &tplayer::AppendOpenContainers};
}

// kOffline is kept apart from kPresent because EquipmentToViewer stops for a character already
// present but goes on sending when the viewer is offline.
enum class Added { kAdded, kPresent, kOffline };

// The add of the known lists, telling whether the entry was new.
Added AddToList(KnownList list, uint32_t viewer, uint32_t index) {
  std::shared_ptr<tplayer> player = Data().PlayerAt(viewer);
  const ListAccess access = AccessOf(list);
  if (player->Online() == 0) return Added::kOffline;
  // This first look is made without the flag, so the common case of an entry already in the list
  // costs no hold. Its answer is final only when the entry is found; a miss is checked again
  // below.
  if (((*player).*access.contains)(index)) return Added::kPresent;
  BusyGuard guard(player, access.busy);
  // Looked at again under the flag: another writer may have added it since.
  if (((*player).*access.contains)(index)) return Added::kPresent;
  ((*player).*access.append)(index);
  return Added::kAdded;
}

// Whether the viewer may be shown the item by the update rules: an invisible
// item only when privileged; no worn-by-a-hidden-character test.
bool SeesUnlessInvisible(uint32_t viewer, const titem& item) { return item.Invisible() == 0 || Privileged(viewer); }

// The container-item packet to the viewer when he can have the item's
// container open.
void SendContainerItem(uint32_t viewer, uint32_t item, std::span<const uint8_t> packet) {
  const uint32_t container = ItemIndex(Data().ItemAt(item)->Contained());
  if (container == 0) return;  // not inside a container (any more)
  const uint32_t main = rules::PrimitiveGetMainContainer(item);
  // WornOnLayer gives 0 for a viewer without a backpack, so a main container of 0 has to be ruled
  // out first, or the two zeros would match and the packet would be sent.
  bool can_be_open = main != 0 && main == WornOnLayer(OTPLAYER, viewer, codes::LBACKPACK);
  if (!can_be_open) {
    std::shared_ptr<tplayer> player = Data().PlayerAt(viewer);
    // The flag is held only inside this block, long enough to copy the list, and is released
    // before the packet goes out.
    BusyGuard guard(player, PlayerBusy::OpenContainersBusy);
    std::vector<uint32_t> open = player->OpenContainers();
    can_be_open = open.empty() || std::find(open.begin(), open.end(), container) != open.end();
  }
  if (can_be_open) SendToPlayer(viewer, packet);
}

// Closes, in the viewer's windows, the container and everything inside it.
void CloseContainerWindows(uint32_t viewer, uint32_t container) {
  // Callers pass the result of WornOnLayer straight in, which is 0 for a character without a
  // backpack.
  if (container == 0) return;
  std::shared_ptr<tplayer> player = Data().PlayerAt(viewer);
  // The list is read, filtered and written back as a whole, so the flag covers all three steps; an
  // entry appended in between would otherwise be lost. No packet is sent here, only the record of
  // open windows changes.
  BusyGuard guard(player, PlayerBusy::OpenContainersBusy);
  std::vector<uint32_t> open = player->OpenContainers();
  if (open.empty()) return;
  // The container itself needs its own test, since IsInsideContainer starts from an entry's
  // parent. With windows 12, 40 and 57 open and 40 lying inside 12, closing 12 leaves only 57. The
  // remaining entries keep their opening order.
  const size_t closed =
      std::erase_if(open, [&](uint32_t entry) { return entry == container || IsInsideContainer(entry, container); });
  if (closed != 0) player->SetOpenContainers(std::move(open));
}

Packet DrawPacket(uint8_t type, uint32_t index) {
  switch (type) {
    case OTPLAYER:
      return DrawObjectPacket(*Data().PlayerAt(index));
    case OTNPC:
      return DrawObjectPacket(*Data().NpcAt(index));
    default:
      return DrawObjectPacket(*Data().ItemAt(index));
  }
}

// A character redrawn for a viewer other than itself: the draw, the
// equipment (the first time only), and the draw once more after it, so
// that the client's last word on the character comes after its equipment.
void RedrawCharacter(uint8_t type, uint32_t viewer, uint32_t character, std::span<const uint8_t> draw) {
  SendToPlayer(viewer, draw);
  EquipmentToViewer(type, viewer, character);
  SendToPlayer(viewer, draw);
}

void RefreshItemInRange(uint32_t index, const std::vector<uint32_t>& viewers) {
  std::shared_ptr<titem> item = Data().ItemAt(index);
  if (item->Contained() != 0) {
    // The packet is the same for every viewer, so it is built once. Each viewer then passes two
    // tests: CanSee for the item, and SendContainerItem for whether he can have the window open.
    const Packet packet = ContainerItemPacket(*item);
    for (uint32_t viewer : viewers) {
      if (rules::CanSee(viewer, OTITEM, index)) SendContainerItem(viewer, index, packet);
    }
  } else if (item->Equipped() != 0) {
    const uint32_t holder_id = item->Equipped();
    // The equip packet and the refresh pair are joined into one buffer, so each viewer gets them
    // in a single send with the equip packet first.
    Packet packets = EquipPacket(*item, holder_id);
    const Packet pair = AppearanceRefreshPair(holder_id);
    packets.insert(packets.end(), pair.begin(), pair.end());
    for (uint32_t viewer : viewers) {
      if (rules::CanSee(viewer, OTITEM, index)) SendToPlayer(viewer, packets);
    }
  } else {
    const Packet draw = DrawObjectPacket(*item);
    for (uint32_t viewer : viewers) {
      if (SeesUnlessInvisible(viewer, *item)) SendToPlayer(viewer, draw);
    }
  }
}

std::vector<uint32_t> ViewersOf(uint8_t type, uint32_t index) {
  const rules::Location at = rules::MainLocation(type, index);
  return rules::OnlinePlayersInView(at.x, at.y);
}

}  // namespace

// --- Known lists ---------------------------------------------------------------------

KnownList KnownListOf(uint8_t type) {
  // Any type that is neither player nor NPC gets the item list, so a caller with an unchecked type
  // has to filter it first, as RemoveObject does with IsObjectType.
  if (type == OTPLAYER) return KnownList::kPlayers;
  if (type == OTNPC) return KnownList::kNpcs;
  return KnownList::kItems;
}

void KnownListAdd(KnownList list, uint32_t viewer, uint32_t index) {
  if (IsServerActive()) AddToList(list, viewer, index);
}

void KnownListRemove(KnownList list, uint32_t viewer, uint32_t index) {
  if (!IsServerActive()) return;
  std::shared_ptr<tplayer> player = Data().PlayerAt(viewer);
  const ListAccess access = AccessOf(list);
  // Tested without the flag, to spare the hold when there is nothing to remove. The erase below
  // counts what it removed, so an entry taken out by another thread in the meantime leaves the
  // list unwritten.
  if (player->Online() == 0 || !((*player).*access.contains)(index)) return;
  // Held from the read to the write-back, because the whole list is replaced: an entry
  // KnownListAdd appended between the two would disappear.
  BusyGuard guard(player, access.busy);
  std::vector<uint32_t> entries = ((*player).*access.get)();
  if (std::erase(entries, index) != 0) ((*player).*access.set)(std::move(entries));
}

bool KnownListContains(KnownList list, uint32_t viewer, uint32_t index) {
  if (!IsServerActive()) return false;
  std::shared_ptr<tplayer> player = Data().PlayerAt(viewer);
  return player->Online() != 0 && ((*player).*AccessOf(list).contains)(index);
}

// --- One viewer ------------------------------------------------------------------------

std::optional<Packet> DrawObjectFor(uint8_t type, uint32_t index) {
  if (!IsServerActive() || rules::PrimitiveGetObjectID(type, index) == 0) return std::nullopt;
  return DrawPacket(type, index);
}

void DrawObject(uint8_t type, uint32_t viewer, uint32_t index) {
  if (std::optional<Packet> draw = DrawObjectFor(type, index)) SendToPlayer(viewer, *draw);
}

void DrawSelf(uint32_t player) {
  if (!IsServerActive()) return;
  std::shared_ptr<tplayer> record = Data().PlayerAt(player);
  if (record->ID() == 0) return;
  SendToPlayer(player, DrawSelfPacket(*record));
}

void RemoveObject(uint8_t type, uint32_t viewer, uint32_t index) {
  if (!IsServerActive() || !IsObjectType(type)) return;
  // The list entry goes before the id is looked at, so an object that no longer has an id is still
  // forgotten, although no packet can name it any more.
  KnownListRemove(KnownListOf(type), viewer, index);
  const uint32_t id = rules::PrimitiveGetObjectID(type, index);
  if (id == 0) return;
  SendToPlayer(viewer, RemoveObjectPacket(WireId(type, id)));
  if (IsCharacterType(type)) {
    // The backpack is found through what the character wears at this moment, so its windows are
    // closed only if the backpack is still equipped when the character is removed.
    CloseContainerWindows(viewer, WornOnLayer(type, index, codes::LBACKPACK));
  } else if (Data().ItemAt(index)->Container() == 1) {
    CloseContainerWindows(viewer, index);
  }
}

void EquipmentToViewer(uint8_t type, uint32_t viewer, uint32_t character) {
  if (!IsServerActive() || !IsCharacterType(type)) return;
  const uint32_t character_id = rules::PrimitiveGetObjectID(type, character);
  if (character_id == 0) return;
  const std::vector<uint32_t> equipped = rules::EquippedItemIds(type, character);
  // Whoever enters the character first sends the equipment, so two threads
  // drawing it at once do not both send it. An offline viewer keeps no
  // list: he would be sent everything, if he had a connection.
  if (AddToList(KnownListOf(type), viewer, character) == Added::kPresent || equipped.empty()) return;

  const bool privileged = Privileged(viewer);
  for (uint32_t item_id : equipped) {
    const uint32_t index = ItemIndex(item_id);
    if (index == 0) continue;
    std::shared_ptr<titem> item = Data().ItemAt(index);
    if (item->Invisible() != 0 && !privileged) continue;
    SendToPlayer(viewer, EquipPacket(*item, character_id));
  }
  // One refresh follows all the equip packets instead of one for each item. For three worn items
  // of which one is invisible, an ordinary viewer gets two equip packets and then this pair.
  SendToPlayer(viewer, AppearanceRefreshPair(character_id));
}

void EquipToViewer(uint32_t viewer, uint32_t item, uint32_t holder_id) {
  if (!IsServerActive()) return;
  std::shared_ptr<titem> record = Data().ItemAt(item);
  if (record->ID() == 0) return;
  SendToPlayer(viewer, EquipPacket(*record, holder_id));
}

void AppearanceRefreshToViewer(uint32_t viewer, uint32_t character_id) {
  if (!IsServerActive() || character_id == 0) return;
  SendToPlayer(viewer, AppearanceRefreshPair(character_id));
}

void ResendItem(uint32_t viewer, uint32_t item) {
  if (!IsServerActive()) return;
  std::shared_ptr<titem> record = Data().ItemAt(item);
  if (record->ID() == 0 || !SeesUnlessInvisible(viewer, *record)) return;
  // An item is shown in exactly one way: on its holder, in its container, or, when it has neither,
  // on the ground.
  if (record->Equipped() != 0) {
    const uint32_t holder_id = record->Equipped();
    SendToPlayer(viewer, EquipPacket(*record, holder_id));
    SendToPlayer(viewer, AppearanceRefreshPair(holder_id));
  } else if (record->Contained() != 0) {
    SendContainerItem(viewer, item, ContainerItemPacket(*record));
  } else {
    SendToPlayer(viewer, DrawObjectPacket(*record));
  }
}

void ContainerItemToViewer(uint32_t viewer, uint32_t item_id) {
  if (!IsServerActive()) return;
  const uint32_t item = ItemIndex(item_id);
  if (item == 0) return;
  // Only the open-window rule is applied from here on. Whether the item is invisible or its holder
  // hidden is not tested, so the caller has to settle that beforehand.
  SendContainerItem(viewer, item, ContainerItemPacket(*Data().ItemAt(item)));
}

void ContainerContentsToViewer(uint32_t viewer, uint32_t container) {
  if (!IsServerActive()) return;
  std::shared_ptr<titem> record = Data().ItemAt(container);
  const uint32_t container_id = record->ID();
  if (container_id == 0) return;
  const bool privileged = Privileged(viewer);
  // Holding the records by shared pointer keeps them alive until the packet has been built from
  // them.
  std::vector<std::shared_ptr<titem>> shown;
  for (uint32_t item_id : record->ContainedItems()) {
    const uint32_t index = ItemIndex(item_id);
    if (index == 0) continue;
    std::shared_ptr<titem> item = Data().ItemAt(index);
    if (item->Invisible() == 0 || privileged) shown.push_back(std::move(item));
  }
  if (shown.empty()) return;
  SendToPlayer(viewer, ContainerContentsPacket(shown, container_id));
}

void StatusToViewer(uint32_t viewer, uint32_t id) {
  if (!IsServerActive() || id == 0) return;
  switch (rules::CheckObjectType(id)) {
    case OTPLAYER: {
      std::shared_ptr<tplayer> viewer_record = Data().PlayerAt(viewer);
      // The viewer is compared by id, since the request names an object id while viewer is an
      // index.
      if (viewer_record->ID() == id) {
        SendToPlayer(viewer, OwnStatusPacket(*viewer_record));
      } else {
        SendToPlayer(viewer, OtherStatusPacket(id, *Data().PlayerAt(rules::PrimitiveGetObject(OTPLAYER, id))));
      }
      break;
    }
    case OTNPC:
      SendToPlayer(viewer, OtherStatusPacket(id, *Data().NpcAt(rules::PrimitiveGetObject(OTNPC, id))));
      break;
    default:
      break;
  }
}

void SkillsToViewer(uint32_t viewer, uint32_t id) {
  if (!IsServerActive()) return;
  // Every id gets an answer while the server is active: 0 skips the type lookup, and like an
  // item's id it ends in the last branch.
  const uint8_t type = id == 0 ? OTNONE : rules::CheckObjectType(id);
  if (type == OTPLAYER) {
    SendToPlayer(viewer, SkillsPacket(*Data().PlayerAt(rules::PrimitiveGetObject(OTPLAYER, id))));
  } else if (type == OTNPC) {
    SendToPlayer(viewer, SkillsPacket(*Data().NpcAt(rules::PrimitiveGetObject(OTNPC, id))));
  } else {
    // Entry 0 reads as all zeros: the skills of nobody.
    SendToPlayer(viewer, SkillsPacket(*Data().NpcAt(0)));
  }
}

void OpenPaperdoll(uint32_t viewer, uint8_t type, uint32_t character) {
  if (!IsServerActive() || !IsCharacterType(type)) return;
  const uint32_t id = rules::PrimitiveGetObjectID(type, character);
  const uint16_t graphic =
      type == OTPLAYER ? Data().PlayerAt(character)->Graphic() : Data().NpcAt(character)->Graphic();
  if (id == 0 || graphic > 1) return;
  SendToPlayer(viewer, OpenGumpPacket(id, kPaperdollGump));
}

// --- Every viewer in range -------------------------------------------------------------------

void RefreshObjectInRange(uint8_t type, uint32_t index, bool include_self) {
  if (!IsServerActive() || !IsObjectType(type) || rules::PrimitiveGetObjectID(type, index) == 0) return;
  const std::vector<uint32_t> viewers = ViewersOf(type, index);
  if (type == OTITEM) {
    RefreshItemInRange(index, viewers);
    return;
  }
  const Packet draw = DrawPacket(type, index);
  for (uint32_t viewer : viewers) {
    // The type has to be tested along with the index, because players and NPCs are numbered
    // separately: NPC 5 is not player 5, and player 5 must still be shown that NPC as any other
    // viewer would.
    if (type == OTPLAYER && viewer == index) {
      if (!include_self) continue;
      DrawSelf(viewer);
      // The player is entered in his own known list here, so his equipment is sent to his own
      // client only the first time, as with other viewers.
      EquipmentToViewer(OTPLAYER, viewer, viewer);
    } else if (rules::CanSee(viewer, type, index)) {
      RedrawCharacter(type, viewer, index, draw);
    }
  }
}

void StatusInRange(uint8_t type, uint32_t index) {
  if (!IsServerActive() || !IsCharacterType(type)) return;
  const uint32_t id = rules::PrimitiveGetObjectID(type, index);
  if (id == 0) return;
  // The short status is the same for every other viewer and is built once; the full status is
  // built only if the player himself turns up among the viewers.
  const Packet other =
      type == OTPLAYER ? OtherStatusPacket(id, *Data().PlayerAt(index)) : OtherStatusPacket(id, *Data().NpcAt(index));
  for (uint32_t viewer : ViewersOf(type, index)) {
    if (type == OTPLAYER && viewer == index) {
      SendToPlayer(viewer, OwnStatusPacket(*Data().PlayerAt(index)));
    } else if (rules::CanSee(viewer, type, index)) {
      SendToPlayer(viewer, other);
    }
  }
}

void RemoveObjectInRange(uint8_t type, uint32_t index) {
  // An object whose id is already 0 is skipped, so an operation that deletes an object has to call
  // this while the record still has its id and its place.
  if (!IsServerActive() || !IsObjectType(type) || rules::PrimitiveGetObjectID(type, index) == 0) return;
  const std::vector<uint32_t> viewers = ViewersOf(type, index);
  if (type == OTITEM) {
    std::shared_ptr<titem> item = Data().ItemAt(index);
    // Read once before the loop, so that all viewers are treated alike and the refresh still names
    // the wearer after the item has been removed from a client.
    const uint32_t wearer_id = item->Equipped();
    for (uint32_t viewer : viewers) {
      if (wearer_id != 0) {
        if (!rules::CanSee(viewer, OTITEM, index)) continue;
        RemoveObject(OTITEM, viewer, index);
        AppearanceRefreshToViewer(viewer, wearer_id);
      } else if (SeesUnlessInvisible(viewer, *item)) {
        RemoveObject(OTITEM, viewer, index);
      }
    }
    return;
  }
  for (uint32_t viewer : viewers) {
    // A player's character is not removed from his own client.
    if (type == OTPLAYER && viewer == index) continue;
    if (rules::CanSee(viewer, type, index)) RemoveObject(type, viewer, index);
  }
}

// --- Helpers ---------------------------------------------------------------------------------

uint32_t WornOnLayer(uint8_t type, uint32_t character, uint8_t layer) {
  // The layer comes from the item's graphic, not from a stored slot, and the first match in the
  // order of the equipment list wins. Ids that no longer lead to an item are passed over.
  for (uint32_t item_id : rules::EquippedItemIds(type, character)) {
    const uint32_t index = ItemIndex(item_id);
    if (index != 0 && EquipmentLayer(Data().ItemAt(index)->Graphic()) == layer) return index;
  }
  return 0;
}

bool IsInsideContainer(uint32_t item, uint32_t container) {
  const uint32_t container_id = Data().ItemAt(container)->ID();
  if (container_id == 0) return false;
  // Nesting is never deeper than the table is long: a loop of containers
  // (which the world files refuse) ends the walk instead of hanging it.
  size_t steps = Data().ItemCount();
  // The walk starts at the item's parent and compares ids upwards, so an item does not count as
  // inside itself. For a coin in a pouch in a backpack, asking about the backpack compares the
  // pouch's id, then the backpack's, and returns true on the second step.
  uint32_t id = Data().ItemAt(item)->Contained();
  while (id != 0 && steps-- > 0) {
    if (id == container_id) return true;
    id = Data().ItemAt(ItemIndex(id))->Contained();
  }
  return false;
}

}  // namespace veyrune::protocol
