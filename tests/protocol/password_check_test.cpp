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
#include "support/login_clock.h"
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
  void SetUp() override { protocol::ResetLoginGuards(clock_.clock()); }

  void TearDown() override {
    protocol::ThePasswordChecks().SetPaused(false);
    SetGameLimits(GameLimits{});
    TheGamePort().set_loop_threads(0);
    shard_.ShutDown();
    protocol::ResetLoginGuards();
  }

  // Ann and Bob, and `others` more players from ID 3 on.
  void Start(int others = 0) {
    std::string players =
        "[Player 1]\r\nName=Ann\r\nPassword=pw\r\nX=554\r\nY=576\r\n"
        "[Player 2]\r\nName=Bob\r\nPassword=pw\r\nX=556\r\nY=576\r\n";
    for (int id = 3; id < 3 + others; ++id) {
      players += "[Player " + std::to_string(id) + "]\r\nName=P" + std::to_string(id) +
                 "\r\nPassword=pw\r\nX=" + std::to_string(500 + id) + "\r\nY=500\r\n";
    }
    shard_.Write("data/players.ini", players);
    ASSERT_TRUE(shard_.Start()) << shard_.Transcript();
  }

  void Connect(TestClient& client) { ASSERT_TRUE(client.Connect("127.0.0.1", shard_.port())) << client.error(); }

  void MoveClockOn(std::chrono::seconds by) { clock_.MoveOn(by); }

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

  testing::MovableLoginClock clock_;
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

TEST_F(PasswordCheckTest, AFullQueueKeepsLoginsAndCreationsWaitingForTheirTurn) {
  Start();
  GameLimits limits;
  limits.hashing_queue = 1;
  SetGameLimits(limits);
  Pause();
  TestClient ann, bob, creator;
  bob.set_source_address("127.0.0.2");
  creator.set_source_address("127.0.0.3");
  for (TestClient* client : {&ann, &bob, &creator}) Connect(*client);
  ASSERT_TRUE(ann.Send(BuildLogin(LoginForm{.player_id = 1, .password = "pw"})));
  ASSERT_TRUE(WaitForWaitingChecks(1));
  ASSERT_TRUE(bob.Send(BuildLogin(LoginForm{.player_id = 2, .password = "pw"})));
  ASSERT_TRUE(creator.Send(BuildLogin(NewCharacterForm("Dan", "pw"))));
  ASSERT_TRUE(WaitForWaitingChecks(3)) << "none refused: they wait";
  for (TestClient* client : {&bob, &creator}) EXPECT_TRUE(client->NoneOfTypeWithin(kLoginRefusedType, 200ms));

  Resume();
  for (TestClient* client : {&ann, &bob, &creator}) EXPECT_TRUE(client->WaitForType(kLoginConfirmType));
  Settle();
  EXPECT_EQ(LinesEqual(kBusy), 0u);
  EXPECT_EQ(LinesEqual("Player created: Dan."), 1u);
}

TEST_F(PasswordCheckTest, AFloodFromOneAddressHoldsItsFewPlacesAndPlayersOfManyAddressesAreAllChecked) {
  constexpr int kHonest = 20;
  Start(kHonest);
  GameLimits limits;
  limits.hashing_queue = 8;
  limits.connections_per_address = 100;
  SetGameLimits(limits);
  Pause();
  std::vector<std::unique_ptr<TestClient>> flood, honest;
  for (int i = 0; i < 8; ++i) {
    flood.push_back(std::make_unique<TestClient>());
    flood.back()->set_source_address("127.0.0.9");
    Connect(*flood.back());
    ASSERT_TRUE(flood.back()->Send(BuildLogin(LoginForm{.player_id = 1, .password = "wrong"})));
  }
  ASSERT_TRUE(WaitForWaitingChecks(8));
  EXPECT_EQ(protocol::ThePasswordChecks().JobsOf("127.0.0.9"),
            (protocol::PasswordChecks::KeyJobs{.queued = 4, .waiting = 4}));
  for (int k = 0; k < kHonest; ++k) {
    honest.push_back(std::make_unique<TestClient>());
    honest.back()->set_source_address("127.0.1." + std::to_string(k + 1));
    Connect(*honest.back());
    ASSERT_TRUE(honest.back()->Send(BuildLogin(LoginForm{.player_id = static_cast<uint32_t>(3 + k), .password = "pw"})));
  }
  ASSERT_TRUE(WaitForWaitingChecks(8 + kHonest)) << "every login waits, none is refused";

  Resume();
  for (int k = 0; k < kHonest; ++k) EXPECT_TRUE(honest[k]->WaitForType(kLoginConfirmType)) << "player " << 3 + k;
  for (auto& client : flood) {
    auto answer = client->WaitForType(kLoginRefusedType);
    ASSERT_TRUE(answer);
    EXPECT_EQ(DecodeLoginRefused(*answer)->code, 0);
  }
  Settle();
  EXPECT_EQ(LinesEqual(kBusy), 0u);
}

