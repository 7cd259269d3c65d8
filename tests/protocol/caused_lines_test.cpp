// The console lines a client can cause at will go out once a minute per
// address and kind, through real TCP against a shard that lacks the
// scripts its clients' requests start; lines of scripts started by scripts
// stay one per start.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "protocol/handlers.h"
#include "script/script_host.h"
#include "support/running_shard.h"
#include "testclient.h"
#include "world/world.h"

namespace veyrune {
namespace {

using namespace testclient;
using namespace std::chrono_literals;

constexpr uint32_t kNpcId = 100;
constexpr uint32_t kItemId = 200;

std::string Missing(const std::string& name, const std::string& kind) {
  return "The script \"" + name + "\" (" + kind + ") does not exist!";
}

// Ann (1) and Bob (2) side by side, an NPC and an item whose script the
// shard does not have within their reach; no "onsclick", "onadclick",
// "onattack", "onspecact" or "onlogin". The command "twice" starts the
// missing script "ghost" twice.
class CausedLinesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    protocol::ResetLoginGuards();
    shard_.Write("data/players.ini",
                 "[Player 1]\r\nName=Ann\r\nPassword=pw\r\nX=500\r\nY=500\r\n"
                 "[Player 2]\r\nName=Bob\r\nPassword=pw\r\nX=500\r\nY=501\r\n");
    shard_.Write("data/npcs.ini", "[NPC " + std::to_string(kNpcId) + "]\r\nName=Guard\r\nX=502\r\nY=500\r\nGraphic=400\r\n");
    shard_.Write("data/items.ini",
                 "[Item " + std::to_string(kItemId) + "]\r\nScript name=nothing\r\nX=501\r\nY=500\r\nGraphic=3821\r\n");
    shard_.Write("scripts/cmd/twice.pas",
                 "uses Basic, Vrel;\nbegin\n  StartScript(STMISC, 'ghost', '', '', '', '', '');\n"
                 "  StartScript(STMISC, 'ghost', '', '', '', '', '');\nend.\n");
    ASSERT_TRUE(shard_.Start()) << shard_.Transcript();
  }

  void TearDown() override { shard_.ShutDown(); }

  std::unique_ptr<TestClient> LogIn(uint32_t id, const std::string& from) {
    auto client = std::make_unique<TestClient>();
    client->set_source_address(from);
    EXPECT_TRUE(client->Connect("127.0.0.1", shard_.port())) << client->error();
    EXPECT_TRUE(client->Login(id, "pw").ok());
    return client;
  }

  // Once everything the client sent before is handled (its packets are
  // handled in order), and every run those started has ended.
  void Settle(TestClient& client) {
    ASSERT_TRUE(client.Send(BuildSpeech("#settled")));
    ASSERT_TRUE(client.WaitFor([](const Packet& p) {
      auto text = DecodeText(p);
      return text && text->text == "The command \"#settled\" does not exist!";
    }));
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (script::TheScriptHost().LiveRuns() != 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
  }

  size_t Count(const std::string& text) {
    std::vector<std::string> lines = shard_.Lines();
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), text));
  }

  testing::RunningShard shard_;
};

TEST_F(CausedLinesTest, AMissingScriptAClientsRequestStartsLogsOnceAMinutePerAddress) {
  auto ann = LogIn(1, "127.0.0.1");
  auto bob = LogIn(2, "127.0.0.2");
  struct Case {
    const char* what;
    std::vector<uint8_t> request;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"a single click on an NPC", BuildSingleClick(kNpcId), Missing("onsclick", "Miscellaneous")},
      {"an ad click", BuildAdClick(kNpcId), Missing("onadclick", "Miscellaneous")},
      {"an attack", BuildAttack(kNpcId), Missing("onattack", "Miscellaneous")},
      {"a double click on an item", BuildDoubleClick(kItemId | kItemIdBit), Missing("nothing", "Item")},
      {"a special action", BuildCommandText('/', std::to_string(kItemId | kItemIdBit)),
       Missing("onspecact", "Miscellaneous")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(ann->Send(c.request));
    ASSERT_NO_FATAL_FAILURE(Settle(*ann));
    EXPECT_EQ(Count(c.line), 1u) << "50 requests from one address";
    // Another address has a minute of its own.
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(bob->Send(c.request));
    ASSERT_NO_FATAL_FAILURE(Settle(*bob));
    EXPECT_EQ(Count(c.line), 2u);
  }
}

TEST_F(CausedLinesTest, AMissingScriptAScriptStartsLogsEveryTime) {
  auto ann = LogIn(1, "127.0.0.1");
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(ann->Send(BuildSpeech("#twice")));
  ASSERT_NO_FATAL_FAILURE(Settle(*ann));
  EXPECT_EQ(Count(Missing("ghost", "Miscellaneous")), 6u);
}

TEST_F(CausedLinesTest, TheRightPasswordOfAPlayerOnlineLogsOnceAMinutePerAddress) {
  auto ann = LogIn(1, "127.0.0.1");
  const std::string line =
      "Client (Address: 127.0.0.3) tried to log in as player Ann (ID: 1) who is already logged in.";
  for (int i = 0; i < 5; ++i) {
    TestClient again;
    again.set_source_address("127.0.0.3");
    ASSERT_TRUE(again.Connect("127.0.0.1", shard_.port())) << again.error();
    LoginResult result = again.Login(1, "pw");
    ASSERT_TRUE(result.refused_code);
    EXPECT_EQ(*result.refused_code, 0);
    EXPECT_TRUE(again.WaitClosed());
  }
  // Each session's end comes after whatever its login logged.
  ASSERT_TRUE(shard_.WaitForLine(
      [&](const std::string&) { return Count("Client (Address: 127.0.0.3) disconnected.") == 5; }));
  ASSERT_NO_FATAL_FAILURE(Settle(*ann));
  EXPECT_EQ(Count(line), 1u);
}

}  // namespace
}  // namespace veyrune
