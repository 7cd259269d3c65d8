#include "rules/creation.h"

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "protocol/connection.h"
#include "protocol/view.h"
#include "rules/containers.h"
#include "rules/drag.h"
#include "rules/equipment.h"
#include "rules/item_places.h"
#include "rules/lookup.h"
#include "script/script_host.h"
#include "world/places.h"
#include "world/type_definitions.h"
#include "world/world.h"

namespace veyrune::rules {

namespace {

tdatah& Data() { return TheWorld().data; }

// Where a new item goes. Nested items (contents of a new container, the
// equipment of a new NPC) never lie on the ground, not even for a moment:
// they are born inside their holder, so no client near 0, 0 is ever shown
// an item that is not there.
struct Placement {
  uint16_t x = 0;
  uint16_t y = 0;
  int8_t z = 0;
  uint32_t contained = 0;  // the container's ID
  uint32_t equipped = 0;   // the wearer's ID
  bool OnGround() const { return contained == 0 && equipped == 0; }
};

// --- Creation ----------------------------------------------------------------

std::shared_ptr<titem> ItemFromType(const titemtype& type, uint32_t type_id, const Placement& at) {
  auto item = std::make_shared<titem>();
  item->SetItemType(type_id);
  item->SetX(at.x);
  item->SetY(at.y);
  item->SetZ(at.z);
  item->SetContained(at.contained);
  item->SetEquipped(at.equipped);
  item->SetAmount(type.amount);
  item->SetLighting(type.lighting);
  item->SetWeight(type.weight);
  item->SetGraphic(type.graphic);
  item->SetGump(type.gump);
  item->SetDefaultInsertPositionX(type.default_insert_x);
  item->SetDefaultInsertPositionY(type.default_insert_y);
  item->SetColor(type.color);
  item->SetScriptName(type.script_name);
  item->SetContainer(type.container);
  item->SetWeapon(type.weapon);
  item->SetWeaponSpeed(type.weapon_speed);
  item->SetWeaponDamage(type.weapon_damage);
  item->SetArmor(type.armor);
  item->SetArmorStrength(type.armor_strength);
  item->SetInvisible(type.invisible);
  item->SetStackable(type.stackable);
  item->SetMoveable(type.moveable);
  item->SetWalkable(type.walkable);
  item->SetCProps(type.cprops);
  return item;
}

std::shared_ptr<tnpc> NpcFromType(const tnpctype& type, uint32_t type_id, uint16_t x, uint16_t y, int8_t z) {
  auto npc = std::make_shared<tnpc>();
  npc->SetNpcType(type_id);
  npc->SetX(x);
  npc->SetY(y);
  npc->SetZ(z);
  npc->SetName(type.name);
  npc->SetSex(type.sex);
  npc->SetStrength(type.strength);
  npc->SetDexterity(type.dexterity);
  npc->SetIntelligence(type.intelligence);
  npc->SetHits(type.hits);
  npc->SetMana(type.mana);
  npc->SetFatigue(type.fatigue);
  npc->SetMagicDefense(type.skills[0]);
  npc->SetBattleDefense(type.skills[1]);
  npc->SetStealing(type.skills[2]);
  npc->SetHiding(type.skills[3]);
  npc->SetFirstAid(type.skills[4]);
  npc->SetDetectTrap(type.skills[5]);
  npc->SetPeek(type.skills[6]);
  npc->SetMagic(type.skills[7]);
  npc->SetMelee(type.skills[8]);
  npc->SetRangedWeapons(type.skills[9]);
  npc->SetLevel(type.level);
  npc->SetPrivileged(type.privileged);
  npc->SetHidden(type.hidden);
  npc->SetWar(type.war);
  npc->SetFacing(type.facing);
  npc->SetCriminal(type.criminal);
  npc->SetGraphic(type.graphic);
  npc->SetExperience(type.experience);
  npc->SetScriptName(type.script_name);
  npc->SetCProps(type.cprops);
  return npc;
}

// A new item of the type and, depth first, everything its type lists as
// contents; 0 when the type is unknown or no ID is left. `making` holds the
// item types being made further up this creation: a type that (through
// others) lists itself as contents would otherwise fill the world until the
// IDs ran out, so it counts as unknown at the point where it repeats.
uint32_t CreateItem(uint32_t type_id, const Placement& at, std::vector<uint32_t>& making) {
  const TypeDefinitions& types = TheTypeDefinitions();
  const uint32_t definition = types.FindItemType(type_id);
  if (definition == 0 || std::find(making.begin(), making.end(), type_id) != making.end()) return 0;
  const titemtype& type = types.ItemType(definition);

  Added<titem> added = Data().AddItem(ItemFromType(type, type_id, at));
  if (!added) return 0;
  const uint32_t id = added.record->ID();

  making.push_back(type_id);
  for (uint32_t content_type : type.contained_item_types) {
    const uint32_t content = CreateItem(content_type, Placement{.contained = id}, making);
    if (content == 0) break;  // the contents end where a creation failed
    added.record->AppendContainedItems(Data().ItemAt(content)->ID());
  }
  making.pop_back();

  if (at.OnGround()) PutItemOnGround(added.index, at.x, at.y, at.z);
  return added.index;
}

uint32_t CreateNpc(uint32_t type_id, uint16_t x, uint16_t y, int8_t z) {
  const TypeDefinitions& types = TheTypeDefinitions();
  const uint32_t definition = types.FindNpcType(type_id);
  if (definition == 0) return 0;
  const tnpctype& type = types.NpcType(definition);

  Added<tnpc> added = Data().AddNpc(NpcFromType(type, type_id, x, y, z));
  if (!added) return 0;
  const uint32_t id = added.record->ID();
  // Entered where it was made, unless a script has moved it already (its
  // index is known from the moment it is added): that move placed it.
  MoveInGrid(TheWorld().grids.npcs, added.index, *added.record, {x, y, z}, GridPosition{x, y, z});

  std::vector<uint32_t> making;
  for (uint32_t worn_type : type.equipped_item_types) {
    const uint32_t worn = CreateItem(worn_type, Placement{.equipped = id}, making);
    if (worn == 0) break;
    added.record->AppendEquippedItems(Data().ItemAt(worn)->ID());
  }

  for (uint32_t viewer : OnlinePlayersInView(x, y)) {
    if (!CanSee(viewer, OTNPC, added.index)) continue;
    protocol::DrawObject(OTNPC, viewer, added.index);
    protocol::EquipmentToViewer(OTNPC, viewer, added.index);
  }
  script::TheScriptHost().StartScript(script::ScriptKind::kNpc, added.record->ScriptName(),
                                      {std::to_string(added.index), "", "", "", ""});
  return added.index;
}

// --- Deletion ------------------------------------------------------------------

// One item, its contents already gone.
void DeleteItem(uint32_t item) {
  if (!PrimitiveObjectExists(OTITEM, item)) return;
  // The player holding it on his cursor gets it taken away first.
  CancelDrag(item);
  // Taken without waiting: whatever holds the mark will find the item gone.
  Data().ItemAt(item)->SetBeingDragged(1);
  // Out of its container or off its wearer straight away, those who saw it
  // there told, and never through the ground at 0, 0, which would show it
  // there to anybody near that point. Its events are those of taking it out
  // or off: scripts that keep account of what a container holds or a
  // character wears hear of it going, also when it goes for good. They are
  // started while the item still has its script name.
  ItemScripts scripts;
  TakeItemFromItsPlace(item, scripts);
  scripts.Start();
  Data().RemoveItem(item);
}

// The item and everything inside it, innermost first. Walked with a stack of
// our own: nesting is as deep as scripts make it, and a container that
// (against the rules) holds itself further down is visited only once.
void DeleteItemTree(uint32_t root) {
  std::vector<uint32_t> order;
  std::vector<std::pair<uint32_t, bool>> pending{{root, false}};
  std::unordered_set<uint32_t> seen{root};
  while (!pending.empty()) {
    const auto [item, expanded] = pending.back();
    if (expanded) {
      order.push_back(item);
      pending.pop_back();
      continue;
    }
    pending.back().second = true;
    const TPrimitiveObjectArray contents = PrimitiveListItemsInContainer(item);
    // Pushed last to first, so that the first content is deleted first.
    for (auto content = contents.rbegin(); content != contents.rend(); ++content) {
      if (*content != 0 && seen.insert(*content).second) pending.emplace_back(*content, false);
    }
  }
  for (uint32_t item : order) DeleteItem(item);
}

// A player or NPC: what it wears first, then itself for everyone who saw it.
template <class Record>
void DeleteCharacter(uint8_t type, uint32_t index, const std::shared_ptr<Record>& record) {
  for (uint32_t worn : PrimitiveListEquippedItems(type, index)) {
    if (worn != 0) DeleteItemTree(worn);
  }
  for (uint32_t viewer : OnlinePlayersInView(record->X(), record->Y())) {
    if (CanSee(viewer, type, index)) protocol::RemoveObject(type, viewer, index);
  }
}

void DeletePlayer(uint32_t player) {
  std::shared_ptr<tplayer> record = Data().PlayerAt(player);
  // Closing makes the session log him out on its own thread.
  if (std::shared_ptr<tclient> connection = record->Connection()) connection->Close();
  // An item on his cursor would stay marked as dragged for ever: the
  // logout finds no player left to free it.
  if (record->Dragging() != 0) {
    const uint32_t dragged = record->DraggedItem();
    if (Data().ItemAt(dragged)->DraggedBy() == player) CancelDrag(dragged);
  }
  DeleteCharacter(OTPLAYER, player, record);
  Data().RemovePlayer(player);
}

void DeleteNpc(uint32_t npc) {
  // The NPC's script run goes on; it finds the NPC gone.
  DeleteCharacter(OTNPC, npc, Data().NpcAt(npc));
  Data().RemoveNpc(npc);
}

}  // namespace

uint32_t PrimitiveCreateObject(uint32_t type, uint32_t type_id, uint16_t x, uint16_t y, int8_t z) {
  if (!IsServerActive()) return 0;
  switch (type) {
    case OTITEM: {
      std::vector<uint32_t> making;
      return CreateItem(type_id, Placement{.x = x, .y = y, .z = z}, making);
    }
    case OTNPC:
      return CreateNpc(type_id, x, y, z);
    default:
      return 0;
  }
}

void PrimitiveDeleteObject(uint32_t type, uint32_t index) {
  if (!IsServerActive() || !PrimitiveObjectExists(type, index)) return;
  switch (type) {
    case OTITEM:
      DeleteItemTree(index);
      break;
    case OTPLAYER:
      DeletePlayer(index);
      break;
    case OTNPC:
      DeleteNpc(index);
      break;
    default:
      break;
  }
}

uint32_t SplitStack(uint32_t source, uint16_t amount, uint16_t x, uint16_t y, int8_t z) {
  if (!IsServerActive()) return 0;
  std::shared_ptr<titem> record = Data().ItemAt(source);
  // Taken before an ID is: a source deleted meanwhile costs none.
  std::shared_ptr<titem> copy = CopyItem(*record);
  if (!copy || amount > copy->Amount()) return 0;
  // The new stack starts free wherever the source was: a stackable
  // container's contents stay with the source, whose items name it alone.
  copy->SetContained(0);
  copy->SetEquipped(0);
  copy->SetDraggedBy(0);
  copy->SetContainedItems({});
  copy->SetAmount(amount);
  copy->SetX(x);
  copy->SetY(y);
  copy->SetZ(z);
  Added<titem> added = Data().AddItem(std::move(copy));
  if (!added) return 0;
  record->SetAmount(record->Amount() - amount);
  return added.index;
}

}  // namespace veyrune::rules
