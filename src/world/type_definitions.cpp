#include "world/type_definitions.h"

#include <exception>
#include <filesystem>

#include "ini/ini.h"
#include "server/log.h"
#include "server/program_directory.h"
#include "server/steps.h"
#include "world/file_failure.h"
#include "world/ids.h"
#include "world/world_file_fields.h"

namespace veyrune {

namespace {

// The order matters: the position of a key is the index of its value in the skills array, so
// "Stealing" fills skills[2]. The array must not be longer than this list.
const char* const kSkillKeys[10] = {"Magic Defense", "Battle Defense", "Stealing", "Hiding", "First Aid",
                                    "Detect Trap",   "Peek",           "Magic",    "Melee",  "Ranged Weapons"};

tnpctype ReadNpcType(uint32_t id, const IniSection& s) {
  tnpctype t;
  t.id = id;
  t.name = s.ReadString("Name");
  t.script_name = s.ReadString("Script name");
  t.sex = ReadField<uint8_t>(s, "Sex");
  t.graphic = ReadField<uint16_t>(s, "Graphic");
  t.facing = ReadField<uint8_t>(s, "Facing");
  // Facings run from 0 to 7; a larger number, such as 9, becomes 0 instead of failing the load.
  if (t.facing > 7) t.facing = 0;
  t.criminal = ReadField<uint8_t>(s, "Criminal");
  t.privileged = ReadField<uint8_t>(s, "Privileged");
  t.hidden = ReadField<uint8_t>(s, "Hidden");
  t.war = ReadField<uint8_t>(s, "War");
  t.strength = ReadField<uint8_t>(s, "Strength");
  t.dexterity = ReadField<uint8_t>(s, "Dexterity");
  t.intelligence = ReadField<uint8_t>(s, "Intelligence");
  t.hits = ReadField<uint8_t>(s, "Hits");
  t.mana = ReadField<uint8_t>(s, "Mana");
  t.fatigue = ReadField<uint8_t>(s, "Fatigue");
  for (size_t i = 0; i < t.skills.size(); ++i) t.skills[i] = ReadField<uint8_t>(s, kSkillKeys[i]);
  t.level = ReadField<uint8_t>(s, "Level");
  t.experience = ReadField<uint32_t>(s, "Experience");
  t.equipped_item_types = ReadNumberList(s, "Equipped item type count", "Equipped item type ");
  t.cprops = ReadCProps(s);
  return t;
}

titemtype ReadItemType(uint32_t id, const IniSection& s) {
  titemtype t;
  t.id = id;
  t.script_name = s.ReadString("Script name");
  t.graphic = ReadField<uint16_t>(s, "Graphic");
  t.default_insert_x = ReadField<uint16_t>(s, "Default insert position X");
  t.default_insert_y = ReadField<uint16_t>(s, "Default insert position Y");
  t.invisible = ReadField<uint8_t>(s, "Invisible");
  t.stackable = ReadField<uint8_t>(s, "Stackable");
  // Moveable and Walkable pass a default of their own, unlike the other fields here.
  t.moveable = ReadField<uint8_t>(s, "Moveable", 1);
  t.walkable = ReadField<uint8_t>(s, "Walkable", 9);
  t.amount = ReadField<uint16_t>(s, "Amount");
  t.lighting = ReadField<uint8_t>(s, "Lighting");
  t.color = ReadField<uint16_t>(s, "Color");
  t.weight = ReadField<uint16_t>(s, "Weight");
  t.gump = ReadField<uint16_t>(s, "Gump");
  t.weapon = ReadField<uint8_t>(s, "Weapon");
  t.weapon_speed = ReadField<uint8_t>(s, "Weapon speed");
  t.weapon_damage = ReadField<uint8_t>(s, "Weapon damage");
  t.armor = ReadField<uint8_t>(s, "Armor");
  t.armor_strength = ReadField<uint8_t>(s, "Armor strength");
  t.container = ReadField<uint8_t>(s, "Container");
  t.contained_item_types = ReadNumberList(s, "Contained item type count", "Contained item type ");
  t.cprops = ReadCProps(s);
  return t;
}

// kFailed comes from an exception while reading, kCapacity from a type ID that is too large. Both
// stop the whole load.
enum class TypeLoad { kDone, kFailed, kCapacity };

// How one file went: its result, the reason of a failure, and what the
// operator may not have meant (a missing file, or one without a section).
struct TypeFileLoad {
  TypeLoad result = TypeLoad::kDone;
  std::string reason;
  bool missing = false;
  size_t sections = 0;
};

// Fills `list` from the sections of one file: entry k + 1 from the section
// that the k-th section's name leads to ("<prefix> <n>").
template <class Type, class Reader>
TypeFileLoad LoadTypeList(const std::filesystem::path& file, std::string_view prefix, std::vector<Type>& list,
                          Reader read) {
  TypeFileLoad load;
  try {
    std::error_code error;
    load.missing = !std::filesystem::exists(file, error) && !error;
    IniDocument document = IniDocument::Load(file);
    load.sections = document.SectionCount();
    std::vector<Type> loaded(1);
    loaded.resize(document.SectionCount() + 1);
    for (size_t k = 0; k < document.SectionCount(); ++k) {
      uint32_t id = SectionNumber(document.SectionName(k));
      auto section = document.OpenSection(std::string(prefix) + " " + std::to_string(id));
      if (!section) continue;
      if ((id & kMaxObjectId) != id) {
        load.result = TypeLoad::kCapacity;
        return load;
      }
      loaded[k + 1] = read(id, *section);
    }
    list = std::move(loaded);
  } catch (const std::exception& error) {
    // A malformed section name, a count that cannot be held or a file that
    // cannot be read: the start fails on it.
    load.result = TypeLoad::kFailed;
    load.reason = FileFailureReason(error);
  }
  return load;
}

// A linear search from entry 1, since index 0 means "not found". If two sections share an ID, the
// one earlier in the file wins.
template <class Type>
uint32_t FindType(const std::vector<Type>& list, uint32_t type_id) {
  for (size_t i = 1; i < list.size(); ++i) {
    if (list[i].id == type_id) return static_cast<uint32_t>(i);
  }
  return 0;
}

// Reports one file's result on the console; true when the load may go on.
// A file that is missing or holds no section loads (the world then has no
// types of its kind), with a line that says so: every object of that kind
// a script makes is then refused without a word.
bool Report(const TypeFileLoad& load, const std::string& file_text, std::string_view kind) {
  switch (load.result) {
    case TypeLoad::kDone:
      LogAppend(kLogPause, "done.");
      if (load.missing) {
        LogLine(kLogPause, file_text + " not found: the world has no " + std::string(kind) + " types.");
      } else if (load.sections == 0) {
        LogLine(kLogPause, file_text + " is empty: the world has no " + std::string(kind) + " types.");
      }
      return true;
    case TypeLoad::kFailed:
      LogAppend(kLogPause, FailedText(load.reason));
      return false;
    case TypeLoad::kCapacity:
      LogLine(kLogPause, "Maximum type ID capacity reached!");
      LogLine(kLogPause, "...failed.");
      return false;
  }
  return false;
}

}  // namespace

// Creates the blank entry 0 at once, because the accessors fall back on it even before anything is
// loaded.
TypeDefinitions::TypeDefinitions() { Clear(); }

void TypeDefinitions::Clear() {
  npc_types_.assign(1, tnpctype{});
  item_types_.assign(1, titemtype{});
}

bool TypeDefinitions::Load(const std::filesystem::path& home) {
  const std::string npcs = ProgramDirectoryText(home) + "types/npcs.ini";
  const std::string items = ProgramDirectoryText(home) + "types/items.ini";
  Clear();
  LogLine(kLogPause, "Loading " + npcs + "...");
  if (!Report(LoadTypeList(home / "types" / "npcs.ini", "NPC", npc_types_, ReadNpcType), npcs, "NPC")) {
    Clear();
    return false;
  }
  LogLine(kLogPause, "Loading " + items + "...");
  if (!Report(LoadTypeList(home / "types" / "items.ini", "Item", item_types_, ReadItemType), items, "item")) {
    Clear();
    return false;
  }
  return true;
}

uint32_t TypeDefinitions::FindNpcType(uint32_t type_id) const { return FindType(npc_types_, type_id); }
uint32_t TypeDefinitions::FindItemType(uint32_t type_id) const { return FindType(item_types_, type_id); }

// The reference points into the list, so it must not be kept across a later Load or Clear, which
// replace the entries.
const tnpctype& TypeDefinitions::NpcType(uint32_t index) const {
  return index < npc_types_.size() ? npc_types_[index] : npc_types_[0];
}

const titemtype& TypeDefinitions::ItemType(uint32_t index) const {
  return index < item_types_.size() ? item_types_[index] : item_types_[0];
}

TypeDefinitions& TheTypeDefinitions() {
  // Built on the first call; the language makes sure that only one thread constructs it. That
  // covers construction only, not a Load running beside lookups.
  static TypeDefinitions definitions;
  return definitions;
}

}  // namespace veyrune
