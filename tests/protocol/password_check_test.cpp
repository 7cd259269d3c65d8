// Password checks on the hashing pool, the session held while its login is
// checked, and the failed-login limit per address, through real TCP.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "protocol/game_port.h"
#include "protocol/handlers.h"
#include "protocol/password_checks.h"
#include "server/limits.h"
#include "server/log.h"
#include "support/running_shard.h"
#include "testclient.h"
#include "world/world.h"

namespace veyrune {
namespace {

using namespace testclient;
using namespace std::chrono_literals;

constexpr const char* kLockedOut = "Client (Address: 127.0.0.1) refused: too many failed logins.";
constexpr const char* kBusy = "Client (Address: 127.0.0.1) refused: the password checks are busy.";
constexpr const char* kWrongAnn =
    "Client (Address: 127.0.0.1) tried to log in as player Ann (ID: 1) with a wrong password.";

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> packets) {
  std::vector<uint8_t> stream;
  for (const auto& packet : packets) stream.insert(stream.end(), packet.begin(), packet.end());
  return stream;
}

std::string UnknownCommand(const std::string& command) { return "The command \"" + command + "\" does not exist!"; }

// Players 1 "Ann" and 2 "Bob", both with the password "pw". The failed-login
// table runs on a clock the test moves on; the hashing pool can be paused,
// which keeps every check submitted waiting in its queue.
class PasswordCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Time stands still but for the test's moves.
    protocol::ResetLoginGuards(
        [offset = offset_, base = std::chrono::steady_clock::now()] { return base + offset->load(); });
  }

  void TearDown() override {
    protocol::ThePasswordChecks().SetPaused(false);
    SetGameLimits(GameLimits{});
    TheGamePort().set_loop_threads(0);
    shard_.ShutDown();
    protocol::ResetLoginGuards();
  }

  void Start() {
    shard_.Write("data/players.ini",
                 "[Player 1]\r\nName=Ann\r\nPassword=pw\r\nX=554\r\nY=576\r\n"
                 "[Player 2]\r\nName=Bob\r\nPassword=pw\r\nX=556\r\nY=576\r\n");
    ASSERT_TRUE(shard_.Start()) << shard_.Transcript();
  }

  void Connect(TestClient& client) { ASSERT_TRUE(client.Connect("127.0.0.1", shard_.port())) << client.error(); }

  void MoveClockOn(std::chrono::seconds by) { offset_->store(offset_->load() + by); }

  static void Pause() { protocol::ThePasswordChecks().SetPaused(true); }
  static void Resume() { protocol::ThePasswordChecks().SetPaused(false); }

  // Until `count` checks wait in the paused pool.
  static bool WaitForWaitingChecks(size_t count) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (protocol::ThePasswordChecks().Waiting() != count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  // The code of a login refused, on a connection of its own; nullopt for a
  // login that went through.
  std::optional<uint8_t> TryLogin(uint32_t id, const std::string& password, const std::string& from = "127.0.0.1") {
    TestClient client;
    client.set_source_address(from);
    EXPECT_TRUE(client.Connect("127.0.0.1", shard_.port())) << client.error();
    LoginResult result = client.Login(id, password);
    EXPECT_TRUE(result.ok() || result.refused_code) << "no answer";
    if (result.refused_code) {
      EXPECT_TRUE(client.WaitClosed()) << "a refused login closes the connection";
    }
    return result.refused_code;
  }

  size_t LinesEqual(const std::string& text) {
    std::vector<std::string> lines = shard_.Lines();
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), text));
  }

  // Waits for the line, then for every line queued before it.
  void Settle() {
    const std::string mark = "mark " + std::to_string(++marks_);
    LogLine(0, mark);
    ASSERT_TRUE(shard_.WaitForLine(mark));
  }

  std::shared_ptr<std::atomic<std::chrono::seconds>> offset_ =
      std::make_shared<std::atomic<std::chrono::seconds>>(std::chrono::seconds(0));
  testing::RunningShard shard_;
  int marks_ = 0;
};

