// The bulletin board through real TCP: posts announced to every online
// player, "list" and "read N", the posts kept across a save and a restart,
// short packets, and posts and saves running at once while one client
// reads nothing at all.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <future>
#include <iostream>
#include <set>
#include <utility>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "acting_shard.h"
#include "world/global_lists.h"

namespace veyrune {
namespace {

using namespace std::chrono_literals;
using namespace testclient;
using testing::ActingShardTest;

class BoardTest : public ActingShardTest {
 protected:
  // The board headers the player got: post number and subject.
  using Header = std::pair<uint32_t, std::string>;
  std::vector<Header> Headers(uint32_t player) {
    std::vector<Header> headers;
    for (const Packet& packet : PacketsOfType(player, kBoardHeaderType)) {
      auto header = DecodeBoardHeader(packet);
      EXPECT_TRUE(header);
      if (header) headers.emplace_back(header->post_number, header->subject);
    }
    return headers;
  }

  static std::vector<tbbpost> Board() { return TheGlobalLists().bbposts.Snapshot(); }

  std::string FileText(const std::string& relative) {
    std::ifstream in(shard_.home() / relative, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

TEST_F(BoardTest, PostsAreAnnouncedToEveryOnlinePlayerListedAndRead) {
  // Bob stands far from Ann: the board is the whole server's.
  ASSERT_NO_FATAL_FAILURE(Start({{500, 500}, {900, 900}}));
  Send(1, BuildBoardCommand("list"));
  EXPECT_TRUE(Headers(1).empty()) << "an empty board lists nothing";

  Send(1, BuildBoardPost("Hi", "there"));
  Send(2, BuildBoardPost("Second", "two\r\nlines"));
  // The two connections race: whichever post came first took number 0.
  for (uint32_t player : {1u, 2u}) {
    std::set<Header> announced;
    while (announced.size() < 2) {
      auto packet = client(player).WaitForType(kBoardHeaderType);
      ASSERT_TRUE(packet) << "player " << player << " got " << announced.size() << " announcements";
      announced.emplace(DecodeBoardHeader(*packet)->post_number, DecodeBoardHeader(*packet)->subject);
    }
    const std::vector<tbbpost> posts = Board();
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(announced, (std::set<Header>{{0, posts[0].subject}, {1, posts[1].subject}})) << player;
  }
  const std::vector<tbbpost> posts = Board();
  const std::vector<Header> listed = {{0, posts[0].subject}, {1, posts[1].subject}};
  EXPECT_EQ((std::set<std::string>{posts[0].subject, posts[1].subject}), (std::set<std::string>{"Hi", "Second"}));

  Send(2, BuildBoardCommand("list"));
  EXPECT_EQ(Headers(2), listed);
  EXPECT_TRUE(Headers(1).empty()) << "a listing goes to the asking player only";

  const uint32_t hi = posts[0].subject == "Hi" ? 0 : 1;
  Send(1, BuildBoardCommand("read " + std::to_string(hi)));
  std::vector<Packet> read = PacketsOfType(1, kBoardPostPacketType);
  ASSERT_EQ(read.size(), 1u);
  const std::vector<uint8_t> expected = {0xFE, 0xB5, 0x00, 0x0D, 'H', 'i', 0x0D, 't', 'h', 'e', 'r', 'e', 0x00};
  EXPECT_EQ(read[0].bytes, expected);
  Send(1, BuildBoardCommand("read " + std::to_string(1 - hi)));
  read = PacketsOfType(1, kBoardPostPacketType);
  ASSERT_EQ(read.size(), 1u);
  auto second = DecodeBoardPost(read[0]);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->subject, "Second");
  EXPECT_EQ(second->text, "two\r\nlines");

  // Commands that name no post, or no command, send nothing.
  for (const char* command : {"read 2", "read", "read x", "read -1", "read 99999999999999999999", "List", "lists",
                              "post", " list", ""}) {
    Send(1, BuildBoardCommand(command));
    std::vector<Packet> answers = Packets(1);
    EXPECT_TRUE(answers.empty()) << "'" << command << "'";
  }
  EXPECT_EQ(Board().size(), 2u);
}

TEST_F(BoardTest, PostWithLineBreaksStaysOnePostAcrossASaveAndARestart) {
  ASSERT_NO_FATAL_FAILURE(Start({{500, 500}}));
  const tbbpost post{"Notice", "line one\r\nline two\nline three\\n still three"};
  Send(1, BuildBoardPost(post.subject, post.text));
  ASSERT_EQ(Headers(1).size(), 1u);
  ASSERT_TRUE(shard_.server().SaveWorldState()) << shard_.Transcript();

  // In the file the text is one value: none of its lines starts a line there.
  const std::string file = FileText("data/bbposts.ini");
  for (const char* piece : {"line one", "line two", "line three"}) {
    EXPECT_EQ(file.find(std::string("\n") + piece), std::string::npos) << file;
  }

  ASSERT_NO_FATAL_FAILURE(Restart());
  EXPECT_EQ(Board(), std::vector<tbbpost>{post});
  Send(1, BuildBoardCommand("list"));
  EXPECT_EQ(Headers(1), (std::vector<Header>{{0, "Notice"}}));
  Send(1, BuildBoardCommand("read 0"));
  std::vector<Packet> read = PacketsOfType(1, kBoardPostPacketType);
  ASSERT_EQ(read.size(), 1u);
  auto decoded = DecodeBoardPost(read[0]);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->subject, post.subject);
  EXPECT_EQ(decoded->text, post.text);
}

TEST_F(BoardTest, PostPacketsAreReadByTheirFieldsAndShortOnesIgnored) {
  ASSERT_NO_FATAL_FAILURE(Start({{500, 500}}));
  // Shorter than the subject field and the closing NUL: ignored.
  Send(1, BuildRaw(kBoardPostType, 84));
  EXPECT_TRUE(Headers(1).empty());
  EXPECT_TRUE(Board().empty());

  // The shortest post: an empty subject and an empty text.
  Send(1, BuildRaw(kBoardPostType, 85));
  EXPECT_EQ(Headers(1), (std::vector<Header>{{0, ""}}));

  // A subject filling its field ends there; the unused byte after it and
  // the closing byte are no text; the text ends at its first NUL.
  std::vector<uint8_t> packet = BuildBoardPost(std::string(79, 's'), std::string("body\0hidden", 11));
  packet[83] = 'u';
  packet.back() = 'z';
  Send(1, packet);
  EXPECT_EQ(Headers(1), (std::vector<Header>{{1, std::string(79, 's')}}));
  EXPECT_EQ(Board().back(), (tbbpost{std::string(79, 's'), "body"}));
  EXPECT_TRUE(client(1).stream_error().empty());
}

// A client that logs in and then never reads a byte.
class SilentClient {
 public:
  SilentClient(uint16_t port, uint32_t player) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    int small = 4096;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    LoginForm form;
    form.player_id = player;
    form.password = "pw";
    const std::vector<uint8_t> login = BuildLogin(form);
    connected_ = connected_ && send(fd_, login.data(), login.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(login.size());
  }
  ~SilentClient() { close(fd_); }
  bool connected() const { return connected_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// A post takes the board's lock and then tells the online players, while a
// save holds the tables and then takes the board's lock: neither may wait
// for the other, and no client, however slow, may hold either up.
TEST_F(BoardTest, PostsListingsAndSavesRunTogetherWhileAClientReadsNothing) {
  ASSERT_NO_FATAL_FAILURE(Start({{500, 500}, {501, 500}, {502, 500}}, {}, {}, 2));
  SilentClient silent(shard_.port(), 3);
  ASSERT_TRUE(silent.connected());
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (PlayerRecord(3)->Online() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(PlayerRecord(3)->Online(), 1);

  // Saves run one after the other until the server has taken every post.
  constexpr uint32_t kPostsEach = 400;
  auto work = std::async(std::launch::async, [&] {
    std::atomic<bool> posted{false};
    std::thread saver([&] {
      do {
        shard_.server().SaveWorldState();
      } while (!posted);
    });
    for (uint32_t i = 0; i < kPostsEach; ++i) {
      for (uint32_t player : {1u, 2u}) {
        client(player).Send(BuildBoardPost("p" + std::to_string(player) + "-" + std::to_string(i), "text"));
      }
      if (i % 50 == 0) client(1).Send(BuildBoardCommand("list"));
    }
    while (Board().size() < 2 * kPostsEach) std::this_thread::sleep_for(1ms);
    posted = true;
    saver.join();
  });
  if (work.wait_for(120s) != std::future_status::ready) {
    // Stuck threads cannot be joined: end the run rather than hang it.
    std::cerr << "posts and saves are stuck\n" << shard_.Transcript();
    std::abort();
  }

  // Every post was announced to both reading players, each number once.
  for (uint32_t player : {1u, 2u}) {
    std::set<uint32_t> numbers;
    auto until = std::chrono::steady_clock::now() + 60s;
    while (numbers.size() < 2 * kPostsEach && std::chrono::steady_clock::now() < until) {
      auto packet = client(player).WaitFor([](const Packet& p) { return p.type == kBoardHeaderType; }, 1s);
      if (!packet) continue;
      auto header = DecodeBoardHeader(*packet);
      ASSERT_TRUE(header);
      numbers.insert(header->post_number);  // listings repeat some
    }
    EXPECT_EQ(numbers.size(), 2 * kPostsEach) << "player " << player;
    if (!numbers.empty()) {
      EXPECT_EQ(*numbers.rbegin(), 2 * kPostsEach - 1);
    }
  }
  EXPECT_EQ(Board().size(), 2 * kPostsEach);
  ASSERT_TRUE(shard_.server().SaveWorldState());
  EXPECT_NE(FileText("data/bbposts.ini").find("BB post " + std::to_string(2 * kPostsEach - 1)), std::string::npos);
}

}  // namespace
}  // namespace veyrune
