#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <thread>

#include "server/console_log_file.h"
#include "server/server.h"
#include "support/memory_console.h"
#include "support/temp_dir.h"
#include "support/write_failures.h"
#include "ini/ini.h"
#include "server/config.h"

namespace veyrune {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::MemoryConsole;
using testing::TempDir;

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// A server on a temporary program directory with four empty map files, its
// own state flags, log and console, and the background thread running.
class ServerFixture : public ::testing::Test {
 protected:
  // Start checks that the four map files exist, and empty ones satisfy it. The logs folder is made
  // here because the shutdown does not create it. No config.ini exists yet, so a test that needs
  // paths calls ChooseMapFiles or writes the file and builds another Server.
  ServerFixture() {
    for (const char* name : {"map0.mul", "statics0.mul", "tiledata.mul", "staidx0.mul"}) {
      std::ofstream(home.path() / name) << "";
    }
    std::filesystem::create_directory(home.path() / "logs");
    server = std::make_unique<Server>(states, log, console, home.path());
  }
  // The order matters: a running operation still uses the server and its steps, so it must end
  // before the server is destroyed. The background thread is stopped last, so lines queued until
  // then still have a reader.
  ~ServerFixture() override {
    server->WaitForOperations();
    server.reset();
    background.Terminate();
  }

  // An empty result means the path was accepted, hence ASSERT_FALSE on the optional. A failed
  // ASSERT here leaves only this helper, and the calling test goes on.
  void ChooseMapFiles() {
    for (MapFile file : kMapFiles) {
      ASSERT_FALSE(server->SetMapFilePath(file, (home.path() / MapFileName(file)).string()));
    }
  }

  // The operation is awaited first because it can queue lines until its end. With the two waits
  // swapped, the queues could be empty for a moment while more lines were still to come.
  void WaitForConsole() {
    server->WaitForOperations();
    while (!log.QueuesEmpty()) SleepMs(1);
  }

  // Returns everything shown since the fixture was built, not just the lines of the last command,
  // so tests with several commands expect the earlier lines again.
  std::vector<std::string> Lines() {
    WaitForConsole();
    return console.Lines();
  }

