// The command-text packet (type 23): its kind byte picks a special action
// on an item, spell words, the open-spellbook request or a bulletin-board
// command; the text follows up to the closing NUL. Here are the packet's
// dispatch and the special action, which hands an item within reach and
// the words after its ID to "onspecact".

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "protocol/actions.h"
#include "protocol/connection.h"
#include "protocol/handlers.h"
#include "protocol/incoming.h"
#include "protocol/text.h"
#include "rules/lookup.h"
#include "script/basic_functions.h"
#include "script/script_host.h"
#include "world/ids.h"

namespace veyrune::protocol {

namespace {

constexpr size_t kKindAt = 4;
constexpr size_t kTextAt = 5;

constexpr char kSpecialAction = '/';
constexpr char kSpellWords = '\'';
constexpr char kOpenSpellbook = 'C';
constexpr char kBoardCommand = ' ';

// The action names its item by the ID the client shows, item bit included.
constexpr uint32_t kWithoutItemBit = 0xBFFFFFFF;

std::string Word(std::string_view text, int64_t number) { return std::string(script::GetSubString(text, number)); }

// The parameters 3 to 5 of "onspecact": none after the item's ID alone; for
// one more word the type of the object that word names as an ID, and the
// word; else the next three words. Nothing for a lone word that is no number.
std::optional<std::array<std::string, 3>> TargetWords(std::string_view text) {
  const std::string second = Word(text, 2);
  if (second.empty()) return std::array<std::string, 3>{};
  const std::string third = Word(text, 3);
  if (!third.empty()) return std::array<std::string, 3>{second, third, Word(text, 4)};
  const std::optional<uint32_t> id = script::StrToCard(second);
  if (!id) return std::nullopt;
  return std::array<std::string, 3>{std::to_string(rules::CheckObjectType(*id)), second, ""};
}

}  // namespace

void SpecialAction(uint32_t player, std::string_view text) {
  const std::optional<uint32_t> word = script::StrToCard(script::GetSubString(text, 1));
  if (!word) return;
  const uint32_t item = rules::PrimitiveGetObject(OTITEM, *word & kWithoutItemBit);
  if (item == 0 || !rules::CanSee(player, OTITEM, item)) return;
  if (rules::PrimitiveCheckObjectDistance(OTITEM, item, OTPLAYER, player) > kHandlingReach) {
    SendWhiteMessage(player, "You can't use that item anymore from here!");
    return;
  }
  const std::optional<std::array<std::string, 3>> target = TargetWords(text);
  if (!target) return;
  script::TheScriptHost().StartScript(script::ScriptKind::kMisc, "onspecact",
                                      {std::to_string(player), std::to_string(item), (*target)[0], (*target)[1],
                                       (*target)[2]});
}

void HandleCommandText(tclient& client, std::span<const uint8_t> packet) {
  const uint32_t player = client.PlayerIndex();
  const std::string_view text = ClosedTextAt(packet, kTextAt);
  switch (static_cast<char>(packet[kKindAt])) {
    case kSpecialAction:
      SpecialAction(player, text);
      break;
    case kSpellWords:
      if (!text.empty()) SpeakSpellWords(player, text);
      break;
    case kOpenSpellbook:
      OpenSpellbook(player);
      break;
    case kBoardCommand:
      if (!text.empty()) BoardCommand(player, text);
      break;
    default:
      break;
  }
}

}  // namespace veyrune::protocol
