#pragma once

// The single fields of players, NPCs and items that scripts read and write.
//
// One rule for all: while the server is not active, or for an object type
// the field does not belong to, a getter returns 0, false or an empty text
// and a setter writes nothing. A value wider than the field keeps its low
// bits. A flag reads true only when it is exactly 1. Each setter then tells
// the clients what they must redraw: the character's status, a refresh of
// the object, a remove followed by a refresh, or nothing (the field shows
// at the next update of the object).

#include <cstdint>
#include <string>

namespace veyrune::rules {

// Skill numbers 0 (magic defense) to 9 (ranged weapons).
inline constexpr int32_t kSkillCount = 10;

// --- Players and NPCs, with the status sent on a change ----------------------
int32_t PrimitiveGetSex(uint32_t type, uint32_t index);
void PrimitiveSetSex(uint32_t type, uint32_t index, uint8_t sex);
std::string PrimitiveGetName(uint32_t type, uint32_t index);
void PrimitiveSetName(uint32_t type, uint32_t index, std::string name);
uint8_t PrimitiveGetStrength(uint32_t type, uint32_t index);
void PrimitiveSetStrength(uint32_t type, uint32_t index, uint8_t value);
uint8_t PrimitiveGetDexterity(uint32_t type, uint32_t index);
void PrimitiveSetDexterity(uint32_t type, uint32_t index, uint8_t value);
uint8_t PrimitiveGetIntelligence(uint32_t type, uint32_t index);
void PrimitiveSetIntelligence(uint32_t type, uint32_t index, uint8_t value);
uint32_t PrimitiveGetExperience(uint32_t type, uint32_t index);
void PrimitiveSetExperience(uint32_t type, uint32_t index, uint32_t value);
uint32_t PrimitiveGetLevel(uint32_t type, uint32_t index);
void PrimitiveSetLevel(uint32_t type, uint32_t index, uint8_t value);

// --- Players and NPCs, read only or silent ------------------------------------
// Skills outside 0-9 read 0 and take no write; nobody is told of a change.
uint8_t PrimitiveGetSkill(uint32_t type, uint32_t index, int32_t skill);
void PrimitiveSetSkill(uint32_t type, uint32_t index, int32_t skill, uint8_t value);
uint8_t PrimitiveGetHits(uint32_t type, uint32_t index);
uint8_t PrimitiveGetMana(uint32_t type, uint32_t index);
uint8_t PrimitiveGetFatigue(uint32_t type, uint32_t index);
bool PrimitiveIsCriminal(uint32_t type, uint32_t index);

// --- Any object ------------------------------------------------------------
// A refresh of the object for everyone in range, its own client included.
uint16_t PrimitiveGetGraphic(uint32_t type, uint32_t index);
void PrimitiveSetGraphic(uint32_t type, uint32_t index, uint16_t graphic);
// NPCs and items.
std::string PrimitiveGetScriptName(uint32_t type, uint32_t index);

// --- Players only ----------------------------------------------------------
bool PrimitiveIsAtWar(uint32_t player);
bool PrimitiveIsOnline(uint32_t player);
// The profile texts; nobody is told of a change.
std::string PrimitiveGetPlayerRealName(uint32_t player);
void PrimitiveSetPlayerRealName(uint32_t player, std::string text);
std::string PrimitiveGetPlayerHomepage(uint32_t player);
void PrimitiveSetPlayerHomepage(uint32_t player, std::string text);
std::string PrimitiveGetPlayerEMailAddress(uint32_t player);
void PrimitiveSetPlayerEMailAddress(uint32_t player, std::string text);
std::string PrimitiveGetPlayerPCInfo(uint32_t player);
void PrimitiveSetPlayerPCInfo(uint32_t player, std::string text);

// --- NPCs only -------------------------------------------------------------
uint32_t PrimitiveGetNPCType(uint32_t npc);

// --- Items only ------------------------------------------------------------
uint32_t PrimitiveGetItemType(uint32_t item);
// Colour and light change how the client draws the item: it is removed and
// drawn anew.
uint16_t PrimitiveGetColor(uint32_t item);
void PrimitiveSetColor(uint32_t item, uint16_t color);
uint8_t PrimitiveGetItemLighting(uint32_t item);
void PrimitiveSetItemLighting(uint32_t item, uint8_t lighting);
uint16_t PrimitiveGetWeight(uint32_t item);
void PrimitiveSetWeight(uint32_t item, uint16_t weight);
bool PrimitiveIsMoveable(uint32_t item);
void PrimitiveSetMoveable(uint32_t item);
void PrimitiveSetUnmoveable(uint32_t item);
// The weapon fields belong to weapons, the armour strength to armour: on
// any other item they read 0 and take no write, whatever the field holds.
bool PrimitiveIsWeapon(uint32_t item);
uint8_t PrimitiveGetWeaponSpeed(uint32_t weapon);
void PrimitiveSetWeaponSpeed(uint32_t weapon, uint8_t speed);
uint8_t PrimitiveGetWeaponDamage(uint32_t weapon);
void PrimitiveSetWeaponDamage(uint32_t weapon, uint8_t damage);
bool PrimitiveIsArmor(uint32_t item);
uint8_t PrimitiveGetArmorStrength(uint32_t armor);
void PrimitiveSetArmorStrength(uint32_t armor, uint8_t strength);

}  // namespace veyrune::rules
