// Spell words and the spellbook. Spoken words cast a spell from the book
// the player opened last, when that book is within reach and holds the
// spell's scroll; the "magic" skill script does the rest. The open-book
// request uses the first book found in the player's backpack.

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/actions.h"
#include "protocol/text.h"
#include "rules/containers.h"
#include "rules/equipment.h"
#include "rules/lookup.h"
#include "script/basic_functions.h"
#include "script/declarations.h"
#include "script/script_host.h"
#include "world/world.h"

namespace veyrune::protocol {

namespace {

tdatah& Data() { return TheWorld().data; }

// One spell: the scroll the book must hold, the words that must be spoken
// (the first ones of the line; words after them are not compared) and how
// many of the following words go to the script as its parameters 3 to 5.
struct Spell {
  uint32_t scroll_type;
  std::array<std::string_view, 3> words;  // empty ones are not compared
  uint8_t spell_id;
  size_t passed_words;
};

// In the order they are tried: "In Lor" is cast also from "In Lor Vas".
constexpr std::array<Spell, 7> kSpells{{
    {codes::ITIDSOLIGHTSOURCE, {"Quas", "In", "Lor"}, codes::SIDLIGHTSOURCE, 3},
    {codes::ITIDSODARKSOURCE, {"Quas", "An", "Lor"}, codes::SIDDARKSOURCE, 3},
    {codes::ITIDSOGREATLIGHT, {"In", "Vas", "Lor"}, codes::SIDGREATLIGHT, 0},
    {codes::ITIDSOLIGHT, {"In", "Lor", ""}, codes::SIDLIGHT, 0},
    {codes::ITIDSOHEALING, {"Mani", "", ""}, codes::SIDHEALING, 1},
    {codes::ITIDSOFIREBALL, {"Por", "Flam", ""}, codes::SIDFIREBALL, 1},
    {codes::ITIDSOCREATEFOOD, {"In", "Mani", "Ylem"}, codes::SIDCREATEFOOD, 0},
}};

// The words a spell's script gets come after the three spell words.
constexpr int64_t kFirstPassedWord = 4;

bool WordsMatch(const Spell& spell, std::string_view text) {
  for (size_t i = 0; i < spell.words.size(); ++i) {
    if (spell.words[i].empty()) continue;
    if (script::GetSubString(text, static_cast<int64_t>(i) + 1) != spell.words[i]) return false;
  }
  return true;
}

void Cast(const Spell& spell, uint32_t player, std::string_view text) {
  script::ScriptParameters parameters{std::to_string(spell.spell_id), std::to_string(player), "", "", ""};
  for (size_t i = 0; i < spell.passed_words; ++i) {
    parameters[2 + i] = std::string(script::GetSubString(text, kFirstPassedWord + static_cast<int64_t>(i)));
  }
  script::TheScriptHost().StartScript(script::ScriptKind::kSkill, "magic", std::move(parameters));
}


}  // namespace

uint32_t LastOpenSpellbook(uint32_t player) {
  std::shared_ptr<tplayer> record = Data().PlayerAt(player);
  std::vector<uint32_t> open;
  {
    BusyGuard guard(record, PlayerBusy::OpenContainersBusy);
    open = record->OpenContainers();
  }
  for (auto entry = open.rbegin(); entry != open.rend(); ++entry) {
    if (Data().ItemAt(*entry)->ItemType() == codes::ITIDSPELLBOOK) return *entry;
  }
  return 0;
}

void SpeakSpellWords(uint32_t player, std::string_view text) {
  const uint32_t book = LastOpenSpellbook(player);
  if (book == 0 || rules::PrimitiveCheckObjectDistance(OTITEM, book, OTPLAYER, player) > kHandlingReach) {
    SendWhiteMessage(player, "No spellbook handy!");
    return;
  }
  for (const Spell& spell : kSpells) {
    if (rules::PrimitiveFindItemInContainer(book, spell.scroll_type, true) != 0 && WordsMatch(spell, text)) {
      Cast(spell, player, text);
      return;
    }
  }
  SendWhiteMessage(player, "That spellbook doesn't contain that spell!");
}

void OpenSpellbook(uint32_t player) {
  const uint32_t backpack = rules::PrimitiveGetEquipmentByLayer(OTPLAYER, player, codes::LBACKPACK);
  const uint32_t book =
      backpack == 0 ? 0 : rules::PrimitiveFindItemInContainer(backpack, codes::ITIDSPELLBOOK, true);
  if (book == 0) {
    SendWhiteMessage(player, "No spellbook available!");
    return;
  }
  script::TheScriptHost().StartScript(script::ScriptKind::kItem, Data().ItemAt(book)->ScriptName(),
                                      {std::to_string(book), std::to_string(codes::ETDOUBLECLICKED), "0", "",
                                       std::to_string(player)});
}

}  // namespace veyrune::protocol