TEST_F(PasswordCheckTest, ALoginIsCheckedOffTheLoopWhileOthersAreServed) {
  // One loop thread: were the check waited for on the loop, Bob's command
  // could not be answered while Ann's login is pending.
  TheGamePort().set_loop_threads(1);
  Start();
  TestClient ann, bob;
  Connect(ann);
  Connect(bob);
  ASSERT_TRUE(bob.Login(2, "pw").ok());
  bob.TakeAll();

  Pause();
  ASSERT_TRUE(ann.Send(BuildLogin(LoginForm{.player_id = 1, .password = "pw"})));
  ASSERT_TRUE(WaitForWaitingChecks(1));
  ASSERT_TRUE(bob.Send(BuildSpeech("#meanwhile")));
  EXPECT_TRUE(bob.WaitFor([](const Packet& p) {
    auto text = DecodeText(p);
    return text && text->text == UnknownCommand("#meanwhile");
  }));
  EXPECT_TRUE(ann.NoneOfTypeWithin(kLoginConfirmType, 200ms)) << "answered before its check ran";

  Resume();
  EXPECT_TRUE(ann.WaitForType(kLoginConfirmType));
  EXPECT_EQ(TheWorld().data.PlayerAt(1)->Online(), 1);
}

TEST_F(PasswordCheckTest, PacketsBehindALoginWaitForItAndKeepTheirOrder) {
  Start();
  struct Case {
    const char* what;
    LoginForm form;
  };
  const std::vector<Case> cases = {
      {"login", LoginForm{.player_id = 1, .password = "pw"}},
      {"creation", NewCharacterForm("Cleo", "pw")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestClient client;
    Connect(client);
    Pause();
    // In one write: the commands are whole in the buffer the moment the
    // login is handled. Handled before the login had bound the player,
    // they would be ignored (no answer at all).
    ASSERT_TRUE(client.SendBytes(Concat({BuildLogin(c.form), BuildSpeech("#first"), BuildSpeech("#second")})));
    ASSERT_TRUE(WaitForWaitingChecks(1));
    EXPECT_TRUE(client.NoneOfTypeWithin(kTextType, 200ms));
    Resume();
    std::optional<Packet> last = client.WaitFor([](const Packet& p) {
      auto text = DecodeText(p);
      return text && text->text == UnknownCommand("#second");
    });
    ASSERT_TRUE(last);
    // What came before the last answer, and the last.
    std::vector<Packet> packets = client.TakeAll();
    packets.push_back(*last);
    std::vector<std::string> order;
    for (const Packet& packet : packets) {
      if (packet.type == kLoginConfirmType) order.push_back("confirm");
      auto text = DecodeText(packet);
      if (text && text->text.starts_with("The command")) order.push_back(text->text);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"confirm", UnknownCommand("#first"), UnknownCommand("#second")}));
  }
}

TEST_F(PasswordCheckTest, ALoginBehindARefusedOneIsNotChecked) {
  Start();
  TestClient client;
  Connect(client);
  ASSERT_TRUE(client.SendBytes(Concat({BuildLogin(LoginForm{.player_id = 1, .password = "wrong"}),
                                       BuildLogin(LoginForm{.player_id = 1, .password = "pw"})})));
  std::optional<Packet> answer = client.WaitFor(
      [](const Packet& p) { return p.type == kLoginConfirmType || p.type == kLoginRefusedType; });
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->type, kLoginRefusedType);
  EXPECT_TRUE(client.WaitClosed());
  Settle();
  EXPECT_EQ(LinesEqual(kWrongAnn), 1u);
  EXPECT_EQ(LinesEqual("Player logged in: Ann."), 0u);
  EXPECT_EQ(TheWorld().data.PlayerAt(1)->Online(), 0);
}