  TempDir home;
  ServerStates states;
  Log log;
  MemoryConsole console;
  // Declared after log and console, which it holds on to: members are built in this order and
  // destroyed in reverse, so both outlive the thread.
  BackgroundThread background{log, console};
  // A pointer, so that a test can write config.ini first and then replace the server with one that
  // reads it.
  std::unique_ptr<Server> server;
};

// Every command's checks, in their order, with their refusal messages.
TEST_F(ServerFixture, RefusalsOfEveryCommand) {
  enum Command { kStart, kShutDown, kSave, kKick, kList, kBrowse };
  struct Case {
    Command command;
    bool active, starting, saving, shutting_down;
    const char* message;
  };
  // Most rows leave several reasons for a refusal standing at once, and the message tells which
  // check comes first. With active off and the other three flags on, Start answers "Server is
  // shutting down."; with shutting_down off as well it names the save, and then the start. The
  // "not active" rows have all flags off, so they do not pin where that check stands among the
  // others.
  const Case cases[] = {
      {kStart, true, true, true, true, "Server is already active."},
      {kStart, false, true, true, true, "Server is shutting down."},
      {kStart, false, true, true, false, "Server is saving world state."},
      {kStart, false, true, false, false, "Server is already starting."},
      {kShutDown, true, true, true, true, "Server is already shutting down."},
      {kShutDown, true, true, true, false, "Server is saving world state."},
      {kShutDown, true, true, false, false, "Server is starting."},
      {kShutDown, false, false, false, false, "Server is not active."},
      {kSave, true, true, true, true, "Server is shutting down."},
      {kSave, true, true, true, false, "Server is already saving world state."},
      {kSave, true, true, false, false, "Server is starting."},
      {kSave, false, false, false, false, "Server is not active."},
      {kKick, true, true, true, true, "Server is shutting down."},
      {kKick, true, true, true, false, "Server is saving world state."},
      {kKick, true, true, false, false, "Server is starting."},
      {kKick, false, false, false, false, "Server is not active."},
      {kList, true, true, true, true, "Server is shutting down."},
      {kList, true, true, true, false, "Server is saving world state."},
      {kList, true, true, false, false, "Server is starting."},
      {kList, false, false, false, false, "Server is not active."},
      {kBrowse, true, false, false, false, "Not possible while server is active."},
  };
  for (const Case& c : cases) {
    // All four flags are set for every row, so nothing carries over from the row before.
    states.active.Set(c.active);
    states.starting.Set(c.starting);
    states.saving.Set(c.saving);
    states.shutting_down.Set(c.shutting_down);
    std::optional<std::string> refusal;
    switch (c.command) {
      case kStart: refusal = server->Start(); break;
      case kShutDown: refusal = server->ShutDownCommand(); break;
      case kSave: refusal = server->SaveCommand(); break;
      case kKick: refusal = server->KickCommand(); break;
      case kList: refusal = server->ListCommand(); break;
      // The path ends in the right file name, so the active flag is what gets it refused here.
      case kBrowse: refusal = server->SetMapFilePath(MapFile::kMap0, "/x/map0.mul"); break;
    }
    // Must stop the test on failure, since the next line dereferences the optional.
    ASSERT_TRUE(refusal.has_value()) << c.message;
    EXPECT_EQ(*refusal, c.message);
    // A refused command changes nothing.
    EXPECT_EQ(states.active.Get(), c.active);
    EXPECT_EQ(states.starting.Get(), c.starting);
    EXPECT_EQ(states.saving.Get(), c.saving);
    EXPECT_EQ(states.shutting_down.Get(), c.shutting_down);
    EXPECT_FALSE(server->OperationsRunning());
  }
}

// The paths come from config.ini; the checks run in file order and stop at
// the first failure. A relative path is taken from the program directory.
TEST_F(ServerFixture, StartChecksTheFourPathsInOrder) {
  struct Case {
    std::string map0, statics0, tiledata, staidx0;
    const char* message;
  };
  // Each file gets both its checks before the next file is looked at: in the fifth row the missing
  // statics0.mul is reported although "x" and "y" are invalid names. "/nowhere/MAP0.MUL" and
  // "/nowhere/xstatics0.mul" pass the name check, which compares the end of the path without
  // regard to case, and fail only because no such file exists.
  const Case cases[] = {
      {"", "", "", "", "Invalid Path to map0.mul."},
      {"map0.mu", "statics0.mul", "tiledata.mul", "staidx0.mul", "Invalid Path to map0.mul."},
      {"/nowhere/MAP0.MUL", "statics0.mul", "tiledata.mul", "staidx0.mul", "Could not find map0.mul."},
      {"map0.mul", "", "tiledata.mul", "staidx0.mul", "Invalid Path to statics0.mul."},
      {"map0.mul", "/nowhere/xstatics0.mul", "x", "y", "Could not find statics0.mul."},
      {"map0.mul", "statics0.mul", "tiledata.mu", "staidx0.mul", "Invalid Path to tiledata.mul."},
      {"map0.mul", "statics0.mul", "tiledata.mul", "missing/staidx0.mul", "Could not find staidx0.mul."},
  };
  for (const Case& c : cases) {
    std::ofstream(home.path() / "config.ini") << "[Paths]\r\nPath to map0.mul=" << c.map0
                                              << "\r\nPath to statics0.mul=" << c.statics0
                                              << "\r\nPath to tiledata.mul=" << c.tiledata
                                              << "\r\nPath to staidx0.mul=" << c.staidx0 << "\r\n";
    // Built after config.ini is written, so that it takes this row's paths; the fixture's own
    // server dates from before the file.
    Server fresh(states, log, console, home.path());
    EXPECT_EQ(fresh.Start(), std::optional<std::string>(c.message));
    EXPECT_FALSE(states.starting.Get());
  }
}

TEST_F(ServerFixture, ChoosingAnInvalidPathKeepsTheOldOne) {
  ChooseMapFiles();
  EXPECT_EQ(server->SetMapFilePath(MapFile::kTiledata, "/data/tiledata.mu"),
            std::optional<std::string>("Invalid Path to tiledata.mul."));
  EXPECT_EQ(server->map_paths()[MapFile::kTiledata], (home.path() / "tiledata.mul").string());
  // Only the end of the path counts, in any letter case.
  EXPECT_FALSE(server->SetMapFilePath(MapFile::kMap0, "C:\\DATA\\XMAP0.MUL"));
}

TEST_F(ServerFixture, StartWritesThePathsAndRunsTheSequence) {
  std::ofstream(home.path() / "config.ini") << "[HTTP Service]\r\nUse=2\r\nPort=8080\r\n";
  server = std::make_unique<Server>(states, log, console, home.path());
  ChooseMapFiles();
  int created = 0, loaded = 0, http = 0;
  std::vector<std::string> scripts;
  SequenceSteps steps;
  steps.create_world = [&] { ++created; };
  steps.load_steps.push_back({"maps", [&](const MapPaths& paths) {
                                ++loaded;
                                return paths[MapFile::kMap0] == (home.path() / "map0.mul").string();
                              }});
  steps.start_http = [&](const HttpSettings&) { return uint16_t(++http); };
  steps.start_misc_script = [&](std::string_view name) { scripts.emplace_back(name); };
  server->SetSteps(steps);

  ASSERT_EQ(server->Start(), std::nullopt);
  EXPECT_THAT(Lines(), ElementsAre("Starting...", "...done."));
  EXPECT_TRUE(states.active.Get());
  EXPECT_FALSE(states.starting.Get());
  EXPECT_EQ(created, 1);
  EXPECT_EQ(loaded, 1);
  // "Use" must be exactly 1.
  EXPECT_EQ(http, 0);
  EXPECT_THAT(scripts, ElementsAre("onstart"));

  // The chosen paths are in config.ini, beside the sections that were there.
  Server reread(states, log, console, home.path());
  EXPECT_EQ(reread.map_paths()[MapFile::kStaidx0], (home.path() / "staidx0.mul").string());
  std::ifstream config(home.path() / "config.ini");
  std::string text((std::istreambuf_iterator<char>(config)), {});
  EXPECT_THAT(text, HasSubstr("Port=8080"));
}

TEST_F(ServerFixture, AFailedLoadStepLeavesTheServerInactiveAndEmptied) {
  ChooseMapFiles();
  int erased = 0, port_opened = 0, later_step = 0;
  SequenceSteps steps;
  steps.load_steps.push_back({"maps", [&](const MapPaths&) {
                                log.Line(0, "Loading map0.mul...");
                                log.Append(0, "failed.");
                                return false;
                              }});
  steps.load_steps.push_back({"types", [&](const MapPaths&) { return ++later_step > 0; }});
  steps.open_game_port = [&] { return uint16_t(++port_opened); };
  steps.erase_world = [&] { ++erased; };
  server->SetSteps(steps);
  ASSERT_EQ(server->Start(), std::nullopt);
  EXPECT_THAT(Lines(), ElementsAre("Starting...", "Loading map0.mul...failed.", "...failed."));
  EXPECT_FALSE(states.active.Get());
  EXPECT_FALSE(states.starting.Get());
  EXPECT_EQ(later_step, 0);
  EXPECT_EQ(port_opened, 0);
  EXPECT_EQ(erased, 1);
  // A new start is allowed.
  EXPECT_EQ(server->Start(), std::nullopt);
}

// A step that throws ends the start; what it says of the failure comes
// first, as a line of its own.
TEST_F(ServerFixture, AStepThatThrowsFailsTheStartWithItsReason) {
  ChooseMapFiles();
  struct Case {
    std::function<uint16_t()> open_game_port;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {[]() -> uint16_t { throw StartStepError("Cannot open the game port 12346: Address already in use"); },
       {"Starting...", "Cannot open the game port 12346: Address already in use.", "...failed."}},
      {[]() -> uint16_t { throw std::runtime_error("no more threads"); },
       {"Starting...", "The start failed on an unexpected error: no more threads.", "...failed."}},
      {[]() -> uint16_t { throw 7; }, {"Starting...", "...failed."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines[1]);
    int erased = 0;
    SequenceSteps steps;
    steps.open_game_port = c.open_game_port;
    steps.erase_world = [&] { ++erased; };
    server->SetSteps(steps);
    ASSERT_EQ(server->Start(), std::nullopt);
    EXPECT_EQ(Lines(), c.lines);
    EXPECT_FALSE(states.active.Get());
    EXPECT_EQ(erased, 1);
  }
}

// The start names the ports it opened; an HTTP service that cannot start
// says why on its own line and the start goes on without it.
TEST_F(ServerFixture, TheStartNamesItsPortsAndWhyTheHttpServiceFailed) {
  struct Case {
    const char* http_keys;
    std::function<uint16_t(const HttpSettings&)> start_http;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"Use=1\r\nPort=8080\r\n",
       [](const HttpSettings& http) { return uint16_t(std::stoi(http.port)); },
       {"Starting...", "Game port 12346 open.", "Starting HTTP Service...done.", "HTTP Service on port 8080.",
        "...done."}},
      {"Use=1\r\nPort=80\r\n",
       [](const HttpSettings&) -> uint16_t { throw StartStepError("Cannot open the HTTP port 80: Permission denied"); },
       {"Starting...", "Game port 12346 open.",
        "Starting HTTP Service...failed: Cannot open the HTTP port 80: Permission denied.", "...done."}},
      {"Use=0\r\nPort=80\r\n", [](const HttpSettings&) -> uint16_t { throw std::logic_error("never started"); },
       {"Starting...", "Game port 12346 open.", "...done."}},
      // What config.ini holds that is no setting is said first.
      {"Use=yes\r\nPort=80\r\n", [](const HttpSettings&) -> uint16_t { throw std::logic_error("never started"); },
       {"Starting...", "config.ini: [HTTP Service] Use=yes is not 0 or 1: 0 is used.", "Game port 12346 open.",
        "...done."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.http_keys);
    std::ofstream(home.path() / "config.ini") << "[HTTP Service]\r\n" << c.http_keys;
    server = std::make_unique<Server>(states, log, console, home.path());
    ChooseMapFiles();
    SequenceSteps steps;
    steps.open_game_port = [] { return uint16_t{12346}; };
    steps.start_http = c.start_http;
    server->SetSteps(steps);
    ASSERT_EQ(server->Start(), std::nullopt);
    EXPECT_EQ(Lines(), c.lines);
    EXPECT_TRUE(states.active.Get());
    ASSERT_EQ(server->ShutDownCommand(), std::nullopt);
    server->WaitForOperations();
  }
}

TEST_F(ServerFixture, TwoStartsAtTheSameInstantPassOnce) {
  ChooseMapFiles();
  std::atomic<int> created = 0;
  SequenceSteps steps;
  steps.create_world = [&] { ++created; };
  server->SetSteps(steps);
  for (int round = 0; round < 20; ++round) {
    // The round before left the server active, which would make both calls fail.
    states.active.Set(false);
    std::atomic<bool> go = false;
    std::optional<std::string> results[2];
    std::thread threads[2];
    for (int i = 0; i < 2; ++i) {
      // Both threads spin until go is set, so that their calls fall as close together as possible.
      // The index is captured by value because the loop changes it while the threads run.
      threads[i] = std::thread([&, i] {
        while (!go) {
        }
        results[i] = server->Start();
      });
    }
    go = true;
    threads[0].join();
    threads[1].join();
    server->WaitForOperations();
    int passed = !results[0].has_value() + !results[1].has_value();
    EXPECT_EQ(passed, 1);
    const std::string& refusal = results[0] ? *results[0] : *results[1];
    // Which refusal the loser gets depends on timing: "already starting" while the winner's
    // operation runs, "already active" once it has finished.
    EXPECT_TRUE(refusal == "Server is already starting." || refusal == "Server is already active.") << refusal;
  }
  EXPECT_EQ(created, 20);
}

TEST_F(ServerFixture, SaveSucceedsOrFailsWithItsLines) {
  states.active.Set(true);
  std::optional<std::string> failure;
  SequenceSteps steps;
  steps.write_world_state = [&](const SaveSettings&) {
    log.Line(0, "Saving " + server->home_text() + "data/players.ini...");
    if (failure) return SaveResult::Failed(*failure);
    log.Append(0, "done.");
    return SaveResult{};
  };
  server->SetSteps(steps);
  ASSERT_EQ(server->SaveCommand(), std::nullopt);
  std::string players = "Saving " + server->home_text() + "data/players.ini...";
  EXPECT_THAT(Lines(), ElementsAre("Saving world state...", players + "done.", "...done."));
  // The failed file's line carries the system's reason when there is one.
  failure = "Permission denied";
  ASSERT_EQ(server->SaveCommand(), std::nullopt);
  server->WaitForOperations();
  failure = "";
  server->WaitForOperations();
  ASSERT_EQ(server->SaveCommand(), std::nullopt);
  EXPECT_THAT(Lines(), ElementsAre("Saving world state...", players + "done.", "...done.",
                                   "Saving world state...", players + "failed: Permission denied.", "...failed.",
                                   "Saving world state...", players + "failed.", "...failed."));
  // The server stays active and a new save is allowed.
  EXPECT_TRUE(states.active.Get());
  EXPECT_FALSE(states.saving.Get());
}

TEST_F(ServerFixture, ListOnlinePlayers) {
  states.active.Set(true);
  std::vector<OnlinePlayer> online;
  SequenceSteps steps;
  steps.online_players = [&] { return online; };
  server->SetSteps(steps);
  ASSERT_EQ(server->ListCommand(), std::nullopt);
  // The first listing must be over before the vector it copies from is changed.
  server->WaitForOperations();
  // The second number is the ID shown in the listing; the first is the index that kick_player
  // receives in the kick test. With nobody online the line ends after "(0): " and has no full
  // stop.
  online = {{3, 12, "Anna"}, {7, 40, "Bert"}};
  ASSERT_EQ(server->ListCommand(), std::nullopt);
  EXPECT_THAT(Lines(), ElementsAre("Online players (0): ", "Online players (2): Anna (ID: 12), Bert (ID: 40)."));
}

TEST_F(ServerFixture, KickWaitsForEachPlayerAndASecondKickDoesNothing) {
  states.active.Set(true);
  // Atomic because the test changes it while the kick is asking for it. Calling kick_player does
  // not end the wait; player_online has to turn false first.
  std::atomic<bool> anna_online = true;
  std::vector<uint32_t> kicked;
  SequenceSteps steps;
  steps.online_players = [&] { return std::vector<OnlinePlayer>{{3, 12, "Anna"}}; };
  steps.kick_player = [&](uint32_t index) { kicked.push_back(index); };
  steps.player_online = [&](uint32_t) { return anna_online.load(); };
  server->SetSteps(steps);
  ASSERT_EQ(server->KickCommand(), std::nullopt);
  while (!states.kick_in_progress.Get()) SleepMs(1);
  // A second kick while one runs returns without a line.
  ASSERT_EQ(server->KickCommand(), std::nullopt);
  // Keeps Anna online for a while after the kick has begun, so that the operation really has to
  // wait for her.
  SleepMs(50);
  anna_online = false;
  EXPECT_THAT(Lines(), ElementsAre("Kicking online players...", "...done."));
  EXPECT_THAT(kicked, ElementsAre(3u));
  EXPECT_FALSE(states.kick_in_progress.Get());
}

TEST_F(ServerFixture, ShutdownRunsEveryStepAndWritesTheConsoleLog) {
  ChooseMapFiles();
  std::vector<std::string> order;
  SequenceSteps steps;
  steps.start_misc_script = [&](std::string_view name) {
    order.emplace_back(name);
    if (name == "onshutdown") {
      std::thread([&] {
        SleepMs(30);
        states.shutdown_script_finished.Set(true);
      }).detach();
    }
  };
  steps.stop_http = [&] { order.push_back("http"); };
  steps.close_game_port = [&] { order.push_back("port"); };
  steps.write_world_state = [&](const SaveSettings&) {
    order.push_back(states.active.Get() ? "save while active" : "save");
    return SaveResult{};
  };
  steps.erase_world = [&] { order.push_back("erase"); };
  server->SetSteps(steps);
  ASSERT_EQ(server->Start(), std::nullopt);
  server->WaitForOperations();
  ASSERT_EQ(server->ShutDownCommand(), std::nullopt);
  std::vector<std::string> lines = Lines();
  EXPECT_THAT(order, ElementsAre("onstart", "onshutdown", "http", "port", "save", "erase"));
  EXPECT_FALSE(states.active.Get());
  EXPECT_FALSE(states.shutting_down.Get());

  std::string home_text = server->home_text();
  ASSERT_EQ(lines.size(), 13u);
  EXPECT_EQ(lines[2], "Shutting down...");
  EXPECT_EQ(lines[3], "Stopping HTTP Service...done.");
  EXPECT_EQ(lines[4], "Stopping server activity...");
  EXPECT_EQ(lines[5], "Kicking online players...");
  EXPECT_EQ(lines[6], "...done.");
  EXPECT_EQ(lines[7], "...done.");
  EXPECT_EQ(lines[8], "Saving world state...");
  EXPECT_EQ(lines[9], "...done.");
  // "Saving <home>logs/dd-mm-yyyy (hh-mm-ss).txt...done."
  const std::string prefix = "Saving " + home_text + "logs/";
  const std::string suffix = ".txt...done.";
  ASSERT_TRUE(lines[10].starts_with(prefix) && lines[10].ends_with(suffix)) << lines[10];
  std::string stamp = lines[10].substr(prefix.size(), lines[10].size() - prefix.size() - suffix.size());
  ASSERT_EQ(stamp.size(), 21u) << stamp;
  for (size_t i = 0; i < stamp.size(); ++i) {
    const char shape = "00-00-0000 (00-00-00)"[i];
    if (shape == '0') {
      EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(stamp[i]))) << stamp;
    } else {
      EXPECT_EQ(stamp[i], shape) << stamp;
    }
  }
  EXPECT_EQ(lines[11], "Erasing memory...done.");
  EXPECT_EQ(lines[12], "...done.");

