/*
 * Reads and writes single fields of player, NPC and item records, each found by a type code and an
 * index. A getter passes a small lambda to Get, a setter passes one to Set, directly or through
 * the item and player wrappers. Both hand it to Visit, which tests the server state and the type
 * before the lambda may touch a record. Set then lets Notify tell the clients, so the write comes
 * before the message. The record types listed in a call decide which objects have the field.
 */
#include "rules/properties.h"

#include <memory>
#include <utility>

#include "protocol/view.h"
#include "rules/lookup.h"
#include "world/world.h"

namespace veyrune::rules {

namespace {

// Ties each record class to its type code, so that Visit can compare a runtime type with a
// compile-time list. A class without a specialisation below gets 0 silently instead of failing to
// compile, so a new record class needs its own line here.
template <class Record>
constexpr uint32_t kTypeOf = 0;
template <>
constexpr uint32_t kTypeOf<tplayer> = OTPLAYER;
template <>
constexpr uint32_t kTypeOf<tnpc> = OTNPC;
template <>
constexpr uint32_t kTypeOf<titem> = OTITEM;

// The branches must be `if constexpr`: each table returns a different pointer type, and a plain
// `if` would have to compile all three returns for one Record. A class that matches none of them
// would leave the function without a return.
template <class Record>
std::shared_ptr<Record> RecordAt(uint32_t index) {
  const tdatah& data = TheWorld().data;
  if constexpr (std::is_same_v<Record, tplayer>) return data.PlayerAt(index);
  if constexpr (std::is_same_v<Record, tnpc>) return data.NpcAt(index);
  if constexpr (std::is_same_v<Record, titem>) return data.ItemAt(index);
}

// Calls `action` on the record when the type is one of `Records` and the
// server is active; whether it did. A deleted record ignores the writes and
// reads zeros, so no existence test is needed.
template <class... Records, class Action>
bool Visit(uint32_t type, uint32_t index, Action&& action) {
  if (!IsServerActive()) return false;
  // The fold stops at the first class whose code matches, and the comma turns the action's result
  // into true. With tplayer and tnpc listed, OTNPC fails the first comparison, runs the action on
  // the NPC and gives true; OTITEM fails both and gives false. The shared_ptr from RecordAt lives
  // until the whole expression ends, so the reference stays valid throughout the action.
  return ((type == kTypeOf<Records> && (action(*RecordAt<Records>(index)), true)) || ...);
}

template <class T, class... Records, class Read>
T Get(uint32_t type, uint32_t index, Read read) {
  // Value-initialised, because Visit may never run the lambda: this is where the 0, false or empty
  // text comes from. A caller cannot tell that result from a field that really holds such a value.
  T value{};
  Visit<Records...>(type, index, [&](auto& record) { value = static_cast<T>(read(record)); });
  return value;
}

// What the clients in range are sent after a change.
enum class Notice : uint8_t { kNone, kStatus, kRefresh, kRemoveRefresh };

void Notify(uint32_t type, uint32_t index, Notice notice) {
  // The type is narrowed only here, after Visit has compared all 32 bits. A type of 256 + OTITEM
  // is therefore refused there and does not wrap round to an item.
  const auto object_type = static_cast<uint8_t>(type);
  switch (notice) {
    case Notice::kNone:
      return;
    case Notice::kStatus:
      protocol::StatusInRange(object_type, index);
      return;
    // The remove must go out before the refresh it falls into; the other way round, the object
    // would end up removed for the clients.
    case Notice::kRemoveRefresh:
      protocol::RemoveObjectInRange(object_type, index);
      [[fallthrough]];
    case Notice::kRefresh:
      protocol::RefreshObjectInRange(object_type, index, true);
      return;
  }
}

template <class... Records, class Write>
void Set(uint32_t type, uint32_t index, Notice notice, Write write) {
  // True from Visit means that the type matched, not that a value changed: setting the same
  // graphic twice notifies twice. When Visit refuses, nothing is sent either.
  if (Visit<Records...>(type, index, write)) Notify(type, index, notice);
}

// Items carry their own type: the item-only operations take the index alone.
template <class T, class Read>
T GetItem(uint32_t item, Read read) {
  return Get<T, titem>(OTITEM, item, read);
}
template <class Write>
void SetItem(uint32_t item, Notice notice, Write write) {
  Set<titem>(OTITEM, item, notice, write);
}

template <class T, class Read>
T GetPlayer(uint32_t player, Read read) {
  return Get<T, tplayer>(OTPLAYER, player, read);
}
// Fixed to Notice::kNone. A player field whose change clients must see has to call Set with its
// own notice, as PrimitiveSetName does.
template <class Write>
void SetPlayer(uint32_t player, Write write) {
  Set<tplayer>(OTPLAYER, player, Notice::kNone, write);
}

// The skills in the order of their numbers.
#define VEYRUNE_SKILLS(X) \
  X(0, MagicDefense)      \
  X(1, BattleDefense)     \
  X(2, Stealing)          \
  X(3, Hiding)            \
  X(4, FirstAid)          \
  X(5, DetectTrap)        \
  X(6, Peek)              \
  X(7, Magic)             \
  X(8, Melee)             \
  X(9, RangedWeapons)

// The cases are generated from VEYRUNE_SKILLS, the same list SetSkillOf uses, so reading and
// writing cannot disagree on a number: 3 returns character.Hiding(). A new row needs a getter and
// a setter of that name on both tplayer and tnpc, and kSkillCount in the header has to be raised
// by hand.
template <class Character>
uint8_t SkillOf(const Character& character, int32_t skill) {
  switch (skill) {
#define VEYRUNE_READ_SKILL(number, Name) \
  case number:                           \
    return character.Name();
    VEYRUNE_SKILLS(VEYRUNE_READ_SKILL)
#undef VEYRUNE_READ_SKILL
    default:
      return 0;
  }
}

template <class Character>
void SetSkillOf(Character& character, int32_t skill, uint8_t value) {
  switch (skill) {
// The setter's name is pasted together from the row, so 8 calls character.SetMelee(value).
#define VEYRUNE_WRITE_SKILL(number, Name) \
  case number:                            \
    character.Set##Name(value);           \
    return;
    VEYRUNE_SKILLS(VEYRUNE_WRITE_SKILL)
#undef VEYRUNE_WRITE_SKILL
    default:
      // Negative numbers land here as well as those above 9, and the record is left untouched.
      return;
  }
}
#undef VEYRUNE_SKILLS

// Compares with 1 instead of testing for non-zero, so a stored 2 reads false. The weapon and
// armour accessors use the same test as their gate.
bool IsSet(uint8_t flag) { return flag == 1; }

}  // namespace

// --- Players and NPCs ----------------------------------------------------------

int32_t PrimitiveGetSex(uint32_t type, uint32_t index) {
  // The lambda takes `auto&` because Visit instantiates it once for each listed record class; both
  // must offer the accessor.
  return Get<int32_t, tplayer, tnpc>(type, index, [](auto& c) { return c.Sex(); });
}
void PrimitiveSetSex(uint32_t type, uint32_t index, uint8_t sex) {
  Set<tplayer, tnpc>(type, index, Notice::kStatus, [&](auto& c) { c.SetSex(sex); });
}

std::string PrimitiveGetName(uint32_t type, uint32_t index) {
  return Get<std::string, tplayer, tnpc>(type, index, [](auto& c) { return c.Name(); });
}
void PrimitiveSetName(uint32_t type, uint32_t index, std::string name) {
  // Moving out of `name` inside the lambda is sound because at most one record class matches, so
  // the lambda runs at most once.
  Set<tplayer, tnpc>(type, index, Notice::kStatus, [&](auto& c) { c.SetName(std::move(name)); });
}

uint8_t PrimitiveGetStrength(uint32_t type, uint32_t index) {
  return Get<uint8_t, tplayer, tnpc>(type, index, [](auto& c) { return c.Strength(); });
}
void PrimitiveSetStrength(uint32_t type, uint32_t index, uint8_t value) {
  Set<tplayer, tnpc>(type, index, Notice::kStatus, [&](auto& c) { c.SetStrength(value); });
}

uint8_t PrimitiveGetDexterity(uint32_t type, uint32_t index) {
  return Get<uint8_t, tplayer, tnpc>(type, index, [](auto& c) { return c.Dexterity(); });
}
void PrimitiveSetDexterity(uint32_t type, uint32_t index, uint8_t value) {
  Set<tplayer, tnpc>(type, index, Notice::kStatus, [&](auto& c) { c.SetDexterity(value); });
}

uint8_t PrimitiveGetIntelligence(uint32_t type, uint32_t index) {
  return Get<uint8_t, tplayer, tnpc>(type, index, [](auto& c) { return c.Intelligence(); });
}
void PrimitiveSetIntelligence(uint32_t type, uint32_t index, uint8_t value) {
  Set<tplayer, tnpc>(type, index, Notice::kStatus, [&](auto& c) { c.SetIntelligence(value); });
}

uint32_t PrimitiveGetExperience(uint32_t type, uint32_t index) {
  return Get<uint32_t, tplayer, tnpc>(type, index, [](auto& c) { return c.Experience(); });
}
void PrimitiveSetExperience(uint32_t type, uint32_t index, uint32_t value) {
  Set<tplayer, tnpc>(type, index, Notice::kStatus, [&](auto& c) { c.SetExperience(value); });
}

uint32_t PrimitiveGetLevel(uint32_t type, uint32_t index) {
  return Get<uint32_t, tplayer, tnpc>(type, index, [](auto& c) { return c.Level(); });
}
// The parameter is narrower than the getter's result: a caller's 300 has already become 44 (300 -
// 256) before this body runs.
void PrimitiveSetLevel(uint32_t type, uint32_t index, uint8_t value) {
  Set<tplayer, tnpc>(type, index, Notice::kStatus, [&](auto& c) { c.SetLevel(value); });
}

uint8_t PrimitiveGetSkill(uint32_t type, uint32_t index, int32_t skill) {
  return Get<uint8_t, tplayer, tnpc>(type, index, [&](auto& c) { return SkillOf(c, skill); });
}
void PrimitiveSetSkill(uint32_t type, uint32_t index, int32_t skill, uint8_t value) {
  Set<tplayer, tnpc>(type, index, Notice::kNone, [&](auto& c) { SetSkillOf(c, skill, value); });
}

uint8_t PrimitiveGetHits(uint32_t type, uint32_t index) {
  return Get<uint8_t, tplayer, tnpc>(type, index, [](auto& c) { return c.Hits(); });
}
uint8_t PrimitiveGetMana(uint32_t type, uint32_t index) {
  return Get<uint8_t, tplayer, tnpc>(type, index, [](auto& c) { return c.Mana(); });
}
uint8_t PrimitiveGetFatigue(uint32_t type, uint32_t index) {
  return Get<uint8_t, tplayer, tnpc>(type, index, [](auto& c) { return c.Fatigue(); });
}
bool PrimitiveIsCriminal(uint32_t type, uint32_t index) {
  return Get<bool, tplayer, tnpc>(type, index, [](auto& c) { return IsSet(c.Criminal()); });
}

// --- Any object ------------------------------------------------------------------

uint16_t PrimitiveGetGraphic(uint32_t type, uint32_t index) {
  return Get<uint16_t, tplayer, tnpc, titem>(type, index, [](auto& o) { return o.Graphic(); });
}
void PrimitiveSetGraphic(uint32_t type, uint32_t index, uint16_t graphic) {
  // PrimitiveOpenOrCloseDoor comes through here only for a door that stays in place. A door that
  // moves has its graphic set directly on the record, so that one refresh covers both changes.
  Set<tplayer, tnpc, titem>(type, index, Notice::kRefresh, [&](auto& o) { o.SetGraphic(graphic); });
}

std::string PrimitiveGetScriptName(uint32_t type, uint32_t index) {
  // tplayer is not listed, so asking for a player's script name gives an empty text.
  return Get<std::string, tnpc, titem>(type, index, [](auto& o) { return o.ScriptName(); });
}

// --- Players -----------------------------------------------------------------------

bool PrimitiveIsAtWar(uint32_t player) {
  return GetPlayer<bool>(player, [](auto& p) { return IsSet(p.War()); });
}
bool PrimitiveIsOnline(uint32_t player) {
  return GetPlayer<bool>(player, [](auto& p) { return IsSet(p.Online()); });
}

std::string PrimitiveGetPlayerRealName(uint32_t player) {
  return GetPlayer<std::string>(player, [](auto& p) { return p.RealName(); });
}
void PrimitiveSetPlayerRealName(uint32_t player, std::string text) {
  SetPlayer(player, [&](auto& p) { p.SetRealName(std::move(text)); });
}
std::string PrimitiveGetPlayerHomepage(uint32_t player) {
  return GetPlayer<std::string>(player, [](auto& p) { return p.Homepage(); });
}
void PrimitiveSetPlayerHomepage(uint32_t player, std::string text) {
  SetPlayer(player, [&](auto& p) { p.SetHomepage(std::move(text)); });
}
std::string PrimitiveGetPlayerEMailAddress(uint32_t player) {
  return GetPlayer<std::string>(player, [](auto& p) { return p.EmailAddress(); });
}
void PrimitiveSetPlayerEMailAddress(uint32_t player, std::string text) {
  SetPlayer(player, [&](auto& p) { p.SetEmailAddress(std::move(text)); });
}
std::string PrimitiveGetPlayerPCInfo(uint32_t player) {
  return GetPlayer<std::string>(player, [](auto& p) { return p.PcInformation(); });
}
void PrimitiveSetPlayerPCInfo(uint32_t player, std::string text) {
  SetPlayer(player, [&](auto& p) { p.SetPcInformation(std::move(text)); });
}

// --- NPCs ----------------------------------------------------------------------------

uint32_t PrimitiveGetNPCType(uint32_t npc) {
  // The type is fixed to the one listed class, so only the server test in Visit can refuse the
  // read.
  return Get<uint32_t, tnpc>(OTNPC, npc, [](auto& n) { return n.NpcType(); });
}

// --- Items ---------------------------------------------------------------------------

uint32_t PrimitiveGetItemType(uint32_t item) {
  return GetItem<uint32_t>(item, [](auto& i) { return i.ItemType(); });
}

uint16_t PrimitiveGetColor(uint32_t item) {
  return GetItem<uint16_t>(item, [](auto& i) { return i.Color(); });
}
void PrimitiveSetColor(uint32_t item, uint16_t color) {
  SetItem(item, Notice::kRemoveRefresh, [&](auto& i) { i.SetColor(color); });
}

uint8_t PrimitiveGetItemLighting(uint32_t item) {
  return GetItem<uint8_t>(item, [](auto& i) { return i.Lighting(); });
}
void PrimitiveSetItemLighting(uint32_t item, uint8_t lighting) {
  SetItem(item, Notice::kRemoveRefresh, [&](auto& i) { i.SetLighting(lighting); });
}

uint16_t PrimitiveGetWeight(uint32_t item) {
  return GetItem<uint16_t>(item, [](auto& i) { return i.Weight(); });
}
void PrimitiveSetWeight(uint32_t item, uint16_t weight) {
  SetItem(item, Notice::kNone, [&](auto& i) { i.SetWeight(weight); });
}

bool PrimitiveIsMoveable(uint32_t item) {
  return GetItem<bool>(item, [](auto& i) { return IsSet(i.Moveable()); });
}
// Writes exactly 1, the one value that PrimitiveIsMoveable reads as true; PrimitiveSetUnmoveable
// writes 0.
void PrimitiveSetMoveable(uint32_t item) {
  SetItem(item, Notice::kNone, [](auto& i) { i.SetMoveable(1); });
}
void PrimitiveSetUnmoveable(uint32_t item) {
  SetItem(item, Notice::kNone, [](auto& i) { i.SetMoveable(0); });
}

bool PrimitiveIsWeapon(uint32_t item) {
  return GetItem<bool>(item, [](auto& i) { return IsSet(i.Weapon()); });
}
uint8_t PrimitiveGetWeaponSpeed(uint32_t weapon) {
  // The flag is tested on every read, so a speed stored in the record stays hidden while `Weapon`
  // is not 1 and shows again once it is. The conditional yields an int because of the literal 0,
  // and Get casts it back to uint8_t.
  return GetItem<uint8_t>(weapon, [](auto& i) { return IsSet(i.Weapon()) ? i.WeaponSpeed() : 0; });
}
void PrimitiveSetWeaponSpeed(uint32_t weapon, uint8_t speed) {
  SetItem(weapon, Notice::kNone, [&](auto& i) {
    // The test sits inside the lambda so that it looks at the same record the write goes to. On an
    // item that is no weapon the call ends without a write and without a sign to the caller.
    if (IsSet(i.Weapon())) i.SetWeaponSpeed(speed);
  });
}
uint8_t PrimitiveGetWeaponDamage(uint32_t weapon) {
  return GetItem<uint8_t>(weapon, [](auto& i) { return IsSet(i.Weapon()) ? i.WeaponDamage() : 0; });
}
void PrimitiveSetWeaponDamage(uint32_t weapon, uint8_t damage) {
  SetItem(weapon, Notice::kNone, [&](auto& i) {
    if (IsSet(i.Weapon())) i.SetWeaponDamage(damage);
  });
}

bool PrimitiveIsArmor(uint32_t item) {
  return GetItem<bool>(item, [](auto& i) { return IsSet(i.Armor()); });
}
uint8_t PrimitiveGetArmorStrength(uint32_t armor) {
  return GetItem<uint8_t>(armor, [](auto& i) { return IsSet(i.Armor()) ? i.ArmorStrength() : 0; });
}
void PrimitiveSetArmorStrength(uint32_t armor, uint8_t strength) {
  SetItem(armor, Notice::kNone, [&](auto& i) {
    // Gated by `Armor` alone, independently of `Weapon`: an item with both flags at 1 accepts the
    // weapon fields and the armour strength.
    if (IsSet(i.Armor())) i.SetArmorStrength(strength);
  });
}

}  // namespace veyrune::rules
