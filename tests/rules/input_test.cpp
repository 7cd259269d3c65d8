// Lines typed for waiting scripts: the queue of requests per player, the
// speech handler handing each line to the oldest, and every way a request
// ends without a line.

#include "rules/input.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "protocol/handlers.h"
#include "protocol/text.h"
#include "protocol/view_fixture.h"
#include "script/bindings/bindings.h"
#include "scripted_world.h"
#include "served_connection.h"
#include "viewer_connection.h"

namespace veyrune::rules {
namespace {

using veyrune::testing::Concat;
using ::testing::Contains;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr uint8_t kRed = 0x10;
constexpr uint8_t kGreen = 0x20;
constexpr uint8_t kBlue = 0x30;

// A speech packet as the client writes it.
std::vector<uint8_t> Speech(std::string_view text) {
  std::vector<uint8_t> packet(10 + text.size(), 0);
  const uint8_t header[] = {0x01, 0x06, static_cast<uint8_t>(packet.size() >> 8), static_cast<uint8_t>(packet.size()),
                            0, 0, kBlue, kGreen, kRed};
  std::copy(std::begin(header), std::end(header), packet.begin());
  std::copy(text.begin(), text.end(), packet.begin() + std::size(header));
  return packet;
}

class InputTest : public testing::ScriptedWorldTest {
 protected:
  InputTest() {
    script::bindings::BindWorldFunctions(host());
    shard_.Write("scripts/global.pas", "");
  }

  static uint32_t Named(uint32_t player, const std::string& name) {
    data().PlayerAt(player)->SetName(name);
    return player;
  }
  static uint8_t InputPending(uint32_t player) { return data().PlayerAt(player)->InputPending(); }

