#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "http_client.h"
#include "page_shard.h"
#include "script/script_host.h"

namespace veyrune::http::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// --- What each request is answered with, and whether it ran a page ---------

struct RequestCase {
  const char* what;
  // Sent byte for byte, so each case must bring its own blank line to end the headers.
  std::string request;
  std::string status_line;
  const char* body;  // nullptr: not checked
  const char* page;  // the page that ran, or "" for none
};

std::string Line(const std::string& line) { return line + "\r\n"; }

// Adds nothing to the base fixture; it only gives these tests a suite name of their own.
class RequestTest : public PageShardTest {};

TEST_F(RequestTest, EachRequestGetsItsAnswerAndOnlyPagesRunScripts) {
  ASSERT_TRUE(Start()) << shard_.Transcript();
  // 9000 bytes are over the 8 KiB (8192 byte) limit on their own, so the long target and the long
  // header each trip their limit without help from the rest of the request.
  const std::string long_target = "/" + std::string(9000, 'a');
  const std::string long_header = "X-Filler: " + std::string(9000, 'b');
  // The query page writes the values of a, b, B, c, x and the empty name, in that order, each in
  // brackets. So "a=1&&B=2&" gives [1][2][2][][][]: names match without case, which lets both b
  // and B find 2, and empty pieces add nothing. "x==3" splits at its first "=" and leaves "=3",
  // while a piece with no "=", such as "lone", is the value of the empty name.
  const std::vector<RequestCase> cases = {
      {"a page, HTTP/1.1", "GET /status HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", "<p>slot 0</p>", "status"},
      {"a page, HTTP/1.0", "GET /status HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK", "<p>slot 0</p>", "status"},
      {"names are case-sensitive", "GET /Status HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", nullptr, ""},
      {"the root", "GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", nullptr, ""},
      {"a shard file", "GET /config.ini HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", nullptr, ""},
      {"a traversal", "GET /../config.ini HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", nullptr, ""},
      {"a data file", "GET /data/players.ini HTTP/1.0\r\n\r\n", "HTTP/1.0 404 Not Found", nullptr, ""},
      {"an encoded traversal", "GET /%2e%2e/config.ini HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", nullptr, ""},
      {"an absolute URL", "GET http://localhost/status HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", nullptr, ""},
      {"POST", "POST /status HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", "HTTP/1.1 405 Method Not Allowed", nullptr, ""},
      {"HEAD", "HEAD /status HTTP/1.1\r\n\r\n", "HTTP/1.1 405 Method Not Allowed", nullptr, ""},
      {"an odd version", "GET /status XYZ/9.9\r\n\r\n", "HTTP/1.1 400 Bad Request", nullptr, ""},
      {"no version", "GET /status\r\n\r\n", "HTTP/1.1 400 Bad Request", nullptr, ""},
      {"HTTP/2.0", "GET /status HTTP/2.0\r\n\r\n", "HTTP/1.1 505 HTTP Version Not Supported", nullptr, ""},
      {"HTTP/1.2", "GET /status HTTP/1.2\r\n\r\n", "HTTP/1.1 505 HTTP Version Not Supported", nullptr, ""},
      {"no request line", "\x01\x02garbage\r\n\r\n", "HTTP/1.1 400 Bad Request", nullptr, ""},
      {"a request line over 8 KiB", "GET " + long_target + " HTTP/1.1\r\n\r\n", "HTTP/1.1 414 URI Too Long", nullptr, ""},
      {"headers over 8 KiB", "GET /status HTTP/1.1\r\n" + Line(long_header) + "\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large", nullptr, ""},
      {"an empty page", "GET /empty HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", "", "empty"},
      {"a query with empty pieces", "GET /query?a=1&&B=2& HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", "[1][2][2][][][]",
       "query"},
      {"a value holding =", "GET /query?x==3 HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", "[][][][][=3][]", "query"},
      {"nothing is decoded", "GET /query?a=%41+b&lone HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", "[%41+b][][][][][lone]",
       "query"},
      {"the client's address", "GET /ip HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", "127.0.0.1", "ip"},
      {"a run-time error mid-page", "GET /broken HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", "before", "broken"},
      {"a connection no slot names", "GET /noslot?a=1 HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", "[][]", "noslot"},
  };
  for (const RequestCase& test : cases) {
    SCOPED_TRACE(test.what);
    // The log keeps growing over the whole table and the status page runs in two cases, so each
    // case compares against the count taken just before its request.
    const size_t pages_before = test.page[0] != '\0' ? PagesBegun(test.page) : 0;
    const std::string answer = Exchange(port(), test.request);
    EXPECT_EQ(StatusLine(answer), test.status_line) << answer.substr(0, 300);
    if (test.body != nullptr) {
      EXPECT_EQ(Body(answer), test.body);
    }
    if (test.page[0] != '\0') {
      EXPECT_EQ(PagesBegun(test.page), pages_before + 1);
    }
  }
  // The requests that named no page ran none.
  EXPECT_EQ(PagesBegun("status"), 2u);
  // Left by the broken page's division by zero: the error goes to the log, while the client still
  // got 200 and the text written before it.
  EXPECT_THAT(shard_.Lines(), Contains(HasSubstr("A script runtime error occured: ")));
}

