#include "protocol/speech.h"

#include <algorithm>
#include <string>

#include "protocol/connection.h"
#include "protocol/handlers.h"
#include "protocol/text.h"
#include "rules/events.h"
#include "rules/input.h"
#include "rules/lookup.h"
#include "script/declarations.h"
#include "script/script_host.h"
#include "world/ids.h"
#include "world/world.h"

namespace veyrune::protocol {

namespace {

// Offsets of the speech packet.
constexpr size_t kBlueAt = 6;
constexpr size_t kGreenAt = 7;
constexpr size_t kRedAt = 8;
constexpr size_t kTextAt = 9;

void SayAround(uint32_t speaker, std::string_view text, uint8_t red, uint8_t green, uint8_t blue) {
  const tdatah& data = TheWorld().data;
  std::shared_ptr<tplayer> player = data.PlayerAt(speaker);
  const uint16_t x = player->X();
  const uint16_t y = player->Y();
  const bool hidden = player->Hidden() != 0;

  // A hidden speaker stays hidden: only privileged listeners hear him, and
  // that includes himself.
  for (uint32_t listener : rules::OnlinePlayersInView(x, y)) {
    if (hidden && !data.PlayerAt(listener)->IsPrivileged()) continue;
    SendSpeech(listener, text, red, green, blue, OTPLAYER, speaker);
  }

  const std::string spoken(text);
  for (uint32_t npc : rules::PrimitiveListObjectsNearLocation(OTNPC, x, y, rules::kViewRange)) {
    rules::PrimitiveSetEvent(npc, codes::ETTALKED, OTPLAYER, spoken, speaker);
  }

  const std::string event = std::to_string(codes::ETTALKED);
  const std::string speaker_type = std::to_string(OTPLAYER);
  const std::string speaker_index = std::to_string(speaker);
  for (uint32_t item : rules::PrimitiveListObjectsNearLocation(OTITEM, x, y, rules::kViewRange)) {
    script::TheScriptHost().StartScript(script::ScriptKind::kItem, data.ItemAt(item)->ScriptName(),
                                        {std::to_string(item), event, speaker_type, spoken, speaker_index});
  }
}

void RunCommand(uint32_t speaker, std::string_view line) {
  const SpokenCommand command = ParseCommand(line);
  // No script can be named by an empty word; "# x" is as unknown as any.
  if (!command.name.empty() && script::TheScriptHost().HasScript(script::ScriptKind::kCommand, command.name)) {
    script::TheScriptHost().StartScript(script::ScriptKind::kCommand, command.name,
                                        {std::to_string(speaker), command.arguments, "", "", ""});
    return;
  }
  SendWhiteMessage(speaker, "The command \"#" + command.name + "\" does not exist!");
}

}  // namespace

std::string_view SpokenText(std::span<const uint8_t> packet) {
  if (packet.size() <= kTextAt) return {};
  // The last byte closes the text and is not part of it.
  std::string_view text(reinterpret_cast<const char*>(packet.data()) + kTextAt, packet.size() - kTextAt - 1);
  // Clients show a text up to its first NUL; whatever a client puts after
  // one would reach scripts without anyone having seen it said.
  text = text.substr(0, text.find('\0'));
  // Every listener gets the line back in a text packet whose 16-bit length
  // counts the line too: a longer line would wrap that length and corrupt
  // the listeners' streams. The rest of such a line is not said.
  return text.substr(0, std::min(text.size(), kMaxPacketText));
}

SpokenCommand ParseCommand(std::string_view line) {
  if (!line.empty() && line.front() == '#') line.remove_prefix(1);
  const size_t blank = line.find(' ');
  SpokenCommand command;
  command.name = std::string(line.substr(0, blank));
  // Only the letters A to Z: texts are 8-bit bytes without a character set.
  std::transform(command.name.begin(), command.name.end(), command.name.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  if (blank != std::string_view::npos) command.arguments = std::string(line.substr(blank + 1));
  return command;
}

void HandleSpeech(tclient& client, std::span<const uint8_t> packet) {
  const uint32_t speaker = client.PlayerIndex();
  const std::string_view text = SpokenText(packet);

  // A script waiting for this player's input takes every line, '#' ones too.
  if (rules::TakeSpokenLine(speaker, text)) return;
  if (!text.empty() && text.front() == '#') {
    if (text.size() > 1) RunCommand(speaker, text);
    return;
  }
  SayAround(speaker, text, packet[kRedAt], packet[kGreenAt], packet[kBlueAt]);
}

}  // namespace veyrune::protocol
