#pragma once

// The keys the world state files share between the loader and the writer,
// as lists of (key, record field) so that the two can never disagree on a
// name or an order.

// The attributes and skills of players and NPCs, in the order they are
// written; each field is a byte.
#define VEYRUNE_WORLD_STAT_KEYS(K)     \
  K("Strength", Strength)              \
  K("Dexterity", Dexterity)            \
  K("Intelligence", Intelligence)      \
  K("Hits", Hits)                      \
  K("Mana", Mana)                      \
  K("Fatigue", Fatigue)                \
  K("Magic Defense", MagicDefense)     \
  K("Battle Defense", BattleDefense)   \
  K("Stealing", Stealing)              \
  K("Hiding", Hiding)                  \
  K("First Aid", FirstAid)             \
  K("Detect Trap", DetectTrap)         \
  K("Peek", Peek)                      \
  K("Magic", Magic)                    \
  K("Melee", Melee)                    \
  K("Ranged Weapons", RangedWeapons)   \
  K("Level", Level)

// The profile texts of a player, after "Name" and "Password".
#define VEYRUNE_WORLD_PROFILE_KEYS(K) \
  K("Real Name", RealName)            \
  K("Homepage", Homepage)             \
  K("E-Mail Address", EmailAddress)   \
  K("PC Information", PcInformation)

// Item keys between "Z" and "Equipped": (key, field, default when read).
#define VEYRUNE_WORLD_ITEM_KEYS(K)                                 \
  K("Graphic", Graphic, 0)                                         \
  K("Default insert position X", DefaultInsertPositionX, 0)       \
  K("Default insert position Y", DefaultInsertPositionY, 0)       \
  K("Invisible", Invisible, 0)                                     \
  K("Stackable", Stackable, 0)                                     \
  K("Moveable", Moveable, 1)                                       \
  K("Walkable", Walkable, 9)                                       \
  K("Amount", Amount, 0)                                           \
  K("Lighting", Lighting, 0)                                       \
  K("Color", Color, 0)                                             \
  K("Weight", Weight, 0)                                           \
  K("Gump", Gump, 0)                                               \
  K("Weapon", Weapon, 0)                                           \
  K("Weapon speed", WeaponSpeed, 0)                                \
  K("Weapon damage", WeaponDamage, 0)                              \
  K("Armor", Armor, 0)                                             \
  K("Armor strength", ArmorStrength, 0)