// Compares whole answers, so an added header or a stray trailing byte fails the test. The length
// 13 is 3 bytes for "<p>", 6 for "slot 0" and 4 for "</p>".
TEST_F(RequestTest, APageIsAnsweredWithExactlyItsBytes) {
  // These two bytes are a single character in UTF-8.
  AddPage("accent", "", "  WriteHTML(C, #$C3#$A9);");
  ASSERT_TRUE(Start()) << shard_.Transcript();
  EXPECT_EQ(Get(port(), "/status"),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 13\r\n\r\n<p>slot 0</p>");
  EXPECT_EQ(Get(port(), "/status", "HTTP/1.0"),
            "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: 13\r\n\r\n<p>slot 0</p>");
  EXPECT_EQ(Get(port(), "/empty"), "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 0\r\n\r\n");
  // Content-Length counts bytes, not characters.
  EXPECT_EQ(Get(port(), "/accent"), "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 2\r\n\r\n\xC3\xA9");
}

// --- Slots --------------------------------------------------------------------

TEST_F(RequestTest, PagesInProgressTakeTheFirstFreeSlot) {
  ASSERT_TRUE(Start()) << shard_.Transcript();
  RawHttpConnection first(port());
  first.Send("GET /slow?ms=1500 HTTP/1.1\r\n\r\n");
  // Slot 0 must be taken before the second request goes out; otherwise the two pages could race
  // for it.
  ASSERT_TRUE(shard_.WaitForLine("page slow in slot 0"));
  RawHttpConnection second(port());
  second.Send("GET /slow?ms=100 HTTP/1.1\r\n\r\n");
  // The slow page writes its own slot number. The second page sleeps 100 ms against 1500 ms for
  // the first, so it runs and ends while slot 0 is still held.
  EXPECT_EQ(Body(second.ReadToClose().value_or("")), "1");
  EXPECT_EQ(Body(first.ReadToClose().value_or("")), "0");
  EXPECT_EQ(Body(Get(port(), "/status")), "<p>slot 0</p>");
  // The slot list keeps its length after the pages end: two slots were needed at once, so it stays
  // at 2 although none is in use.
  EXPECT_EQ(TheHttpService().pages().Length(), 2u);
  EXPECT_EQ(TheHttpService().pages().InProgress(), 0u);
}

TEST_F(RequestTest, PagesBeyondTheLimitInProgressAreRefusedWith503) {
  ASSERT_TRUE(Start("Use=1\r\nPort=0\r\nPages In Progress=1\r\n")) << shard_.Transcript();
  RawHttpConnection first(port());
  first.Send("GET /slow?ms=1500 HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(shard_.WaitForLine("page slow in slot 0"));
  // The only permitted page is still asleep, so this request is turned away rather than queued.
  EXPECT_EQ(StatusLine(Get(port(), "/status")), "HTTP/1.1 503 Service Unavailable");
  EXPECT_EQ(Body(first.ReadToClose().value_or("")), "0");
  EXPECT_EQ(Body(Get(port(), "/status")), "<p>slot 0</p>");
  // Status was requested twice but began once, which shows that the refused request ran no script.
  EXPECT_EQ(PagesBegun("status"), 1u);
}

// --- Logging ------------------------------------------------------------------

class LoggingTest : public PageShardTest, public ::testing::WithParamInterface<bool> {};

TEST_P(LoggingTest, AMissingScriptIsLoggedOnlyWhenLoggingIsOn) {
  const bool logging = GetParam();
  ASSERT_TRUE(Start(std::string("Use=1\r\nPort=0\r\nLog=") + (logging ? "1" : "0") + "\r\n")) << shard_.Transcript();
  // The query is cut off before the name is logged: the expected line says "nothing", not
  // "nothing?x=1".
  EXPECT_EQ(StatusLine(Get(port(), "/nothing?x=1")), "HTTP/1.1 404 Not Found");
  EXPECT_EQ(StatusLine(Get(port(), "/")), "HTTP/1.1 404 Not Found");
  const std::string line = "The script \"nothing\" (HTTP) does not exist (IP: 127.0.0.1)!";
  if (logging) {
    EXPECT_TRUE(shard_.WaitForLine(line)) << shard_.Transcript();
  } else {
    EXPECT_THAT(shard_.Lines(), Not(Contains(HasSubstr("does not exist (IP:"))));
  }
  // "/" names no script, so it is never logged.
  EXPECT_THAT(shard_.Lines(), Not(Contains(HasSubstr("The script \"\" (HTTP)"))));
}

// The generator makes the two instances end in "On" and "Off" instead of an index.
INSTANTIATE_TEST_SUITE_P(OnAndOff, LoggingTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "On" : "Off"; });

// --- Limits and slow clients ---------------------------------------------------

TEST_F(RequestTest, AClientThatNeverReadsAHugePageHoldsUpNoOtherPage) {
  ASSERT_TRUE(Start()) << shard_.Transcript();
  // The page is 256 writes of 65536 bytes, 16 MiB in all, far more than this 4096 byte receive
  // buffer takes in, so its answer stays partly unsent.
  RawHttpConnection stalled(port(), 4096);
  stalled.Send("GET /big HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(shard_.WaitForLine("page big in slot 0"));
  // Its run ends and its answer is being written while nobody reads it.
  for (int i = 0; i < 500 && TheHttpService().pages().InProgress() != 0; ++i) std::this_thread::sleep_for(10ms);
  // Getting slot 0 shows that the big page gave up its slot when its run ended, not when its
  // answer was delivered. Had the wait above run out after 5 s with the page still in progress,
  // these pages would land in slot 1 and fail here.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Body(Get(port(), "/status")), "<p>slot 0</p>");
}

TEST_F(RequestTest, APageOutOfTimeIsSentAsWrittenAndItsRunStopped) {
  ASSERT_TRUE(Start("Use=1\r\nPort=0\r\nPage Time Limit=1\r\n")) << shard_.Transcript();
  // The page writes "early" and then sleeps in a loop without end, so only the 1 s limit can bring
  // this answer; its Content-Length of 5 covers just that word.
  const std::string answer = Get(port(), "/endless");
  EXPECT_EQ(answer, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 5\r\n\r\nearly");
  EXPECT_TRUE(shard_.WaitForLine(
      "The script \"endless\" (HTTP) has not ended in time (1 s): its page is sent as written so far and the run is "
      "stopped."))
      << shard_.Transcript();
  bool stopped = false;
  // The answer can arrive before the run has wound down, so allow it up to 500 waits of 10 ms,
  // about 5 s.
  for (int i = 0; i < 500 && !stopped; ++i) {
    stopped = script::TheScriptHost().RegisteredRuns() == 0;
    if (!stopped) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(stopped);
  EXPECT_EQ(Body(Get(port(), "/status")), "<p>slot 0</p>");
}

TEST_F(RequestTest, ARequestNotSentInTimeIsAnswered408) {
  ASSERT_TRUE(Start("Use=1\r\nPort=0\r\nRequest Time Limit=1\r\n")) << shard_.Transcript();
  RawHttpConnection slow(port());
  // Stops in the middle of the request line. The service has seen no version yet, and still the
  // answer below starts with HTTP/1.1.
  slow.Send("GET /sta");
  // Five seconds leave a wide margin over the 1 s limit set above.
  const auto answer = slow.ReadToClose(5s);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(StatusLine(*answer), "HTTP/1.1 408 Request Timeout");
  EXPECT_EQ(PagesBegun("status"), 0u);
}

TEST_F(RequestTest, ShutdownClosesTheConnectionsWaitingForAPage) {
  ASSERT_TRUE(Start()) << shard_.Transcript();
  RawHttpConnection waiting(port());
  // The page sleeps for 60 s, well past the 10 s read below, so a close seen in time must come
  // from the shutdown and not from the page ending.
  waiting.Send("GET /slow?ms=60000 HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(shard_.WaitForLine("page slow in slot 0"));
  // Runs on another thread so that this one can watch the connection while the shutdown is under
  // way.
  auto shutdown = std::async(std::launch::async, [&] { shard_.ShutDown(); });
  const auto answer = waiting.ReadToClose(10s);
  ASSERT_TRUE(answer.has_value()) << "the connection stayed open";
  // The waiting client gets a bare close, without even a status line.
  EXPECT_EQ(*answer, "");
  // The port and the log are only settled once the shutdown has returned.
  shutdown.get();
  EXPECT_EQ(TheHttpService().port(), 0);
  EXPECT_THAT(shard_.Lines(), Contains("Stopping HTTP Service...done."));
}

// --- The three functions belong to pages only ------------------------------------

TEST_F(RequestTest, AScriptOfAnotherKindCallingThemCannotStart) {
  // The same units as a page uses, but stored as a misc script: the call to WriteHTML keeps it
  // from starting at all, instead of failing once it runs.
  shard_.Write("scripts/misc/usehttp.pas", std::string(kPageUnits) + "begin\r\n  WriteHTML(0, 'x');\r\nend.\r\n");
  ASSERT_TRUE(Start()) << shard_.Transcript();
  script::TheScriptHost().StartScript(script::ScriptKind::kMisc, "usehttp", {});
  EXPECT_TRUE(shard_.WaitForLine("Could not start script: usehttp (Miscellaneous).")) << shard_.Transcript();
}

TEST_F(RequestTest, TheServiceRunsOnlyWhenUseIsExactlyOne) {
  // A value other than 1 leaves the service off, even a nonzero one, and no line about the service
  // is logged.
  ASSERT_TRUE(Start("Use=2\r\nPort=0\r\nLog=1\r\n")) << shard_.Transcript();
  EXPECT_EQ(TheHttpService().port(), 0);
  EXPECT_FALSE(TheHttpService().running());
  EXPECT_THAT(shard_.Lines(), Not(Contains(HasSubstr("HTTP Service"))));
}

TEST_F(RequestTest, APortThatIsNoNumberFailsOnlyTheServiceStep) {
  ASSERT_TRUE(Start("Use=1\r\nPort=eighty\r\n")) << shard_.Transcript();
  EXPECT_THAT(shard_.Lines(),
              Contains("Starting HTTP Service...failed: config.ini: [HTTP Service] Port=eighty is not a port number "
                       "from 0 to 65535."));
  EXPECT_THAT(shard_.Lines(), Contains("...done."));
  EXPECT_FALSE(TheHttpService().running());
}

}  // namespace
}  // namespace veyrune::http::testing