  // The file holds the console up to its own line, then the two closing words.
  std::ifstream file(home.path() / "logs" / (stamp + ".txt"), std::ios::binary);
  ASSERT_TRUE(file);
  std::string content((std::istreambuf_iterator<char>(file)), {});
  std::string expected;
  for (size_t i = 0; i <= 10; ++i) {
    expected += (i == 10) ? lines[i].substr(0, lines[i].size() - 5) : lines[i] + "\n";
  }
  EXPECT_EQ(content, expected + "done.\n...done.\n");
}

TEST_F(ServerFixture, ShutdownWithoutLogsFolderGoesOn) {
  std::filesystem::remove_all(home.path() / "logs");
  states.active.Set(true);
  ASSERT_EQ(server->ShutDownCommand(), std::nullopt);
  auto lines = Lines();
  ASSERT_GE(lines.size(), 3u);
  // Third from the end is the line of the console log, followed by the erasing of memory and the
  // closing "...done.". The failure to write the file does not stop either of them.
  EXPECT_THAT(lines[lines.size() - 3], ::testing::EndsWith(".txt...failed."));
  EXPECT_EQ(lines.back(), "...done.");
  EXPECT_FALSE(std::filesystem::exists(home.path() / "logs"));
  EXPECT_FALSE(states.shutting_down.Get());
}

