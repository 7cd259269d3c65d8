#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "http/service.h"
#include "server/program_directory.h"
#include "support/running_shard.h"

namespace veyrune {
namespace {

using testing::RunningShard;

// A port held by a listening socket of the test's own, as another program
// would hold it.
class TakenPort {
 public:
  TakenPort() {
    using boost::asio::ip::tcp;
    acceptor_.open(tcp::v4());
    acceptor_.bind(tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    acceptor_.listen();
  }
  uint16_t port() const { return acceptor_.local_endpoint().port(); }
  std::string text() const { return std::to_string(port()); }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_{io_};
};

// Replaces "{game}" and "{http}" by the ports the start opened.
std::string WithPorts(std::string line) {
  for (auto [mark, port] : {std::pair<std::string, uint16_t>{"{game}", TheGamePort().port()},
                            {"{http}", http::TheHttpService().port()}}) {
    for (size_t at = line.find(mark); at != std::string::npos; at = line.find(mark)) {
      line.replace(at, mark.size(), std::to_string(port));
    }
  }
  return line;
}

// The lines a start gives, one case each for what can go wrong on the way:
// every failure names what failed and why, and the warnings name what the
// operator may not have meant. Each case arranges its shard and returns the
// lines the console must show, in that order (other lines between them).
TEST(StartLinesTest, EveryFailureSaysWhatAndWhyAndEveryWarningWhatIsUsed) {
  TakenPort taken;
  struct Case {
    const char* what;
    bool starts;
    std::function<std::vector<std::string>(RunningShard& shard, const std::string& dir)> arrange;
  };
  const Case cases[] = {
      {"the ports opened", true,
       [](RunningShard& shard, const std::string&) {
         shard.WriteConfig(std::string(RunningShard::kTestLimits) + "[HTTP Service]\r\nUse=1\r\nPort=0\r\n");
         return std::vector<std::string>{"Game port {game} open.", "Starting HTTP Service...done.",
                                         "HTTP Service on port {http}.", "...done."};
       }},
      {"a game port another program holds", false,
       [&](RunningShard& shard, const std::string&) {
         shard.UseGamePort(taken.port());
         return std::vector<std::string>{"Cannot open the game port " + taken.text() + ": Address already in use.",
                                         "...failed."};
       }},
      {"an HTTP port another program holds", true,
       [&](RunningShard& shard, const std::string&) {
         shard.WriteConfig(std::string(RunningShard::kTestLimits) + "[HTTP Service]\r\nUse=1\r\nPort=" +
                           taken.text() + "\r\n");
         return std::vector<std::string>{"Game port {game} open.",
                                         "Starting HTTP Service...failed: Cannot open the HTTP port " + taken.text() +
                                             ": Address already in use.",
                                         "...done."};
       }},
      {"an HTTP port that is no number", true,
       [](RunningShard& shard, const std::string&) {
         shard.WriteConfig(std::string(RunningShard::kTestLimits) + "[HTTP Service]\r\nUse=1\r\nPort=eighty\r\n");
         return std::vector<std::string>{
             "Starting HTTP Service...failed: config.ini: [HTTP Service] Port=eighty is not a port number from 0 to "
             "65535.",
             "...done."};
       }},
      {"a map0.mul cut short", false,
       [](RunningShard& shard, const std::string& dir) {
         shard.Write("map/map0.mul", std::string(1000, '\0'));
         return std::vector<std::string>{
             "Loading " + dir + "map/map0.mul...failed: 1000 bytes is too short: the map is 16384 blocks of 196 "
                                "bytes (3211264 bytes).",
             "...failed."};
       }},
      {"a staidx0.mul that ends inside a record", false,
       [](RunningShard& shard, const std::string& dir) {
         shard.Write("map/staidx0.mul", std::string(13, '\0'));
         return std::vector<std::string>{"Loading " + dir + "map/map0.mul...done.",
                                         "Loading " + dir +
                                             "map/staidx0.mul...failed: 13 bytes is not a whole number of 12-byte "
                                             "records.",
                                         "...failed."};
       }},
      {"a statics0.mul that cannot be read", false,
       [](RunningShard& shard, const std::string& dir) {
         std::filesystem::remove(shard.home() / "map" / "statics0.mul");
         std::filesystem::create_directory(shard.home() / "map" / "statics0.mul");
         return std::vector<std::string>{"Loading " + dir + "map/statics0.mul...",
                                         "Cannot read " + dir + "map/statics0.mul: Is a directory.", "...failed."};
       }},
      {"no types/items.ini", true,
       [](RunningShard& shard, const std::string& dir) {
         std::filesystem::remove(shard.home() / "types" / "items.ini");
         return std::vector<std::string>{"Loading " + dir + "types/items.ini...done.",
                                         dir + "types/items.ini not found: the world has no item types.",
                                         "...done."};
       }},
      {"a types/npcs.ini with a malformed section name", false,
       [](RunningShard& shard, const std::string& dir) {
         shard.Write("types/npcs.ini", "[NPC x]\r\nName=Nobody\r\n");
         return std::vector<std::string>{
             "Loading " + dir + "types/npcs.ini...failed: the section name [NPC x] has no number as its second word.",
             "...failed."};
       }},
      {"a data/players.ini that cannot be read", false,
       [](RunningShard& shard, const std::string& dir) {
         std::filesystem::create_directory(shard.home() / "data" / "players.ini");
         return std::vector<std::string>{"Loading " + dir + "data/players.ini...failed: Is a directory.",
                                         "...failed."};
       }},
      {"a new world", true,
       [](RunningShard&, const std::string& dir) {
         return std::vector<std::string>{"No world files in " + dir + "data/: a new world begins.",
                                         "Loading " + dir + "data/players.ini...done.", "...done."};
       }},
      {"config.ini values, keys and sections that are none of ours", true,
       [](RunningShard& shard, const std::string&) {
         shard.WriteConfig(std::string(RunningShard::kTestLimits) +
                           "Connections=lots\r\nConections=5\r\n[HTTP Service]\r\nUse=yes\r\n[Limitz]\r\nX=1\r\n");
         return std::vector<std::string>{
             "Starting...",
             "config.ini: [Limits] Connections=lots is not a number from 1 to 1000000: 5000 is used.",
             "config.ini: [Limits] Conections is no key of this section: it is ignored.",
             "config.ini: [HTTP Service] Use=yes is not 0 or 1: 0 is used.",
             "config.ini: [Limitz] is no section this server reads: it is ignored.", "...done."};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunningShard shard;
    const std::vector<std::string> expected = c.arrange(shard, ProgramDirectoryText(shard.home()));
    EXPECT_EQ(shard.Start(), c.starts);
    const std::vector<std::string> lines = shard.Lines();
    // Each expected line, in order.
    auto at = lines.begin();
    for (const std::string& want : expected) {
      const std::string line = WithPorts(want);
      at = std::find(at, lines.end(), line);
      ASSERT_NE(at, lines.end()) << "no line \"" << line << "\" in its place:\n" << shard.Transcript();
      ++at;
    }
    shard.ShutDown();
  }
}

}  // namespace
}  // namespace veyrune
