#pragma once

// A server started for real on a shard folder of its own: the demo map,
// the demo shard's types, the scripts a test writes, and a free game port.
// Tests talk to it over TCP with the test client and read its console.
//
// The server is the process's own (its states, log, world and script
// host), so one RunningShard exists at a time.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/shard.h"
#include "mapmaker.h"
#include "protocol/game_port.h"
#include "server/log.h"
#include "server/server.h"
#include "server/state.h"
#include "support/memory_console.h"
#include "support/temp_dir.h"

namespace veyrune::testing {

class RunningShard {
 public:
  RunningShard() {
    std::filesystem::path source = std::getenv("VEYRUNE_SOURCE_DIR") ? std::getenv("VEYRUNE_SOURCE_DIR") : ".";
    std::filesystem::copy(source / "shard" / "types", home() / "types", std::filesystem::copy_options::recursive);
    for (const char* folder : {"data", "logs", "scripts/misc", "scripts/npc", "scripts/item", "scripts/skill",
                               "scripts/cmd", "scripts/http"}) {
      std::filesystem::create_directories(home() / folder);
    }
    Write("scripts/global.pas", "{ Nothing shared. }\n");
    WriteConfig();
    mapmaker::WriteMapFiles(DemoMap(), home() / "map");
    // The server reads config.ini when it is made.
    server_ = MakeServer();
  }

  ~RunningShard() {
    if (started_) server_->ShutDown();
    server_.reset();
    background_.Terminate();
  }

  RunningShard(const RunningShard&) = delete;
  RunningShard& operator=(const RunningShard&) = delete;

  const std::filesystem::path& home() const { return home_.path(); }

  // The game port the next start opens (by default 0: a free one); before
  // Start.
  void UseGamePort(uint16_t port) {
    server_.reset();
    server_ = MakeServer(port);
  }

  // A file below the shard's folder, its folders made; before Start for
  // scripts and data.
  void Write(const std::string& relative, const std::string& text) const {
    std::filesystem::path path = home() / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }

  // The limits of a test shard: the clients of a test all come from one
  // address, send as fast as they can and create characters at will, so
  // the game port lets them all in and through. The limits' own tests set
  // theirs.
  static constexpr const char* kTestLimits =
      "Connections Per Address=100000\r\nPackets Per Second=1000000\r\nPacket Burst=1000000\r\n"
      "Characters Per Address Per Hour=1000000\r\n";

  // config.ini: the demo map's paths and this "Limits" section, read at
  // the next start.
  void WriteConfig(const std::string& limits = kTestLimits) const {
    Write("config.ini",
          "[Paths]\r\nPath to map0.mul=map/map0.mul\r\nPath to statics0.mul=map/statics0.mul\r\n"
          "Path to tiledata.mul=map/tiledata.mul\r\nPath to staidx0.mul=map/staidx0.mul\r\n"
          "[Limits]\r\n" + limits);
  }

  // Runs the start sequence on this thread; true when it ended "...done.".
  bool Start() {
    server_->StartServer();
    started_ = TheServerStates().active.Get();
    return started_ && port() != 0;
  }

  void ShutDown() {
    if (started_) server_->ShutDown();
    started_ = false;
  }

  uint16_t port() const { return TheGamePort().port(); }

  // The console as one text, for failure messages.
  std::string Transcript() {
    std::string text;
    for (const std::string& line : Lines()) text += line + "\n";
    return text;
  }
  Server& server() { return *server_; }

  std::vector<std::string> Lines() {
    TheLog().WaitUntilEmpty(2000);
    return console_.Lines();
  }

  // Waits until a console line satisfies `match` (the log is written by
  // other threads); false after `timeout`.
  bool WaitForLine(const std::function<bool(const std::string&)>& match,
                   std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
      for (const std::string& line : Lines()) {
        if (match(line)) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
  }
  bool WaitForLine(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    return WaitForLine([&](const std::string& line) { return line == text; }, timeout);
  }

 private:
  static const mapmaker::MapFileImages& DemoMap() {
    static const mapmaker::MapFileImages images = mapmaker::MakeDemoWorld().Build();
    return images;
  }

  // Before the background thread starts: lines of an earlier test stay out.
  bool log_cleared_ = (TheLog().Clear(), true);
  TempDir home_;
  MemoryConsole console_;
  BackgroundThread background_{TheLog(), console_};
  std::unique_ptr<Server> server_;
  bool started_ = false;

  std::unique_ptr<Server> MakeServer(uint16_t game_port = 0) {
    auto server = std::make_unique<Server>(TheServerStates(), TheLog(), console_, home_.path());
    Shard shard(*server, ShardOptions{game_port});
    server->SetSteps(shard.Steps());
    return server;
  }
};

}  // namespace veyrune::testing