TEST_F(ServerFixture, ScriptShutDownDuringShutdownIsIgnored) {
  states.active.Set(true);
  std::atomic<int> nested_returned = 0;
  SequenceSteps steps;
  steps.start_misc_script = [&](std::string_view name) {
    if (name != "onshutdown") return;
    // The "onshutdown" script itself asks for a shutdown.
    std::thread([&] {
      server->ScriptShutDown();
      // Counted before the flag is set; in the other order the shutdown could end, and the test
      // read the count, before it went up.
      ++nested_returned;
      states.shutdown_script_finished.Set(true);
    }).detach();
  };
  server->SetSteps(steps);
  ASSERT_EQ(server->ShutDownCommand(), std::nullopt);
  auto lines = Lines();
  EXPECT_EQ(nested_returned, 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Shutting down..."), 1);
  EXPECT_FALSE(states.active.Get());
}

// A server whose save fails or succeeds as the test says, counting what
// the shutdown did.
class ShutdownFixture : public ServerFixture {
 protected:
  ShutdownFixture() {
    ChooseMapFiles();
    steps.start_misc_script = [this](std::string_view name) {
      order.emplace_back(name);
      if (name == "onshutdown") states.shutdown_script_finished.Set(true);
    };
    steps.stop_http = [this] { order.push_back("http"); };
    steps.close_game_port = [this] { order.push_back("port"); };
    steps.write_world_state = [this](const SaveSettings&) {
      order.push_back("save");
      log.Line(0, "Saving " + server->home_text() + "data/players.ini...");
      if (!failure.empty()) return SaveResult::Failed(failure);
      log.Append(0, "done.");
      return SaveResult{};
    };
    steps.erase_world = [this] { order.push_back("erase"); };
    server->SetSteps(steps);
  }

  void StartServer() {
    ASSERT_EQ(server->Start(), std::nullopt);
    server->WaitForOperations();
    ASSERT_TRUE(states.active.Get());
    order.clear();
  }

  std::vector<std::string> LogFiles() const { return testing::SortedNames(home.path() / "logs"); }

  SequenceSteps steps;
  std::vector<std::string> order;
  std::string failure;
};

// A shutdown whose save fails erases nothing: the world stays in memory,
// the server active with the port closed, and the operator is told; the
// next shutdown goes on at the save.
TEST_F(ShutdownFixture, AFailedSaveKeepsTheWorldUntilAShutdownSavesIt) {
  StartServer();
  failure = "Permission denied";
  ASSERT_EQ(server->ShutDownCommand(), std::nullopt);
  std::vector<std::string> lines = Lines();
  EXPECT_THAT(order, ElementsAre("onshutdown", "http", "port", "save"));
  EXPECT_TRUE(states.active.Get());
  EXPECT_FALSE(states.shutting_down.Get());
  EXPECT_TRUE(server->world_kept());
  const std::string players = "Saving " + server->home_text() + "data/players.ini...";
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 3], players + "failed: Permission denied.");
  EXPECT_EQ(lines[lines.size() - 2], "...failed.");
  EXPECT_EQ(lines.back(),
            "The world was NOT saved and is still in memory: mend the cause above, then 'shutdown' again to save it, "
            "or 'shutdown discard' to end without saving.");
  // No dated console copy yet: the running one goes on.
  EXPECT_THAT(LogFiles(), ElementsAre("current.txt"));

  // Mended: the next shutdown saves and ends, without a second script.
  failure.clear();
  order.clear();
  ASSERT_EQ(server->ShutDownCommand(), std::nullopt);
  lines = Lines();
  EXPECT_THAT(order, ElementsAre("save", "erase"));
  EXPECT_FALSE(states.active.Get());
  EXPECT_FALSE(server->world_kept());
  EXPECT_EQ(lines.back(), "...done.");
  std::vector<std::string> files = LogFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_NE(files[0], "current.txt");
  // The one copy holds both attempts.
  std::string copy = ReadWholeFile(home.path() / "logs" / files[0]);
  EXPECT_THAT(copy, HasSubstr(players + "failed: Permission denied.\n"));
  EXPECT_THAT(copy, HasSubstr(players + "done.\n...done.\nSaving "));
}

