// The bulletin board: one list of posts for the whole server, read through
// the "list" and "read N" commands and written by the post packet (type
// 182), whose header goes to every online player.
//
// The board's lock is held only to copy from the list or append to it.
// Nothing is sent and no other lock is taken under it: the save holds the
// tables before the board, so a post that listed the online players under
// the board lock could deadlock with a save, and a send under it would let
// one slow client hold up the board and, through the save, the world.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/actions.h"
#include "protocol/connection.h"
#include "protocol/handlers.h"
#include "protocol/incoming.h"
#include "protocol/packets.h"
#include "protocol/send.h"
#include "rules/lookup.h"
#include "script/basic_functions.h"
#include "world/global_lists.h"

namespace veyrune::protocol {

namespace {

constexpr uint8_t kBoardHeaderType = 0xB4;
constexpr uint8_t kBoardPostType = 0xB5;

// The post packet's fields.
constexpr size_t kSubjectAt = 4;
constexpr size_t kSubjectWidth = 79;
constexpr size_t kPostTextAt = 84;

// The header, marker and closing NUL around a packet's text.
constexpr size_t kTextFrame = 5;
constexpr size_t kHeaderTextFrame = kTextFrame + 4;  // and the post number

GuardedList<tbbpost>& Board() { return TheGlobalLists().bbposts; }

// A text cut to what a packet with that frame can carry: posts the client
// sent always fit, but the world file may bring longer ones.
std::string_view Fitting(std::string_view text, size_t frame) {
  return text.substr(0, std::min(text.size(), kMaxPacketLength - frame));
}

Packet BoardHeaderPacket(uint32_t number, std::string_view subject) {
  return PacketWriter(kBoardHeaderType).DWord(number).TerminatedText(Fitting(subject, kHeaderTextFrame)).Finish();
}

Packet BoardPostPacket(const tbbpost& post) {
  const std::string shown = post.subject + '\r' + post.text;
  return PacketWriter(kBoardPostType).TerminatedText(Fitting(shown, kTextFrame)).Finish();
}

void ListPosts(uint32_t player) {
  std::vector<Packet> headers = Board().With([](const std::vector<tbbpost>& posts) {
    std::vector<Packet> packets;
    packets.reserve(posts.size());
    for (size_t number = 0; number < posts.size(); ++number) {
      packets.push_back(BoardHeaderPacket(static_cast<uint32_t>(number), posts[number].subject));
    }
    return packets;
  });
  for (const Packet& header : headers) SendToPlayer(player, header);
}

void ReadPost(uint32_t player, std::string_view number_word) {
  const std::optional<uint32_t> number = script::StrToCard(number_word);
  if (!number) return;
  std::optional<tbbpost> post = Board().With([&](const std::vector<tbbpost>& posts) -> std::optional<tbbpost> {
    if (*number >= posts.size()) return std::nullopt;
    return posts[*number];
  });
  if (post) SendToPlayer(player, BoardPostPacket(*post));
}

}  // namespace

void BoardCommand(uint32_t player, std::string_view text) {
  const std::string_view command = script::GetSubString(text, 1);
  if (command == "list") {
    ListPosts(player);
  } else if (command == "read") {
    ReadPost(player, script::GetSubString(text, 2));
  }
}

void HandleBoardPost(tclient& /*client*/, std::span<const uint8_t> packet) {
  const std::string subject(TextAt(packet, kSubjectAt, kSubjectWidth));
  tbbpost post{subject, std::string(ClosedTextAt(packet, kPostTextAt))};
  const uint32_t number = Board().With([&](std::vector<tbbpost>& posts) {
    posts.push_back(std::move(post));
    return static_cast<uint32_t>(posts.size() - 1);
  });
  // The post does not say who wrote it: its writer is told like everyone.
  const Packet header = BoardHeaderPacket(number, subject);
  for (uint32_t player : rules::PrimitiveListOnlinePlayers()) SendToPlayer(player, header);
}

}  // namespace veyrune::protocol
