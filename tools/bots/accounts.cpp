/*
 * Creates and reads back the player accounts that load bots log in with, kept as sections of a
 * shard's players.ini. PrepareAccounts finds the highest object ID in the player, NPC and item
 * files, has PlaceBots choose a tile for each bot, and rewrites players.ini with earlier bot
 * sections replaced by new ones. ReadBotAccounts later rebuilds the same list from that file. The
 * two agree because a bot is recognised by its name alone and its password is worked out from its
 * ID.
 */
#include "accounts.h"

#include <algorithm>
#include <charconv>
#include <random>
#include <stdexcept>
#include <unordered_set>

#include "ini/ini.h"

namespace veyrune::bots {

namespace {

namespace fs = std::filesystem;

// The highest ID that may be given out, itself included.
constexpr uint32_t kMaxObjectId = 0x0FFFFFFF;
// Tile coordinates run from 0 to 1023 on both axes.
constexpr uint16_t kMapTiles = 1024;

// The whole text must be digits: an empty text, a sign, a blank or a trailing letter gives
// nothing, and so does a number too large for 32 bits.
std::optional<uint32_t> ParseDecimal(std::string_view text) {
  uint32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// The object ID of a section named "<Kind> <ID>", or nothing.
std::optional<uint32_t> SectionId(std::string_view name) {
  // The kind is not checked and text after a second blank is ignored, so "Item 7 x" gives 7, while
  // "GProp count" gives nothing.
  size_t blank = name.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  std::string_view rest = name.substr(blank + 1);
  return ParseDecimal(rest.substr(0, rest.find(' ')));
}

// Adds the file's path to the error, so that the user can see which of the data files was at
// fault.
IniDocument LoadData(const fs::path& file) {
  try {
    return IniDocument::Load(file);
  } catch (const std::exception& e) {
    throw std::runtime_error("cannot read " + file.string() + ": " + e.what());
  }
}

// The rest of the name after the prefix must be a number, so a player whose name only begins like
// a bot's is kept.
bool IsBotSection(const IniSection& section) {
  return IniNamesEqual(section.name().substr(0, 7), "Player ") && BotNumber(section.ReadString("Name")).has_value();
}

// The keys follow the order in which the world's own save writes a player section. Both counts at
// the end are 0, so no numbered item or property keys follow them.
void WriteBotSection(IniWriter& out, const BotAccount& bot) {
  out.Section("Player " + std::to_string(bot.id));
  out.WriteString("Name", bot.name);
  out.WriteString("Password", bot.password);
  out.WriteString("Real Name", "");
  out.WriteString("Homepage", "");
  out.WriteString("E-Mail Address", "");
  out.WriteString("PC Information", "load bot");
  out.WriteInteger("X", bot.place.x);
  out.WriteInteger("Y", bot.place.y);
  out.WriteInteger("Z", 0);
  out.WriteInteger("Facing", 0);
  out.WriteInteger("Graphic", 0);
  for (const char* key : {"Criminal", "Sex", "Dead", "Privileged", "Hidden", "War"}) out.WriteInteger(key, 0);
  for (const char* key : {"Strength", "Dexterity", "Intelligence", "Hits", "Mana", "Fatigue"}) {
    out.WriteInteger(key, 50);
  }
  for (const char* key : {"Magic Defense", "Battle Defense", "Stealing", "Hiding", "First Aid", "Detect Trap", "Peek",
                          "Magic", "Melee", "Ranged Weapons"}) {
    out.WriteInteger(key, 0);
  }
  out.WriteInteger("Level", 1);
  out.WriteInteger("Experience", 0);
  out.WriteInteger("Equipped item count", 0);
  out.WriteInteger("CProp count", 0);
}

// Both ranges include their ends: 0 to 9 overlaps 9 to 12 but not 10 to 12.
bool Overlaps(uint16_t a_from, uint16_t a_to, uint16_t b_from, uint16_t b_to) {
  return a_from <= b_to && b_from <= a_to;
}

}  // namespace

std::string BotName(uint32_t number) { return std::string(kBotNamePrefix) + std::to_string(number); }

// Derived from the ID and not the bot's number, so it can be worked out again from the section
// name.
std::string BotPassword(uint32_t id) { return "loadbot-" + std::to_string(id); }

// Undoes BotName; the prefix without a number gives nothing.
std::optional<uint32_t> BotNumber(std::string_view name) {
  if (!name.starts_with(kBotNamePrefix)) return std::nullopt;
  return ParseDecimal(name.substr(kBotNamePrefix.size()));
}

bool BotArea::Contains(Tile t) const {
  // The radius is added on the tile's side so that no subtraction can go below zero: with centre 5
  // and radius 10, tile 0 passes as 10 >= 5. Both the square and the avoided rectangle include
  // their edges.
  bool in_square = t.x + radius >= centre.x && t.x <= centre.x + radius && t.y + radius >= centre.y &&
                   t.y <= centre.y + radius && t.x < kMapTiles && t.y < kMapTiles;
  bool avoided = t.x >= avoid_from.x && t.x <= avoid_to.x && t.y >= avoid_from.y && t.y <= avoid_to.y;
  return in_square && !avoided;
}

// The result depends only on the arguments, so a seed gives the same places again with the same
// standard library. Throws std::invalid_argument if the bots do not fit.
std::vector<Tile> PlaceBots(uint32_t count, bool crowded, uint32_t seed, const BotArea& area) {
  std::mt19937 random(seed);
  // Cuts the square off at the map's edges: centre 5 and radius 10 give 0 to 15, and centre 1020
  // gives 1010 to 1023.
  uint16_t low_x = static_cast<uint16_t>(std::max(0, area.centre.x - area.radius));
  uint16_t low_y = static_cast<uint16_t>(std::max(0, area.centre.y - area.radius));
  uint16_t high_x = static_cast<uint16_t>(std::min<int>(kMapTiles - 1, area.centre.x + area.radius));
  uint16_t high_y = static_cast<uint16_t>(std::min<int>(kMapTiles - 1, area.centre.y + area.radius));
  std::vector<Tile> places;
  places.reserve(count);

  if (crowded) {
    std::vector<Tile> blocks;  // north-west corners of whole 10 x 10 blocks inside the area
    // Only blocks that fit whole are taken. From 0 to 25 with blocks of 10, those at 0 and 10 fit,
    // and the one at 20 would end at 29 and is left out.
    for (int x = low_x; x + kCrowdBlock - 1 <= high_x; x += kCrowdBlock) {
      for (int y = low_y; y + kCrowdBlock - 1 <= high_y; y += kCrowdBlock) {
        auto x0 = static_cast<uint16_t>(x), y0 = static_cast<uint16_t>(y);
        auto x1 = static_cast<uint16_t>(x + kCrowdBlock - 1), y1 = static_cast<uint16_t>(y + kCrowdBlock - 1);
        // A block meets the avoided rectangle only if they overlap on both axes. It is then
        // dropped whole, so the tiles handed out below need no check of their own.
        if (Overlaps(x0, x1, area.avoid_from.x, area.avoid_to.x) &&
            Overlaps(y0, y1, area.avoid_from.y, area.avoid_to.y)) {
          continue;
        }
        blocks.push_back({x0, y0});
      }
    }
    // Rounds up, so one bot more than a full crowd needs a second block. The sum is done in 64
    // bits so that a large count cannot wrap.
    uint64_t groups = (uint64_t{count} + kCrowdSize - 1) / kCrowdSize;
    if (groups > blocks.size()) {
      throw std::invalid_argument("the bots' area holds " + std::to_string(blocks.size()) + " crowds of " +
                                  std::to_string(kCrowdSize) + "; " + std::to_string(count) + " bots need " +
                                  std::to_string(groups));
    }
    std::shuffle(blocks.begin(), blocks.end(), random);
    for (uint32_t i = 0; i < count; ++i) {
      // Each block takes one crowd, filled row by row: with blocks of 10, slot 23 lies 3 tiles
      // east and 2 south of the corner. kCrowdSize must not exceed the tiles in a block, or slots
      // would run past its southern edge.
      const Tile& block = blocks[i / kCrowdSize];
      uint32_t slot = i % kCrowdSize;
      places.push_back({static_cast<uint16_t>(block.x + slot % kCrowdBlock),
                        static_cast<uint16_t>(block.y + slot / kCrowdBlock)});
    }
    return places;
  }

  // Counted beforehand because the drawing loop below would never end if there were fewer free
  // tiles than bots.
  uint64_t capacity = 0;
  for (int x = low_x; x <= high_x; ++x) {
    for (int y = low_y; y <= high_y; ++y) capacity += area.Contains({uint16_t(x), uint16_t(y)});
  }
  if (count > capacity) {
    throw std::invalid_argument("the bots' area holds " + std::to_string(capacity) + " tiles; " +
                                std::to_string(count) + " bots need one each");
  }
  std::uniform_int_distribution<int> pick_x(low_x, high_x), pick_y(low_y, high_y);
  std::unordered_set<uint32_t> taken;
  while (places.size() < count) {
    Tile t{uint16_t(pick_x(random)), uint16_t(pick_y(random))};
    // Draws again when the tile is outside the area or already taken. The key holds x in the upper
    // 16 bits and y in the lower, so each tile has its own: x 1 and y 2 give 65538.
    if (!area.Contains(t) || !taken.insert(uint32_t{t.x} << 16 | t.y).second) continue;
    places.push_back(t);
  }
  return places;
}

std::vector<BotAccount> PrepareAccounts(const fs::path& home, uint32_t count, bool crowded, uint32_t seed,
                                        const BotArea& area) {
  fs::path data = home / "data";
  if (!fs::is_directory(data)) {
    throw std::runtime_error(data.string() + " is not a folder: give the shard's home folder");
  }
  // Reading, the ID check and the placing all come before the write, so an error in any of them
  // leaves players.ini as it was.
  IniDocument players = LoadData(data / "players.ini");

  // Player, NPC and item IDs come from one counter: new players must not take
  // an ID that an NPC or item already has.
  uint32_t highest = 0;
  auto raise = [&](const IniDocument& doc) {
    for (size_t k = 0; k < doc.SectionCount(); ++k) {
      if (auto id = SectionId(doc.SectionName(k))) highest = std::max(highest, *id);
    }
  };
  // Bot sections from an earlier run count too, although they are dropped below, so the new bots'
  // IDs start above the old ones.
  raise(players);
  raise(LoadData(data / "npcs.ini"));
  raise(LoadData(data / "items.ini"));
  // Added in 64 bits so that a large count cannot wrap and pass. The last new ID may equal the
  // limit.
  if (uint64_t{highest} + count > kMaxObjectId) {
    throw std::runtime_error("no room for " + std::to_string(count) + " new object IDs above " +
                             std::to_string(highest));
  }

  std::vector<Tile> places = PlaceBots(count, crowded, seed, area);
  std::vector<BotAccount> bots;
  bots.reserve(count);
  for (uint32_t k = 0; k < count; ++k) {
    BotAccount bot;
    // IDs go on from the highest one while numbers start at 1: with 40 as the highest, three bots
    // get IDs 41 to 43 and numbers 1 to 3.
    bot.id = highest + 1 + k;
    bot.number = k + 1;
    bot.name = BotName(bot.number);
    bot.password = BotPassword(bot.id);
    bot.place = places[k];
    bots.push_back(std::move(bot));
  }

  // The whole text is put together in memory before the file is touched. Other players' sections
  // keep their order and the bots come after them.
  IniWriter out;
  for (size_t k = 0; k < players.SectionCount(); ++k) {
    IniSection section = players.Section(k);
    if (IsBotSection(section)) continue;
    out.Section(section.name());
    for (const IniEntry& entry : section.entries()) out.WriteString(entry.key, entry.Value());
  }
  for (const BotAccount& bot : bots) WriteBotSection(out, bot);
  try {
    ReplaceFileContent(data / "players.ini", out.text());
  } catch (const std::exception& e) {
    throw std::runtime_error("cannot write " + (data / "players.ini").string() + ": " + e.what());
  }
  return bots;
}

std::vector<BotAccount> ReadBotAccounts(const fs::path& home) {
  fs::path file = home / "data" / "players.ini";
  if (!fs::exists(file)) throw std::runtime_error(file.string() + " does not exist");
  IniDocument players = LoadData(file);
  std::vector<BotAccount> bots;
  for (size_t k = 0; k < players.SectionCount(); ++k) {
    IniSection section = players.Section(k);
    if (!IsBotSection(section)) continue;
    auto id = SectionId(section.name());
    // A bot section without a usable ID is passed over and does not stop the reading.
    if (!id || *id == 0 || *id > kMaxObjectId) continue;
    BotAccount bot;
    bot.id = *id;
    bot.name = section.ReadString("Name");
    // Can be dereferenced without a check because IsBotSection has already found a number in this
    // name.
    bot.number = *BotNumber(bot.name);
    bot.password = BotPassword(bot.id);
    bot.place = {static_cast<uint16_t>(section.ReadCardinal("X", 0)), static_cast<uint16_t>(section.ReadCardinal("Y", 0))};
    bots.push_back(std::move(bot));
  }
  // Puts the bots in number order wherever their sections stand in the file; the order of two with
  // the same number is not fixed.
  std::sort(bots.begin(), bots.end(), [](const BotAccount& a, const BotAccount& b) { return a.number < b.number; });
  return bots;
}

}  // namespace veyrune::bots