TEST_F(PasswordCheckTest, TheFailedLoginLimitRefusesWithoutHashingUntilTheMinuteIsUp) {
  Start();
  struct Step {
    const char* what;
    std::chrono::seconds clock_moves;  // before the attempt
    const char* from;
    uint32_t id;
    const char* password;
    std::optional<uint8_t> refused;  // nullopt: logged in
    bool checked;                    // a wrong-password line, or a login
  };
  const std::vector<Step> steps = {
      {"1st wrong", 0s, "127.0.0.1", 1, "wrong", 0, true},
      {"2nd wrong", 10s, "127.0.0.1", 1, "wrong", 0, true},
      {"3rd wrong", 0s, "127.0.0.1", 1, "wrong", 0, true},
      {"4th wrong", 0s, "127.0.0.1", 1, "wrong", 0, true},
      {"5th wrong, the limit", 0s, "127.0.0.1", 1, "wrong", 0, true},
      {"6th wrong: refused unchecked", 0s, "127.0.0.1", 1, "wrong", 0, false},
      {"the right password during the lock-out", 0s, "127.0.0.1", 1, "pw", 0, false},
      {"another player from the same address", 0s, "127.0.0.1", 2, "pw", 0, false},
      {"another address is unaffected", 0s, "127.0.0.2", 2, "pw", std::nullopt, true},
      {"a second before the minute from the first failure is up", 49s, "127.0.0.1", 1, "pw", 0, false},
      {"the minute is up: checked again", 1s, "127.0.0.1", 1, "wrong", 0, true},
      {"and the right password logs in", 0s, "127.0.0.1", 1, "pw", std::nullopt, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    MoveClockOn(step.clock_moves);
    Settle();
    const size_t wrong_before = LinesEqual(kWrongAnn);
    // An attempt refused by the limit is answered while the pool is
    // paused: it never reached the pool.
    if (!step.checked) Pause();
    EXPECT_EQ(TryLogin(step.id, step.password, step.from), step.refused);
    EXPECT_EQ(protocol::ThePasswordChecks().Waiting(), 0u);
    Resume();
    Settle();
    const bool wrong_line = LinesEqual(kWrongAnn) > wrong_before;
    EXPECT_EQ(wrong_line, step.checked && step.refused && step.id == 1);
  }
}

TEST_F(PasswordCheckTest, TheLimitsRefusalsLogOneLineAnAddressAMinuteWithACount) {
  Start();
  auto fail_five_times = [&] {
    for (int i = 0; i < 5; ++i) ASSERT_EQ(TryLogin(1, "wrong"), 0);
  };
  ASSERT_NO_FATAL_FAILURE(fail_five_times());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(TryLogin(1, "wrong"), 0);
  Settle();
  EXPECT_EQ(LinesEqual(kLockedOut), 1u);

  // Locked again after the minute: the next line tells the two not logged.
  MoveClockOn(61s);
  ASSERT_NO_FATAL_FAILURE(fail_five_times());
  EXPECT_EQ(TryLogin(1, "wrong"), 0);
  Settle();
  EXPECT_EQ(LinesEqual(kLockedOut), 1u);
  EXPECT_EQ(LinesEqual(std::string(kLockedOut) + " (3 times in the last minute)"), 1u);
}

TEST_F(PasswordCheckTest, AFullQueueRefusesAtOnceWithOneLine) {
  Start();
  GameLimits limits;
  limits.hashing_queue = 1;
  SetGameLimits(limits);
  Pause();
  TestClient ann;
  Connect(ann);
  ASSERT_TRUE(ann.Send(BuildLogin(LoginForm{.player_id = 1, .password = "pw"})));
  ASSERT_TRUE(WaitForWaitingChecks(1));

  // A login and a creation: neither waits for the paused pool.
  EXPECT_EQ(TryLogin(2, "pw"), 0);
  TestClient creator;
  Connect(creator);
  LoginResult created = creator.CreateCharacter(NewCharacterForm("Dan", "pw"));
  EXPECT_EQ(created.refused_code, 0);
  EXPECT_TRUE(creator.WaitClosed());
  Settle();
  EXPECT_EQ(LinesEqual(kBusy), 1u) << "one line per address per minute";
  EXPECT_EQ(TheWorld().data.PlayerAt(2)->Online(), 0);

  Resume();
  EXPECT_TRUE(ann.WaitForType(kLoginConfirmType));
  // Refusals of a full queue are no failed logins.
  EXPECT_EQ(TryLogin(2, "pw"), std::nullopt);
}

TEST_F(PasswordCheckTest, AClientGoneDuringItsCheckEndsItsSessionOnceAndLeavesThePlayerOffline) {
  Start();
  {
    TestClient ann;
    Connect(ann);
    Pause();
    ASSERT_TRUE(ann.Send(BuildLogin(LoginForm{.player_id = 1, .password = "pw"})));
    ASSERT_TRUE(WaitForWaitingChecks(1));
  }
  Resume();
  // The held session learns of the end only once its login is done: the
  // login binds and the session's end logs the player out again.
  ASSERT_TRUE(shard_.WaitForLine("Player logged out: Ann"));
  Settle();
  EXPECT_EQ(LinesEqual("Client (Address: 127.0.0.1) disconnected."), 1u);
  EXPECT_EQ(TheWorld().data.PlayerAt(1)->Online(), 0);
  EXPECT_EQ(TheWorld().data.PlayerAt(1)->Connection(), nullptr);
  EXPECT_EQ(TryLogin(1, "pw"), std::nullopt);
}

TEST_F(PasswordCheckTest, AShutdownDuringAPendingCheckSkipsItAndBindsNoOne) {
  Start();
  TestClient ann, creator;
  Connect(ann);
  Connect(creator);
  Pause();
  ASSERT_TRUE(ann.Send(BuildLogin(LoginForm{.player_id = 1, .password = "pw"})));
  ASSERT_TRUE(creator.Send(BuildLogin(NewCharacterForm("Eve", "pw"))));
  ASSERT_TRUE(WaitForWaitingChecks(2));
  const size_t players = TheWorld().data.ListPlayers().size();

  // The shutdown closes both connections, then waits for their sessions,
  // which wait for their checks.
  std::thread shutdown([&] { shard_.ShutDown(); });
  EXPECT_TRUE(ann.WaitClosed());
  EXPECT_TRUE(creator.WaitClosed());
  EXPECT_EQ(TheWorld().data.ListPlayers().size(), players);
  Resume();
  shutdown.join();
  std::vector<std::string> lines = shard_.Lines();
  for (const char* absent : {"Player logged in: Ann.", "Player created: Eve.", "Player logged out: Ann"}) {
    EXPECT_EQ(std::count(lines.begin(), lines.end(), absent), 0) << absent;
  }
  EXPECT_FALSE(ann.WaitForType(kLoginConfirmType, 0ms));
  EXPECT_FALSE(creator.WaitForType(kLoginConfirmType, 0ms));
}

// The pool alone: its queue bound, its pause, and a job that throws.
TEST(PasswordChecksTest, AFullQueueRefusesAndAThrowingJobLeavesTheWorkerServing) {
  protocol::PasswordChecks pool;
  pool.SetPaused(true);
  std::atomic<int> ran{0};
  const protocol::PasswordChecks::Bounds bounds{.threads = 1, .queue = 2};
  EXPECT_TRUE(pool.Submit([] { throw std::runtime_error("no random bytes"); }, bounds));
  EXPECT_TRUE(pool.Submit([&] { ++ran; }, bounds));
  EXPECT_FALSE(pool.Submit([&] { ran += 100; }, bounds)) << "two wait already";
  EXPECT_EQ(pool.Waiting(), 2u);
  pool.SetPaused(false);
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (ran.load() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(ran.load(), 1);
  EXPECT_EQ(pool.Waiting(), 0u);
}

}  // namespace
}  // namespace veyrune