TEST_F(PasswordCheckTest, ALoginNotCheckedWithinTheLoginTimeLimitIsRefusedWithOneLine) {
  Start();
  GameLimits limits;
  limits.hashing_queue = 1;
  limits.login_time_limit = 30s;
  SetGameLimits(limits);
  Pause();
  // Ann's login takes the queue's one place; Bob's and a creation wait.
  TestClient ann, bob, creator;
  for (TestClient* client : {&ann, &bob, &creator}) Connect(*client);
  ASSERT_TRUE(ann.Send(BuildLogin(LoginForm{.player_id = 1, .password = "pw"})));
  ASSERT_TRUE(WaitForWaitingChecks(1));
  ASSERT_TRUE(bob.Send(BuildLogin(LoginForm{.player_id = 2, .password = "pw"})));
  ASSERT_TRUE(creator.Send(BuildLogin(NewCharacterForm("Dan", "pw"))));
  ASSERT_TRUE(WaitForWaitingChecks(3));

  MoveClockOn(31s);
  // The next login finds the two that waited past their time: refused at
  // once, though no hashing thread has been free all along.
  TestClient late_comer;
  late_comer.set_source_address("127.0.0.2");
  Connect(late_comer);
  ASSERT_TRUE(late_comer.Send(BuildLogin(NewCharacterForm("Eve", "pw"))));
  for (TestClient* client : {&bob, &creator}) {
    auto answer = client->WaitForType(kLoginRefusedType);
    ASSERT_TRUE(answer);
    EXPECT_EQ(DecodeLoginRefused(*answer)->code, 0);
    EXPECT_TRUE(client->WaitClosed());
  }
  // Ann's, queued as long, is not checked either once a thread is free;
  // Eve's came in time.
  Resume();
  EXPECT_TRUE(ann.WaitForType(kLoginRefusedType));
  EXPECT_TRUE(late_comer.WaitForType(kLoginConfirmType));
  Settle();
  EXPECT_EQ(LinesEqual(kBusy), 1u) << "one line per address per minute";
  EXPECT_EQ(LinesEqual("Player created: Dan."), 0u);
  EXPECT_EQ(TheWorld().data.PlayerAt(1)->Online(), 0);
  EXPECT_EQ(TheWorld().data.PlayerAt(2)->Online(), 0);
  // Refusals for want of a check are no failed logins.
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

// The pool alone: its places per key, its turns, its deadlines, its bound
// on the jobs waiting, and a job that throws.
class PasswordChecksTest : public ::testing::Test {
 protected:
  using Clock = protocol::PasswordChecks::Clock;

  PasswordChecksTest() {
    pool_.SetClock([this] { return Clock::time_point{} + std::chrono::seconds(now_.load()); });
    pool_.SetPaused(true);
  }

  // A job of `key` that notes its name, and whether it ran or came too
  // late, in the order the pool got to them.
  bool Submit(const std::string& key, const std::string& name, protocol::PasswordChecks::Bounds bounds,
              std::chrono::seconds deadline = 3600s) {
    return pool_.Submit(key, Clock::time_point{} + deadline,
                        [this, name](bool in_time) {
                          std::lock_guard guard(lock_);
                          (in_time ? ran_ : late_).push_back(name);
                        },
                        bounds);
  }

  // Resumes the pool and waits until `count` jobs have been told.
  bool RunUntilTold(size_t count) {
    pool_.SetPaused(false);
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard guard(lock_);
        if (ran_.size() + late_.size() >= count) return true;
      }
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }

  std::vector<std::string> Ran() {
    std::lock_guard guard(lock_);
    return ran_;
  }
  std::vector<std::string> Late() {
    std::lock_guard guard(lock_);
    return late_;
  }

  std::atomic<int64_t> now_{0};
  std::mutex lock_;
  std::vector<std::string> ran_, late_;
  protocol::PasswordChecks pool_;  // last: its workers end before what they write to
};