TEST_F(ShutdownFixture, ShutdownDiscardEndsWithoutSaving) {
  for (bool after_failed_save : {false, true}) {
    SCOPED_TRACE(after_failed_save ? "after a failed save" : "at once");
    StartServer();
    if (after_failed_save) {
      failure = "No space left on device";
      ASSERT_EQ(server->ShutDownCommand(), std::nullopt);
      Lines();
      ASSERT_TRUE(server->world_kept());
      order.clear();
    }
    ASSERT_EQ(server->ShutDownCommand(/*save=*/false), std::nullopt);
    std::vector<std::string> lines = Lines();
    if (after_failed_save) {
      EXPECT_THAT(order, ElementsAre("erase"));
    } else {
      EXPECT_THAT(order, ElementsAre("onshutdown", "http", "port", "erase"));
    }
    EXPECT_THAT(lines, Contains("The world was not saved, as asked: every change since the last save is gone."));
    EXPECT_FALSE(states.active.Get());
    EXPECT_FALSE(server->world_kept());
    failure.clear();
  }
}

// A folder the server could not write refuses the start before anything
// loads, with the system's reason; a missing one is made.
TEST_F(ShutdownFixture, AStartRefusesAFolderItCannotWrite) {
  int loaded = 0;
  steps.load_steps.push_back({"maps", [&](const MapPaths&) { return ++loaded > 0; }});
  server->SetSteps(steps);
  struct Case {
    const char* folder;
    std::function<std::unique_ptr<testing::WriteFailure>()> failure;
    std::string reason;
  };
  const std::filesystem::path data = home.path() / "data";
  const Case cases[] = {
      {"data", [&] { return std::make_unique<testing::ReadOnlyFolder>(data); }, std::strerror(EACCES)},
      {"logs", [] { return std::make_unique<testing::FileSizeLimit>(0); }, std::strerror(EFBIG)},
  };
  std::filesystem::create_directory(data);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    auto failing = c.failure();
    std::optional<std::string> refusal = server->Start();
    failing.reset();
    // The file-size limit fails the first folder checked; the read-only
    // folder fails data/ only.
    std::string folder = c.reason == std::strerror(EFBIG) ? "data" : c.folder;
    EXPECT_EQ(refusal, "Cannot write to " + server->home_text() + folder + "/: " + c.reason + ".");
    EXPECT_EQ(loaded, 0);
    EXPECT_FALSE(states.starting.Get());
  }
  std::filesystem::remove_all(data);
  ASSERT_EQ(server->Start(), std::nullopt);
  server->WaitForOperations();
  EXPECT_TRUE(std::filesystem::is_directory(data));
  EXPECT_EQ(loaded, 1);
}

