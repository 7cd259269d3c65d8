// Requests that point at one object by its ID: the attack and the double
// click, which both use the object (at war an attack; at peace a paperdoll,
// a word to an NPC or the use of an item), the single and the ad click,
// which go to scripts, and the queries of a character's status and of the
// player's own skills. Fighting itself is the business of "onattack".

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "protocol/actions.h"
#include "protocol/connection.h"
#include "protocol/handlers.h"
#include "protocol/incoming.h"
#include "protocol/text.h"
#include "protocol/view.h"
#include "rules/events.h"
#include "rules/lookup.h"
#include "script/declarations.h"
#include "script/script_host.h"
#include "world/world.h"

namespace veyrune::protocol {

namespace {

constexpr size_t kTargetAt = 4;
constexpr size_t kQueryKindAt = 4;
constexpr size_t kQueriedIdAt = 5;
constexpr size_t kAdClickedIdAt = 8;

// Attack and double click name their target without the item bit.
constexpr uint32_t kTargetIdMask = 0x0FFFFFFF;

constexpr uint8_t kQueryStatus = 4;
constexpr uint8_t kQuerySkills = 254;

tdatah& Data() { return TheWorld().data; }

void StartMisc(std::string_view name, script::ScriptParameters parameters) {
  script::TheScriptHost().StartScript(script::ScriptKind::kMisc, name, std::move(parameters));
}

void StartAttack(uint32_t attacker, uint8_t target_type, uint32_t target) {
  StartMisc("onattack", {std::to_string(OTPLAYER), std::to_string(attacker), std::to_string(target_type),
                         std::to_string(target), ""});
}

// The book a client shows is the one opened last: before another book is
// used, that one's window is closed, the book itself shown again where it
// lies.
void CloseLastSpellbook(uint32_t player) {
  const uint32_t book = LastOpenSpellbook(player);
  if (book == 0) return;
  RemoveObject(OTITEM, player, book);
  std::shared_ptr<titem> record = Data().ItemAt(book);
  if (record->Contained() != 0) {
    ContainerItemToViewer(player, record->ID());
  } else {
    DrawObject(OTITEM, player, book);
    KnownListAdd(KnownList::kItems, player, book);
  }
}

void UsePlayer(uint32_t player, uint32_t target) {
  std::shared_ptr<tplayer> user = Data().PlayerAt(player);
  const bool self = target == player;
  if (!self && Data().PlayerAt(target)->Hidden() != 0 && !user->IsPrivileged()) return;
  if (user->War() == 0) {
    OpenPaperdoll(player, OTPLAYER, target);
  } else if (self) {
    OpenPaperdoll(player, OTPLAYER, player);
  } else {
    StartAttack(player, OTPLAYER, target);
  }
}

void UseNpc(uint32_t player, uint32_t npc) {
  std::shared_ptr<tplayer> user = Data().PlayerAt(player);
  if (Data().NpcAt(npc)->Hidden() != 0 && !user->IsPrivileged()) return;
  if (user->War() == 0) {
    OpenPaperdoll(player, OTNPC, npc);
    rules::PrimitiveSetEvent(npc, codes::ETDOUBLECLICKED, 0, "", player);
  } else {
    StartAttack(player, OTNPC, npc);
    rules::PrimitiveSetEvent(npc, codes::ETATTACKED, OTPLAYER, "", player);
  }
}

void UseItem(uint32_t player, uint32_t item) {
  if (!rules::CanSee(player, OTITEM, item)) return;
  if (rules::PrimitiveCheckObjectDistance(OTPLAYER, player, OTITEM, item) > kHandlingReach) {
    SendWhiteMessage(player, "Too far away!");
    return;
  }
  std::shared_ptr<titem> record = Data().ItemAt(item);
  if (record->ItemType() == codes::ITIDSPELLBOOK) CloseLastSpellbook(player);
  // A container opens only when its script opens it.
  script::TheScriptHost().StartScript(
      script::ScriptKind::kItem, record->ScriptName(),
      {std::to_string(item), std::to_string(codes::ETDOUBLECLICKED), "", "", std::to_string(player)});
}

void Use(uint32_t player, uint32_t target_id) {
  const uint8_t type = rules::CheckObjectType(target_id);
  const uint32_t index = rules::PrimitiveGetObject(type, target_id);
  if (index == 0) return;
  switch (type) {
    case OTPLAYER:
      UsePlayer(player, index);
      break;
    case OTNPC:
      UseNpc(player, index);
      break;
    case OTITEM:
      UseItem(player, index);
      break;
    default:
      break;
  }
}

// The clicks' object: its type and index, type OTNONE for an unknown ID.
struct Clicked {
  uint8_t type = OTNONE;
  uint32_t index = 0;
};

Clicked Lookup(uint32_t id) {
  const uint8_t type = rules::CheckObjectType(id);
  const uint32_t index = rules::PrimitiveGetObject(type, id);
  return index == 0 ? Clicked{} : Clicked{type, index};
}

bool IsCharacter(uint8_t type) { return type == OTPLAYER || type == OTNPC; }

void StartClickScript(std::string_view name, uint32_t player, Clicked clicked) {
  StartMisc(name, {std::to_string(player), std::to_string(clicked.type), std::to_string(clicked.index), "", ""});
}

}  // namespace

void HandleAttack(tclient& client, std::span<const uint8_t> packet) {
  const uint32_t player = client.PlayerIndex();
  std::shared_ptr<tplayer> record = Data().PlayerAt(player);
  record->SetWar(1);
  if (record->Dead() != 0) {
    SendWhiteMessage(player, "You are dead and cannot do that!");
    return;
  }
  Use(player, DWordAt(packet, kTargetAt) & kTargetIdMask);
}

void HandleDoubleClick(tclient& client, std::span<const uint8_t> packet) {
  const uint32_t player = client.PlayerIndex();
  const uint32_t target_id = DWordAt(packet, kTargetAt) & kTargetIdMask;
  std::shared_ptr<tplayer> record = Data().PlayerAt(player);
  if (target_id != record->ID()) record->SetWar(0);
  Use(player, target_id);
}

void HandleSingleClick(tclient& client, std::span<const uint8_t> packet) {
  const uint32_t player = client.PlayerIndex();
  // Items come with the item bit, as in every other request.
  const uint32_t id = DWordAt(packet, kTargetAt) & kTargetIdMask;
  const Clicked clicked = Lookup(id);
  std::shared_ptr<tplayer> record = Data().PlayerAt(player);
  const bool visible_character = IsCharacter(clicked.type) && !rules::CharacterHidden(clicked.type, clicked.index);
  if (id != record->ID() && !visible_character && !record->IsPrivileged()) return;
  StartClickScript("onsclick", player, clicked);
}

void HandleAdClick(tclient& client, std::span<const uint8_t> packet) {
  const uint32_t player = client.PlayerIndex();
  const Clicked clicked = Lookup(DWordAt(packet, kAdClickedIdAt));
  if (!IsCharacter(clicked.type)) return;
  if (rules::CharacterHidden(clicked.type, clicked.index) && !Data().PlayerAt(player)->IsPrivileged()) return;
  StartClickScript("onadclick", player, clicked);
}

void HandleObjectQuery(tclient& client, std::span<const uint8_t> packet) {
  const uint32_t player = client.PlayerIndex();
  const uint32_t id = DWordAt(packet, kQueriedIdAt);
  switch (packet[kQueryKindAt]) {
    case kQueryStatus: {
      const Clicked queried = Lookup(id);
      // A character the player may not see has no status to show him.
      if (queried.type == OTNONE || !rules::CanSee(player, queried.type, queried.index)) return;
      if (rules::PrimitiveCheckObjectDistance(OTPLAYER, player, queried.type, queried.index) > rules::kViewRange) {
        return;
      }
      StatusToViewer(player, id);
      break;
    }
    case kQuerySkills:
      if (id == Data().PlayerAt(player)->ID()) SkillsToViewer(player, id);
      break;
    default:
      break;
  }
}

}  // namespace veyrune::protocol
