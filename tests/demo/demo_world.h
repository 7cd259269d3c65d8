#pragma once

// The demo shard as it ships (its scripts, types and empty world files) on
// a server started in this process, and players who play it through test
// clients: they walk, speak, click, drag and fight with the client's own
// packets. The world model is read only to find where things are, as a
// player would by looking at his screen.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/running_shard.h"
#include "testclient.h"
#include "world/world.h"

namespace veyrune::testing {

using Millis = std::chrono::milliseconds;

// One player at his client.
struct Hero {
  std::string name;
  std::string password;
  std::unique_ptr<testclient::TestClient> client;
  uint32_t id = 0;
  uint8_t sequence = 0;
};

// What the players saw and the console said, in order, for the record.
class Recording {
 public:
  void Add(std::string line) { lines_.push_back(std::move(line)); }
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  std::vector<std::string> lines_;
};

class DemoWorldTest : public ::testing::Test {
 protected:
  DemoWorldTest();

  // Starts the server (again); true when the start ended "...done.".
  bool Start() { return shard_.Start(); }
  void Restart();

  // A new character, logged in; its ID comes with the login.
  void Create(Hero& hero);
  // A login of a known character on a new connection.
  void LogIn(Hero& hero);
  // Ends the connection and waits until the server has logged him out.
  void LogOut(Hero& hero);

  // Waits for a text in the player's client that contains `part`, and
  // records it.
  std::optional<testclient::Text> AwaitText(Hero& hero, const std::string& part, Millis timeout = Millis(8000));
  // The same for a text that may not come (a blow at a creature dying of
  // the last one finds nobody to hit); nothing then, and no failure.
  std::optional<testclient::Text> MaybeText(Hero& hero, const std::string& part, Millis timeout);
  // Says a line (speech, or a '#' command).
  void Say(Hero& hero, const std::string& line);

  // One step; false when refused. A step in a new direction first turns
  // the player, as the client does.
  bool Step(Hero& hero, uint8_t direction);
  // Walks until he stands at most `within` tiles from the place `target`
  // names (asked again before every step, for things that move). False
  // when he gets stuck or runs out of steps.
  bool WalkNear(Hero& hero, const std::function<std::pair<int, int>()>& target, int within, int max_steps = 200);
  bool WalkTo(Hero& hero, int x, int y) {
    return WalkNear(hero, [x, y] { return std::pair{x, y}; }, 0);
  }

  // Where things are, read from the world.
  static std::shared_ptr<tplayer> PlayerOf(const Hero& hero);
  static std::shared_ptr<tnpc> NpcOfType(uint32_t npc_type);
  static std::vector<std::shared_ptr<titem>> ItemsOfType(uint32_t item_type);
  static std::shared_ptr<titem> ItemWithId(uint32_t id);
  // The items a player wears, by item type (the lists hold item IDs).
  static std::vector<uint32_t> WornTypes(const Hero& hero);
  // The items directly in a container, by item type, and the gold in it.
  static std::vector<uint32_t> ContentTypes(const titem& container);
  static uint32_t GoldIn(const titem& container);
  static std::shared_ptr<titem> Worn(const Hero& hero, uint32_t item_type);

  void Record(const std::string& line) { recording_.Add(line); }
  // The recording with the console lines, written where VEYRUNE_PLAY_RECORD
  // points (nothing without it).
  void WriteRecording();

  RunningShard shard_;
  Recording recording_;
};

// The tiles between two places, counted as the game counts reach.
inline int Distance(int x1, int y1, int x2, int y2) { return std::max(std::abs(x1 - x2), std::abs(y1 - y2)); }

}  // namespace veyrune::testing
