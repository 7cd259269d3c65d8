#pragma once

// The bots' player accounts in a shard's data/players.ini, written while the
// server is stopped so that the next start loads them.
//
// A bot account is a player section whose "Name" is "Loadbot <k>" (k from 1).
// Its password is derived from its object ID, so the bots can still log in
// after the server has saved the file with the passwords hashed.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veyrune::bots {

struct Tile {
  uint16_t x = 0;
  uint16_t y = 0;
  bool operator==(const Tile&) const = default;
};

struct BotAccount {
  uint32_t id = 0;  // 0: the bot creates a new character instead of logging in
  uint32_t number = 0;  // k of "Loadbot <k>"
  std::string name;
  std::string password;
  Tile place;
};

inline constexpr std::string_view kBotNamePrefix = "Loadbot ";

std::string BotName(uint32_t number);
std::string BotPassword(uint32_t id);
// k of a bot's name, or nothing when the name is not a bot's.
std::optional<uint32_t> BotNumber(std::string_view name);

// Where bots stand: the square of 200 tiles around the tile where new
// characters appear, without the landmarks the demo world builds around it
// (a lake, a ramp, a cliff, rocks, a house, stairs and pillars), so that
// every place is flat open grass in the demo world.
struct BotArea {
  Tile centre{554, 576};
  uint16_t radius = 200;
  // Kept clear: the landmarks' box, inclusive.
  Tile avoid_from{540, 565};
  Tile avoid_to{570, 595};

  bool Contains(Tile t) const;
};

// Distinct places for `count` bots. Crowded: groups of 100 bots fill 10 x 10
// blocks (one bot per tile), so every bot of a group is in view of the
// others; otherwise every bot stands alone on a random tile. Throws
// std::invalid_argument when the area cannot hold that many.
std::vector<Tile> PlaceBots(uint32_t count, bool crowded, uint32_t seed, const BotArea& area = {});

inline constexpr uint32_t kCrowdSize = 100;
inline constexpr uint16_t kCrowdBlock = 10;

// Writes `count` bot accounts into home/data/players.ini. The players already
// there stay as they are, except earlier bot accounts, which are replaced.
// The new accounts take object IDs above every ID in the players, NPCs and
// items files, so they collide with nothing. Throws std::runtime_error with a
// readable reason when a file cannot be read or written.
std::vector<BotAccount> PrepareAccounts(const std::filesystem::path& home, uint32_t count, bool crowded,
                                        uint32_t seed, const BotArea& area = {});

// The bot accounts of home/data/players.ini, by number.
std::vector<BotAccount> ReadBotAccounts(const std::filesystem::path& home);

}  // namespace veyrune::bots
