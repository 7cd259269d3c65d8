#pragma once

// A started shard for the requests that act on objects (use, clicks,
// queries, command texts, the board), through real TCP. Each test lists the
// players, NPCs and items of its world; the fixture writes the world files,
// starts the server with scripts that print how they were started, and logs
// every player in.
//
// IDs and indices: players get IDs 1, 2, ... (their index too), NPCs IDs
// from kFirstNpcId and items IDs from kFirstItemId, their indices counting
// from 1 in the order listed.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mapmaker.h"
#include "script/script_host.h"
#include "server/map_paths.h"
#include "support/running_shard.h"
#include "testclient.h"
#include "world/world.h"

namespace veyrune::testing {

using namespace std::chrono_literals;

inline constexpr uint32_t kFirstNpcId = 100;
inline constexpr uint32_t kFirstItemId = 200;

struct Person {
  uint16_t x = 500;
  uint16_t y = 500;
  bool privileged = false;
  bool hidden = false;
  uint16_t graphic = 0;
  std::string extra;  // further "Key=value\r\n" lines
};

struct Creature {
  uint16_t x = 502;
  uint16_t y = 500;
  bool hidden = false;
  uint16_t graphic = 0;
};

struct Thing {
  uint16_t x = 501;
  uint16_t y = 500;
  uint32_t item_type = 0;
  uint32_t in = 0;       // the ID of the container it lies in
  uint32_t worn_by = 0;  // the ID of the character wearing it
  bool container = false;
  bool invisible = false;
  uint16_t graphic = mapmaker::tiles::kGold;
  std::string script = "echo";
};

// The item ID a client sends and is sent.
inline uint32_t WireItemId(uint32_t id) { return id | testclient::kItemIdBit; }

class ActingShardTest : public ::testing::Test {
 protected:
  // The scripts that show their start: each prints its name and its five
  // parameters in brackets.
  static constexpr const char* kEchoedMisc[] = {"onattack", "onsclick", "onadclick", "onspecact"};

  // Logs in the first `logged_in` players (all by default).
  void Start(const std::vector<Person>& players, const std::vector<Creature>& npcs = {},
             const std::vector<Thing>& items = {}, size_t logged_in = SIZE_MAX) {
    shard_.Write("scripts/global.pas", "{ nothing shared }\n");
    for (const char* name : kEchoedMisc) shard_.Write(std::string("scripts/misc/") + name + ".pas", Echo(name));
    shard_.Write("scripts/skill/magic.pas", Echo("magic"));
    shard_.Write("scripts/item/echo.pas", Echo("echo"));
    WriteWorld(players, npcs, items);
    for (MapFile file : kMapFiles) {
      ASSERT_FALSE(shard_.server().SetMapFilePath(file, (shard_.home() / "map" / MapFileName(file)).string()));
    }
    ASSERT_NO_FATAL_FAILURE(StartAndLogIn(std::min(logged_in, players.size())));
  }

  // Shuts the server down (which saves the world) and starts it again on
  // what it saved, the same players logged in.
  void Restart() {
    const size_t logged_in = clients_.size();
    clients_.clear();
    shard_.ShutDown();
    ASSERT_NO_FATAL_FAILURE(StartAndLogIn(logged_in));
  }

  void StartAndLogIn(size_t logged_in) {
    ASSERT_TRUE(shard_.Start()) << shard_.Transcript();
    clients_.clear();
    for (size_t i = 0; i < logged_in; ++i) ASSERT_NO_FATAL_FAILURE(LogIn(static_cast<uint32_t>(i + 1)));
    for (uint32_t player = 1; player <= clients_.size(); ++player) ASSERT_NO_FATAL_FAILURE(Packets(player));
    ScriptLines();
  }

  void LogIn(uint32_t player) {
    auto client = std::make_unique<testclient::TestClient>();
    ASSERT_TRUE(client->Connect("127.0.0.1", shard_.port())) << client->error();
    ASSERT_TRUE(client->Login(player, "pw").ok()) << "player " << player;
    clients_.push_back(std::move(client));
  }

  testclient::TestClient& client(uint32_t player) { return *clients_.at(player - 1); }

  void Send(uint32_t player, const std::vector<uint8_t>& packet) { ASSERT_TRUE(client(player).Send(packet)); }

  // Every packet the player's client got since the last call, once the
  // server has handled all that client sent before: a client's packets are
  // handled in order, and the answer to an unknown command comes after
  // whatever the earlier ones sent this client or any other already asked.
  std::vector<testclient::Packet> Packets(uint32_t player) {
    testclient::TestClient& c = client(player);
    EXPECT_TRUE(c.Send(testclient::BuildSpeech("#settled")));
    auto answer = c.WaitFor([](const testclient::Packet& p) {
      auto text = testclient::DecodeText(p);
      return text && text->text == "The command \"#settled\" does not exist!";
    });
    EXPECT_TRUE(answer) << "player " << player << " got no answer";
    return c.TakeAll();
  }

  // The packets of one type among them.
  std::vector<testclient::Packet> PacketsOfType(uint32_t player, uint8_t type) {
    std::vector<testclient::Packet> all = Packets(player);
    std::erase_if(all, [type](const testclient::Packet& p) { return p.type != type; });
    return all;
  }

