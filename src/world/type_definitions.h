#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "world/records.h"

namespace veyrune {

// One NPC type of types/npcs.ini: what a new NPC made from it starts with.
struct tnpctype {
  uint32_t id = 0;
  uint32_t experience = 0;
  std::string name;
  uint8_t sex = 0;
  uint8_t strength = 0, dexterity = 0, intelligence = 0, hits = 0, mana = 0, fatigue = 0;
  // Magic Defense, Battle Defense, Stealing, Hiding, First Aid, Detect Trap,
  // Peek, Magic, Melee, Ranged Weapons: the skill numbers 0 to 9.
  std::array<uint8_t, 10> skills{};
  uint8_t level = 0, privileged = 0, hidden = 0, war = 0, criminal = 0, facing = 0;
  uint16_t graphic = 0;
  std::string script_name;
  std::vector<uint32_t> equipped_item_types;
  std::vector<tcprop> cprops;

  bool operator==(const tnpctype&) const = default;
};

// One item type of types/items.ini.
struct titemtype {
  uint32_t id = 0;
  uint16_t weight = 0, graphic = 0, color = 0, gump = 0;
  uint16_t default_insert_x = 0, default_insert_y = 0;
  uint16_t amount = 0;
  std::string script_name;
  uint8_t container = 0, weapon = 0, weapon_speed = 0, weapon_damage = 0;
  uint8_t armor = 0, armor_strength = 0, invisible = 0, stackable = 0;
  uint8_t walkable = 0, moveable = 0, lighting = 0;
  std::vector<uint32_t> contained_item_types;
  std::vector<tcprop> cprops;

  bool operator==(const titemtype&) const = default;
};

// The NPC and item type lists. Entry 0 of each is all zeros and never a
// match; entry k + 1 comes from the k-th section of its file. The lists are
// rebuilt at each start and do not change while the server runs, so readers
// take no lock.
class TypeDefinitions {
 public:
  TypeDefinitions();

  // Loads types/npcs.ini and types/items.ini of a program directory, with
  // the console lines of a start: "done.", or "failed: <reason>." and false
  // when a file cannot be loaded; a missing file, or one without a
  // section, loads with a line of its own that the world has no types of
  // that kind.
  bool Load(const std::filesystem::path& home);
  void Clear();

  // The first entry from 1 upward with that type ID, or 0.
  uint32_t FindNpcType(uint32_t type_id) const;
  uint32_t FindItemType(uint32_t type_id) const;

  size_t NpcTypeCount() const { return npc_types_.size(); }
  size_t ItemTypeCount() const { return item_types_.size(); }
  // Entry 0 when the index is beyond the list.
  const tnpctype& NpcType(uint32_t index) const;
  const titemtype& ItemType(uint32_t index) const;

 private:
  std::vector<tnpctype> npc_types_;
  std::vector<titemtype> item_types_;
};

// The type definitions of the running server.
TypeDefinitions& TheTypeDefinitions();

}  // namespace veyrune