TEST_F(PasswordChecksTest, AKeyThatCameFirstWithManyJobsHoldsItsPlacesAndEveryLaterKeyGoesBeforeItsNext) {
  // One worker, so the order the jobs ran in is the order of their places.
  const protocol::PasswordChecks::Bounds bounds{.threads = 1, .queue = 4, .per_key = 2, .waiting = 100};
  for (int i = 1; i <= 20; ++i) ASSERT_TRUE(Submit("flood", "flood " + std::to_string(i), bounds));
  EXPECT_EQ(pool_.JobsOf("flood"), (protocol::PasswordChecks::KeyJobs{.queued = 2, .waiting = 18}))
      << "the rest of the queue stays free for others";
  for (int k = 1; k <= 10; ++k) ASSERT_TRUE(Submit("honest " + std::to_string(k), "honest " + std::to_string(k), bounds));
  EXPECT_EQ(pool_.Waiting(), 30u) << "nothing refused: what finds no place waits";
  EXPECT_EQ(pool_.JobsOf("honest 1"), (protocol::PasswordChecks::KeyJobs{.queued = 1, .waiting = 0}));
  EXPECT_EQ(pool_.JobsOf("honest 3"), (protocol::PasswordChecks::KeyJobs{.queued = 0, .waiting = 1}));

  ASSERT_TRUE(RunUntilTold(30));
  const std::vector<std::string> ran = Ran();
  ASSERT_EQ(ran.size(), 30u);
  EXPECT_TRUE(Late().empty());
  // The flood's two places came first; its next job waited for its turn
  // behind every key that was waiting by then.
  const auto third_flood = std::find(ran.begin(), ran.end(), "flood 3");
  for (int k = 1; k <= 10; ++k) {
    const auto honest = std::find(ran.begin(), ran.end(), "honest " + std::to_string(k));
    EXPECT_LT(honest, third_flood) << "honest " << k;
  }
  // One key's jobs keep their order.
  std::vector<std::string> flood;
  std::copy_if(ran.begin(), ran.end(), std::back_inserter(flood), [](const std::string& n) { return n.starts_with("flood"); });
  for (size_t i = 0; i < flood.size(); ++i) EXPECT_EQ(flood[i], "flood " + std::to_string(i + 1));
}

TEST_F(PasswordChecksTest, AJobNotTakenByItsDeadlineIsToldSoQueuedOrWaitingAndTheOthersRun) {
  const protocol::PasswordChecks::Bounds bounds{.threads = 1, .queue = 1, .per_key = 4, .waiting = 100};
  ASSERT_TRUE(Submit("a", "queued", bounds, 30s));
  ASSERT_TRUE(Submit("b", "waiting", bounds, 30s));
  now_ = 31;
  // The next submission finds the waiting job late, with every worker held.
  ASSERT_TRUE(Submit("c", "in time", bounds, 61s));
  EXPECT_EQ(Late(), std::vector<std::string>{"waiting"});
  EXPECT_EQ(pool_.Waiting(), 2u);

  ASSERT_TRUE(RunUntilTold(3));
  EXPECT_EQ(Late(), (std::vector<std::string>{"waiting", "queued"}));
  EXPECT_EQ(Ran(), std::vector<std::string>{"in time"});
}

TEST_F(PasswordChecksTest, AJobBeyondTheWaitingBoundIsRefusedAndAThrowingJobLeavesTheWorkerServing) {
  const protocol::PasswordChecks::Bounds bounds{.threads = 1, .queue = 1, .per_key = 4, .waiting = 1};
  EXPECT_TRUE(pool_.Submit("a", Clock::time_point{} + 60s, [](bool) { throw std::runtime_error("no random bytes"); },
                           bounds));
  EXPECT_TRUE(Submit("a", "second", bounds));
  EXPECT_FALSE(Submit("b", "third", bounds)) << "one waits already";
  EXPECT_EQ(pool_.Waiting(), 2u);
  ASSERT_TRUE(RunUntilTold(1));
  pool_.WaitUntilIdle();
  EXPECT_EQ(Ran(), std::vector<std::string>{"second"});
  EXPECT_EQ(pool_.Waiting(), 0u);
  EXPECT_TRUE(Submit("b", "after", bounds)) << "room again";
  ASSERT_TRUE(RunUntilTold(2));
}

}  // namespace
}  // namespace veyrune