TEST_F(ShutdownFixture, AutomaticSavesRunWhileActive) {
  std::ofstream(home.path() / "config.ini", std::ios::app) << "[Saves]\r\nAutosave Minutes=0.002\r\n";
  std::atomic<int> saves = 0;
  steps.write_world_state = [&](const SaveSettings& settings) {
    EXPECT_EQ(settings.backups_kept, 10u);
    ++saves;
    return SaveResult{};
  };
  server->SetSteps(steps);
  StartServer();
  while (saves < 3) SleepMs(10);
  std::vector<std::string> lines = Lines();
  EXPECT_THAT(lines, Contains("Saving world state..."));
  // A shutdown asked for during an automatic save is refused as during any.
  std::optional<std::string> refusal;
  while ((refusal = server->ShutDownCommand())) EXPECT_EQ(*refusal, "Server is saving world state.");
  server->WaitForOperations();
  // Once the shutdown has begun the timer saves no more.
  int after_shutdown = saves;
  SleepMs(300);
  EXPECT_EQ(saves, after_shutdown);
  EXPECT_FALSE(states.active.Get());
}

TEST(SaveSettingsTest, ReadFromTheSavesSection) {
  struct Case {
    const char* section;
    double minutes;
    unsigned kept;
  };
  const Case cases[] = {
      {"", 30, 10},
      {"Autosave Minutes=5\r\nBackups Kept=3\r\n", 5, 3},
      {"Autosave Minutes=0\r\nBackups Kept=0\r\n", 0, 0},
      {"Autosave Minutes=0.5\r\n", 0.5, 10},
      {"Autosave Minutes=-1\r\nBackups Kept=-2\r\n", 30, 10},
      {"Autosave Minutes=soon\r\nBackups Kept=many\r\n", 30, 10},
      {"Autosave Minutes=5 min\r\n", 30, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.section);
    TempDir home;
    std::ofstream(home.path() / "config.ini") << "[Saves]\r\n" << c.section;
    SaveSettings settings = ReadSaveSettings(home.path() / "config.ini");
    EXPECT_EQ(settings.autosave_minutes, c.minutes);
    EXPECT_EQ(settings.backups_kept, c.kept);
  }
}

