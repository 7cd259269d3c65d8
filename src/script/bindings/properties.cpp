// The single fields of players, NPCs and items.

#include "rules/properties.h"

#include "script/bindings/binding.h"
#include "script/bindings/bindings.h"
#include "world/ids.h"

namespace veyrune::script::bindings {

using namespace rules;

namespace {

// Gives scripts read and write access to the single fields of players, NPCs and items. Each field
// function is bound under its Primitive name, with raw arguments, and under a short name that
// takes an object reference. The constants here hold the type tests that the short names share: a
// field that belongs to one kind names the matching constant, while a field shared by several
// kinds goes without a test and leaves the kind to the primitive.
const ForwardOptions kItem{.tests = {{"Item", OTITEM}}};
// Tests for the same type as kItem; only the label differs. Any item passes, so {7, OTITEM} gets
// through even when item 7 is armor: whether it really is a weapon is not settled by this test.
const ForwardOptions kWeapon{.tests = {{"Weapon", OTITEM}}};
// Again a plain item test under another label. IsArmor and IsWeapon themselves use kItem, since
// they are asked about items whose nature is still open.
const ForwardOptions kArmor{.tests = {{"Armor", OTITEM}}};
// Keeps the index of another kind from being read as a player's: player 3, NPC 3 and item 3 are
// different objects, and {3, OTITEM} must not reach the real name or e-mail address of player 3.
const ForwardOptions kPlayer{.tests = {{"Player", OTPLAYER}}};
// Serves GetNPCType alone; the other fields an NPC has are shared with players or items and are
// bound without a test.
const ForwardOptions kNpc{.tests = {{"NPC", OTNPC}}};

}  // namespace

// A new field needs both a Plain and a Forward entry, or scripts can reach it in one style only.
// Choose the options by the kinds that own the field: adding kPlayer to GetName, for example,
// would shut NPCs out, while dropping it from GetPlayerRealName would let references of other
// kinds through.
void BindProperties(ScriptHost& host) {
  // Some fields are only half covered here. Hits, mana and fatigue can be read through this list,
  // but their setters are bound by BindCombat, and IsCriminal reads a flag whose setters are bound
  // by BindHost. IsMoveable spells out its own options instead of using kItem because it needs a
  // fallback: a reference that is no item, such as {3, OTNPC}, answers 1. The other tested entries
  // set no fallback of their own. IsMoveable's test must stay in step with kItem by hand, as the
  // two are written separately.
  BindAll(host, {
      // Players and NPCs.
      Plain<&PrimitiveGetSex>("PrimitiveGetSex"),
      Plain<&PrimitiveSetSex>("PrimitiveSetSex"),
      Plain<&PrimitiveGetName>("PrimitiveGetName"),
      Plain<&PrimitiveSetName>("PrimitiveSetName"),
      Plain<&PrimitiveGetStrength>("PrimitiveGetStrength"),
      Plain<&PrimitiveSetStrength>("PrimitiveSetStrength"),
      Plain<&PrimitiveGetDexterity>("PrimitiveGetDexterity"),
      Plain<&PrimitiveSetDexterity>("PrimitiveSetDexterity"),
      Plain<&PrimitiveGetIntelligence>("PrimitiveGetIntelligence"),
      Plain<&PrimitiveSetIntelligence>("PrimitiveSetIntelligence"),
      Plain<&PrimitiveGetExperience>("PrimitiveGetExperience"),
      Plain<&PrimitiveSetExperience>("PrimitiveSetExperience"),
      Plain<&PrimitiveGetLevel>("PrimitiveGetLevel"),
      Plain<&PrimitiveSetLevel>("PrimitiveSetLevel"),
      Plain<&PrimitiveGetSkill>("PrimitiveGetSkill"),
      Plain<&PrimitiveSetSkill>("PrimitiveSetSkill"),
      Plain<&PrimitiveGetHits>("PrimitiveGetHits"),
      Plain<&PrimitiveGetMana>("PrimitiveGetMana"),
      Plain<&PrimitiveGetFatigue>("PrimitiveGetFatigue"),
      Plain<&PrimitiveIsCriminal>("PrimitiveIsCriminal"),
      Forward<&PrimitiveGetSex>("GetSex"),
      Forward<&PrimitiveSetSex>("SetSex"),
      Forward<&PrimitiveGetName>("GetName"),
      Forward<&PrimitiveSetName>("SetName"),
      Forward<&PrimitiveGetStrength>("GetStrength"),
      Forward<&PrimitiveSetStrength>("SetStrength"),
      Forward<&PrimitiveGetDexterity>("GetDexterity"),
      Forward<&PrimitiveSetDexterity>("SetDexterity"),
      Forward<&PrimitiveGetIntelligence>("GetIntelligence"),
      Forward<&PrimitiveSetIntelligence>("SetIntelligence"),
      Forward<&PrimitiveGetExperience>("GetExperience"),
      Forward<&PrimitiveSetExperience>("SetExperience"),
      Forward<&PrimitiveGetLevel>("GetLevel"),
      Forward<&PrimitiveSetLevel>("SetLevel"),
      Forward<&PrimitiveGetSkill>("GetSkill"),
      Forward<&PrimitiveSetSkill>("SetSkill"),
      Forward<&PrimitiveGetHits>("GetHits"),
      Forward<&PrimitiveGetMana>("GetMana"),
      Forward<&PrimitiveGetFatigue>("GetFatigue"),
      Forward<&PrimitiveIsCriminal>("IsCriminal"),

      // Any object; NPCs and items.
      Plain<&PrimitiveGetGraphic>("PrimitiveGetGraphic"),
      Plain<&PrimitiveSetGraphic>("PrimitiveSetGraphic"),
      Plain<&PrimitiveGetScriptName>("PrimitiveGetScriptName"),
      Forward<&PrimitiveGetGraphic>("GetGraphic"),
      Forward<&PrimitiveSetGraphic>("SetGraphic"),
      Forward<&PrimitiveGetScriptName>("GetScriptName"),

      // Players.
      Plain<&PrimitiveIsAtWar>("PrimitiveIsAtWar"),
      Plain<&PrimitiveIsOnline>("PrimitiveIsOnline"),
      Plain<&PrimitiveGetPlayerRealName>("PrimitiveGetPlayerRealName"),
      Plain<&PrimitiveSetPlayerRealName>("PrimitiveSetPlayerRealName"),
      Plain<&PrimitiveGetPlayerHomepage>("PrimitiveGetPlayerHomepage"),
      Plain<&PrimitiveSetPlayerHomepage>("PrimitiveSetPlayerHomepage"),
      Plain<&PrimitiveGetPlayerEMailAddress>("PrimitiveGetPlayerEMailAddress"),
      Plain<&PrimitiveSetPlayerEMailAddress>("PrimitiveSetPlayerEMailAddress"),
      Plain<&PrimitiveGetPlayerPCInfo>("PrimitiveGetPlayerPCInfo"),
      Plain<&PrimitiveSetPlayerPCInfo>("PrimitiveSetPlayerPCInfo"),
      Forward<&PrimitiveIsAtWar>("IsAtWar", kPlayer),
      Forward<&PrimitiveIsOnline>("IsOnline", kPlayer),
      Forward<&PrimitiveGetPlayerRealName>("GetPlayerRealName", kPlayer),
      Forward<&PrimitiveSetPlayerRealName>("SetPlayerRealName", kPlayer),
      Forward<&PrimitiveGetPlayerHomepage>("GetPlayerHomepage", kPlayer),
      Forward<&PrimitiveSetPlayerHomepage>("SetPlayerHomepage", kPlayer),
      Forward<&PrimitiveGetPlayerEMailAddress>("GetPlayerEMailAddress", kPlayer),
      Forward<&PrimitiveSetPlayerEMailAddress>("SetPlayerEMailAddress", kPlayer),
      Forward<&PrimitiveGetPlayerPCInfo>("GetPlayerPCInfo", kPlayer),
      Forward<&PrimitiveSetPlayerPCInfo>("SetPlayerPCInfo", kPlayer),

      // NPCs.
      Plain<&PrimitiveGetNPCType>("PrimitiveGetNPCType"),
      Forward<&PrimitiveGetNPCType>("GetNPCType", kNpc),

      // Items.
      Plain<&PrimitiveGetItemType>("PrimitiveGetItemType"),
      Plain<&PrimitiveGetColor>("PrimitiveGetColor"),
      Plain<&PrimitiveSetColor>("PrimitiveSetColor"),
      Plain<&PrimitiveGetItemLighting>("PrimitiveGetItemLighting"),
      Plain<&PrimitiveSetItemLighting>("PrimitiveSetItemLighting"),
      Plain<&PrimitiveGetWeight>("PrimitiveGetWeight"),
      Plain<&PrimitiveSetWeight>("PrimitiveSetWeight"),
      Plain<&PrimitiveIsMoveable>("PrimitiveIsMoveable"),
      Plain<&PrimitiveSetMoveable>("PrimitiveSetMoveable"),
      Plain<&PrimitiveSetUnmoveable>("PrimitiveSetUnmoveable"),
      Plain<&PrimitiveIsWeapon>("PrimitiveIsWeapon"),
      Plain<&PrimitiveGetWeaponSpeed>("PrimitiveGetWeaponSpeed"),
      Plain<&PrimitiveSetWeaponSpeed>("PrimitiveSetWeaponSpeed"),
      Plain<&PrimitiveGetWeaponDamage>("PrimitiveGetWeaponDamage"),
      Plain<&PrimitiveSetWeaponDamage>("PrimitiveSetWeaponDamage"),
      Plain<&PrimitiveIsArmor>("PrimitiveIsArmor"),
      Plain<&PrimitiveGetArmorStrength>("PrimitiveGetArmorStrength"),
      Plain<&PrimitiveSetArmorStrength>("PrimitiveSetArmorStrength"),
      Forward<&PrimitiveGetItemType>("GetItemType", kItem),
      Forward<&PrimitiveGetColor>("GetColor", kItem),
      Forward<&PrimitiveSetColor>("SetColor", kItem),
      Forward<&PrimitiveGetItemLighting>("GetItemLighting", kItem),
      Forward<&PrimitiveSetItemLighting>("SetItemLighting", kItem),
      Forward<&PrimitiveGetWeight>("GetWeight", kItem),
      Forward<&PrimitiveSetWeight>("SetWeight", kItem),
      Forward<&PrimitiveIsMoveable>("IsMoveable", {.tests = {{"Item", OTITEM}}, .fallback = Fallback::Int(1)}),
      Forward<&PrimitiveSetMoveable>("SetMoveable", kItem),
      Forward<&PrimitiveSetUnmoveable>("SetUnmoveable", kItem),
      Forward<&PrimitiveIsWeapon>("IsWeapon", kItem),
      Forward<&PrimitiveGetWeaponSpeed>("GetWeaponSpeed", kWeapon),
      Forward<&PrimitiveSetWeaponSpeed>("SetWeaponSpeed", kWeapon),
      Forward<&PrimitiveGetWeaponDamage>("GetWeaponDamage", kWeapon),
      Forward<&PrimitiveSetWeaponDamage>("SetWeaponDamage", kWeapon),
      Forward<&PrimitiveIsArmor>("IsArmor", kItem),
      Forward<&PrimitiveGetArmorStrength>("GetArmorStrength", kArmor),
      Forward<&PrimitiveSetArmorStrength>("SetArmorStrength", kArmor),
  });
}

}  // namespace veyrune::script::bindings