  // Waits until `count` requests wait for the player; gives up after a long
  // while, so that a broken queue fails the test instead of hanging it.
  static void AwaitWaiting(uint32_t player, size_t count) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (WaitingInputRequests(player) != count) {
      if (std::chrono::steady_clock::now() > give_up) {
        ADD_FAILURE() << "never " << count << " requests waiting";
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // A request on a thread of its own, handed back once it waits in the
  // player's queue.
  static std::future<std::string> Ask(uint32_t player, std::function<bool()> abandoned = {}) {
    const size_t before = WaitingInputRequests(player);
    auto answer = std::async(std::launch::async, [player, abandoned] { return PrimitiveRequestInput(player, abandoned); });
    AwaitWaiting(player, before + 1);
    return answer;
  }

  // A request that does not block: its line arrives through the future.
  struct LaterAnswer {
    std::shared_ptr<InputRequest> request;
    std::future<std::string> line;
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  };
  static LaterAnswer AskLater(uint32_t player) {
    auto promise = std::make_shared<std::promise<std::string>>();
    LaterAnswer answer;
    answer.line = promise->get_future();
    answer.request = RequestInputLater(player, [promise, calls = answer.calls](std::string line) {
      calls->fetch_add(1);
      promise->set_value(std::move(line));
    });
    return answer;
  }

  // The speech packet a listener is sent for the player's line.
  static std::vector<uint8_t> Heard(uint32_t speaker, std::string_view text) {
    return protocol::TextPacket(data().PlayerAt(speaker)->ID(), 0, kRed, kGreen, kBlue,
                                data().PlayerAt(speaker)->Name(), text);
  }

  testing::LogoutAfterOnlogout logout_;
};

TEST_F(InputTest, ARequestThatNoLineCanAnswerEndsEmptyAtOnce) {
  const uint32_t offline = AddPlayer(10, 10, 0, false);
  const uint32_t unconnected = AddPlayer(10, 11);
  const uint32_t closed = AddPlayer(10, 12);
  testing::ViewerConnection closed_client(closed);
  closed_client.server()->Close();
  const uint32_t connected = AddPlayer(10, 13);
  testing::ViewerConnection connected_client(connected);

  struct Case {
    const char* what;
    uint32_t player;
    bool active;
  };
  for (const Case& c : {Case{"offline", offline, true}, Case{"no connection", unconnected, true},
                        Case{"a closed connection", closed, true}, Case{"no player", 0, true},
                        Case{"an index past the table", 999, true}, Case{"the server not active", connected, false}}) {
    SCOPED_TRACE(c.what);
    SetActive(c.active);
    EXPECT_EQ(PrimitiveRequestInput(c.player), "");
    // The form that does not block answers at once, on the caller's thread.
    LaterAnswer later = AskLater(c.player);
    EXPECT_EQ(later.request, nullptr);
    ASSERT_EQ(later.line.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(later.line.get(), "");
    SetActive(true);
    EXPECT_EQ(WaitingInputRequests(c.player), 0u);
    EXPECT_EQ(InputPending(c.player), 0);
  }
}

TEST_F(InputTest, RequestsThatDoNotBlockShareTheQueueAndItsOrder) {
  const uint32_t player = Named(AddPlayer(100, 100), "Ann");
  testing::ServedConnection served(player);

  LaterAnswer first = AskLater(player);
  std::future<std::string> second = Ask(player);
  LaterAnswer third = AskLater(player);
  LaterAnswer withdrawn = AskLater(player);
  EXPECT_EQ(WaitingInputRequests(player), 4u);
  CancelInputRequest(withdrawn.request);
  EXPECT_EQ(WaitingInputRequests(player), 3u);

  served.client().Write(Concat({Speech("one"), Speech("two"), Speech("three")}));
  EXPECT_EQ(first.line.get(), "one");
  EXPECT_EQ(second.get(), "two");
  EXPECT_EQ(third.line.get(), "three");
  EXPECT_EQ(InputPending(player), 0);
  // Answered once each; the withdrawn one never, nor by a later line.
  EXPECT_FALSE(TakeSpokenLine(player, "four"));
  EXPECT_EQ(first.calls->load(), 1);
  EXPECT_EQ(third.calls->load(), 1);
  EXPECT_EQ(withdrawn.calls->load(), 0);
}

TEST_F(InputTest, TwoRequestsTakeTheNextTwoLinesInOrderEvenFromOneWrite) {
  const uint32_t player = Named(AddPlayer(100, 100), "Ann");
  const uint32_t neighbour = AddPlayer(101, 100);
  testing::ServedConnection served(player);
  testing::ViewerConnection neighbour_client(neighbour);

  std::future<std::string> first = Ask(player);
  std::future<std::string> second = Ask(player);
  EXPECT_EQ(InputPending(player), 1);

  // Both lines reach the server in one read; a '#' line is input too.
  served.client().Write(Concat({Speech("#who first"), Speech("second line")}));
  EXPECT_EQ(first.get(), "#who first");
  EXPECT_EQ(second.get(), "second line");
  EXPECT_EQ(InputPending(player), 0);
  EXPECT_EQ(WaitingInputRequests(player), 0u);

  // Neither line was said or run as a command: the next thing both clients
  // get is the next line, said aloud now that nothing waits.
  served.client().Write(Speech("aloud"));
  EXPECT_EQ(neighbour_client.NextPacket(), Heard(player, "aloud"));
  EXPECT_EQ(served.client().NextPacket(), Heard(player, "aloud"));
}

TEST_F(InputTest, AWaitingRequestEndsEmptyWhenNoLineCanComeAnyMore) {
  struct Case {
    const char* what;
    std::function<void(uint32_t player, testing::ViewerConnection& client, std::atomic<bool>& abandoned)> end;
  };
  const Case cases[] = {
      {"the player logs out", [](uint32_t player, auto&, auto&) { protocol::Logout(player); }},
      {"his connection closes", [](uint32_t, auto& client, auto&) { client.server()->Close(); }},
      {"the server stops being active", [](uint32_t, auto&, auto&) { SetActive(false); }},
      {"the caller gives up", [](uint32_t, auto&, auto& abandoned) { abandoned = true; }},
  };
  uint16_t x = 200;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint32_t player = AddPlayer(x++, 200);
    testing::ViewerConnection client(player);
    std::atomic<bool> abandoned{false};
    std::future<std::string> answer = Ask(player, [&abandoned] { return abandoned.load(); });
    LaterAnswer later = AskLater(player);
    EXPECT_EQ(InputPending(player), 1);

    c.end(player, client, abandoned);
    EXPECT_EQ(answer.get(), "");
    // The caller that does not block gives up by withdrawing its request.
    if (abandoned) CancelInputRequest(later.request);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (WaitingInputRequests(player) != 0 && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!abandoned) {
      EXPECT_EQ(later.line.get(), "");
      EXPECT_EQ(later.calls->load(), 1);
    } else {
      EXPECT_EQ(later.calls->load(), 0);
    }
    SetActive(true);
    EXPECT_EQ(InputPending(player), 0);
    EXPECT_EQ(WaitingInputRequests(player), 0u);
  }
}

// The scripts that wait: one asks the player, and "onlogout" asks him again
// as he leaves.
class InputScriptTest : public InputTest {
 protected:
  InputScriptTest() {
    for (const char* name : {"ask", "onlogout"}) {
      shard_.Write(std::string("scripts/misc/") + name + ".pas",
                   std::string("uses Basic, Vrel, PrimitiveVrel;\r\nbegin PrintServerMessage('") + name +
                       " [' + RequestInput(GetObjectReference(OTPLAYER, StrToCard(PARAMETER1))) + ']'); end.");
    }
    EXPECT_TRUE(host().CompileScripts(shard_.home()));
    ScriptLines();
  }
  static void StartAsk(uint32_t player) {
    host().StartScript(script::ScriptKind::kMisc, "ask", {std::to_string(player), "", "", "", ""});
  }
};

TEST_F(InputScriptTest, AScriptGetsTheLineAndAnOnlogoutAskingTheLeavingPlayerEndsSoTheLogoutRuns) {
  const uint32_t player = Named(AddPlayer(100, 100), "Ann");
  testing::ServedConnection served(player);

  StartAsk(player);
  AwaitWaiting(player, 1);
  served.client().Write(Speech("hello"));
  EXPECT_THAT(ScriptLines(), Contains("ask [hello]"));

  StartAsk(player);
  AwaitWaiting(player, 1);
  served.client().server()->Close();
  served.WaitForSessionEnd();
  const std::vector<std::string> lines = ScriptLines();
  EXPECT_THAT(lines, Contains("ask []"));
  EXPECT_THAT(lines, Contains("onlogout []"));
  EXPECT_THAT(lines, Contains("Player logged out: Ann"));
  EXPECT_EQ(data().PlayerAt(player)->Online(), 0);
}

TEST_F(InputScriptTest, RunsWaitingForLinesHoldNoWorkerAndEachResumesWithItsLine) {
  // One worker for all: a run that blocked it while waiting would keep the
  // others from ever asking.
  struct OneWorker {
    OneWorker() { host().set_workers(1); }
    ~OneWorker() { host().set_workers(std::thread::hardware_concurrency()); }
  } one_worker;
  std::vector<uint32_t> players;
  std::vector<std::unique_ptr<testing::ServedConnection>> connections;
  for (const char* name : {"Ann", "Bob", "Cy"}) {
    players.push_back(Named(AddPlayer(static_cast<uint16_t>(100 + players.size()), 100), name));
    connections.push_back(std::make_unique<testing::ServedConnection>(players.back()));
    StartAsk(players.back());
  }
  for (uint32_t player : players) AwaitWaiting(player, 1);
  for (size_t i = players.size(); i-- > 0;) connections[i]->client().Write(Speech("line " + std::to_string(i)));
  EXPECT_THAT(ScriptLines(), ::testing::UnorderedElementsAre("ask [line 0]", "ask [line 1]", "ask [line 2]"));
}

TEST_F(InputScriptTest, TheErasingOfTheWorldStopsAScriptWaitingForALine) {
  const uint32_t player = AddPlayer(100, 100);
  testing::ViewerConnection client(player);
  StartAsk(player);
  AwaitWaiting(player, 1);

  // The erase does not wait for the player to type: it stops the run.
  host().StopRunsAndErase(nullptr);
  WaitForRuns();
  EXPECT_EQ(WaitingInputRequests(player), 0u);
  EXPECT_EQ(InputPending(player), 0);
  EXPECT_THAT(ScriptLines(), Not(Contains("ask []")));
}

}  // namespace
}  // namespace veyrune::rules