TEST_F(ShutdownFixture, BackupsAreListedWithTimeAndSize) {
  std::vector<BackupEntry> backups;
  steps.list_backups = [&] { return backups; };
  server->SetSteps(steps);
  ASSERT_EQ(server->BackupsCommand(), std::nullopt);
  backups = {{"2027-01-05 10-00-00", 5, 479123456}, {"2027-01-05 10-30-00", 5, 2048}};
  ASSERT_EQ(server->BackupsCommand(), std::nullopt);
  const std::string folder = server->home_text() + "data/backups/";
  EXPECT_THAT(Lines(), ElementsAre("No backups in " + folder + ".", "Backups in " + folder + " (2, oldest first):",
                                   "  2027-01-05 10-00-00: 5 files, 479.1 MB", "  2027-01-05 10-30-00: 5 files, 2.0 KB"));
}

TEST(ConsoleLogStampTest, DayMonthYearThenTime) {
  // In std::tm months count from 0 and years from 1900, so tm_mon 0 must come out as "01" and
  // tm_year 126 as "2026". The one-digit values show that each part is padded to two digits.
  std::tm t{};
  t.tm_mday = 5;
  t.tm_mon = 0;
  t.tm_year = 2026 - 1900;
  t.tm_hour = 7;
  t.tm_min = 3;
  t.tm_sec = 9;
  EXPECT_EQ(ConsoleLogStamp(t), "05-01-2026 (07-03-09)");
}

}  // namespace
}  // namespace veyrune
