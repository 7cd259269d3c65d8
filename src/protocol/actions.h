#pragma once

// What a player's client asks of the objects around him besides moving
// them: the pieces of the command-text packet (type 23), each given the
// acting player and the text after the kind byte.

#include <cstdint>
#include <string_view>

namespace veyrune::protocol {

// How far from the player an item may be for him to use it, and a held
// item from the player holding it.
inline constexpr uint32_t kHandlingReach = 3;

// The spellbook among the player's open containers that he opened last; 0
// when none is open (spells.cpp).
uint32_t LastOpenSpellbook(uint32_t player);

// '/': a special action on an item, handed to "onspecact" (special_action.cpp).
void SpecialAction(uint32_t player, std::string_view text);
// The apostrophe: spell words, cast from the last opened spellbook (spells.cpp).
void SpeakSpellWords(uint32_t player, std::string_view text);
// 'C': the spellbook in the player's backpack is used (spells.cpp).
void OpenSpellbook(uint32_t player);
// ' ': "list" and "read N" of the bulletin board (board.cpp).
void BoardCommand(uint32_t player, std::string_view text);

}  // namespace veyrune::protocol