  // The system messages the player got, once all he sent is handled.
  std::vector<std::string> Messages(uint32_t player) {
    std::vector<std::string> texts;
    for (const testclient::Packet& packet : PacketsOfType(player, testclient::kTextType)) {
      if (auto text = testclient::DecodeText(packet)) {
        EXPECT_EQ(text->colour, (testclient::Colour{.red = 255, .green = 255, .blue = 255})) << text->text;
        texts.push_back(text->text);
      }
    }
    return texts;
  }

  // The lines the echo scripts printed since the last call, once every
  // client's requests are handled and every run they started has ended.
  std::vector<std::string> ScriptLines() {
    for (uint32_t player = 1; player <= clients_.size(); ++player) {
      if (client(player).connected()) Packets(player);
    }
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (script::TheScriptHost().LiveRuns() != 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    std::vector<std::string> lines = shard_.Lines();
    std::vector<std::string> fresh;
    for (size_t i = seen_lines_; i < lines.size(); ++i) {
      if (lines[i].starts_with(kEchoMark)) fresh.push_back(lines[i].substr(kEchoMark.size()));
    }
    seen_lines_ = lines.size();
    return fresh;
  }

  static std::shared_ptr<tplayer> PlayerRecord(uint32_t player) { return TheWorld().data.PlayerAt(player); }
  static std::shared_ptr<titem> ItemRecord(uint32_t item) { return TheWorld().data.ItemAt(item); }

  // Takes every event the NPC has queued, oldest first.
  static std::vector<TEvent> TakeEvents(uint32_t npc) {
    std::shared_ptr<tnpc> record = TheWorld().data.NpcAt(npc);
    std::vector<TEvent> events = record->Events();
    record->SetEvents({});
    return events;
  }

  RunningShard shard_;
  std::vector<std::unique_ptr<testclient::TestClient>> clients_;

 private:
  static constexpr std::string_view kEchoMark = "ran ";

  static std::string Echo(const std::string& name) {
    return "uses Basic, Vrel, PrimitiveVrel;\nbegin\n  PrintServerMessage('ran " + name +
           " [' + PARAMETER1 + '] [' + PARAMETER2 + '] [' + PARAMETER3 + '] [' + PARAMETER4 + '] [' + "
           "PARAMETER5 + ']');\nend.\n";
  }

  void WriteWorld(const std::vector<Person>& players, const std::vector<Creature>& npcs,
                  const std::vector<Thing>& items) {
    auto contents = [&](const std::string& key, uint32_t holder_id) {
      std::vector<uint32_t> ids;
      for (size_t i = 0; i < items.size(); ++i) {
        const uint32_t holder = key == "Contained" ? items[i].in : items[i].worn_by;
        if (holder == holder_id) ids.push_back(kFirstItemId + static_cast<uint32_t>(i));
      }
      const std::string list = key == "Contained" ? "Contained item" : "Equipped item";
      std::string text = list + " count=" + std::to_string(ids.size()) + "\r\n";
      for (size_t i = 0; i < ids.size(); ++i) text += list + " " + std::to_string(i) + "=" + std::to_string(ids[i]) + "\r\n";
      return text;
    };
    std::string text;
    for (size_t i = 0; i < players.size(); ++i) {
      const Person& p = players[i];
      const uint32_t id = static_cast<uint32_t>(i + 1);
      text += "[Player " + std::to_string(id) + "]\r\nName=Player " + std::to_string(id) +
              "\r\nPassword=pw\r\nX=" + std::to_string(p.x) + "\r\nY=" + std::to_string(p.y) +
              "\r\nZ=0\r\nGraphic=" + std::to_string(p.graphic) +
              "\r\nStrength=50\r\nHits=50\r\nLevel=1\r\nPrivileged=" + (p.privileged ? "1" : "0") +
              "\r\nHidden=" + (p.hidden ? "1" : "0") + "\r\n" + contents("Equipped", id) + p.extra;
    }
    shard_.Write("data/players.ini", text);
    text.clear();
    for (size_t i = 0; i < npcs.size(); ++i) {
      const Creature& n = npcs[i];
      const uint32_t id = kFirstNpcId + static_cast<uint32_t>(i);
      text += "[NPC " + std::to_string(id) + "]\r\nName=NPC " + std::to_string(id) + "\r\nX=" + std::to_string(n.x) +
              "\r\nY=" + std::to_string(n.y) + "\r\nZ=0\r\nGraphic=" + std::to_string(n.graphic) +
              "\r\nStrength=40\r\nHits=40\r\nHidden=" + (n.hidden ? "1" : "0") + "\r\n" + contents("Equipped", id);
    }
    shard_.Write("data/npcs.ini", text);
    text.clear();
    for (size_t i = 0; i < items.size(); ++i) {
      const Thing& t = items[i];
      const uint32_t id = kFirstItemId + static_cast<uint32_t>(i);
      text += "[Item " + std::to_string(id) + "]\r\nScript name=" + t.script +
              "\r\nItem type=" + std::to_string(t.item_type) + "\r\nX=" + std::to_string(t.x) +
              "\r\nY=" + std::to_string(t.y) + "\r\nZ=0\r\nGraphic=" + std::to_string(t.graphic) +
              "\r\nInvisible=" + (t.invisible ? "1" : "0") + "\r\nContained=" + std::to_string(t.in) +
              "\r\nEquipped=" + std::to_string(t.worn_by) + "\r\nContainer=" + (t.container ? "1" : "0") + "\r\n" +
              contents("Contained", id);
    }
    shard_.Write("data/items.ini", text);
  }

  size_t seen_lines_ = 0;
};

}  // namespace veyrune::testing
