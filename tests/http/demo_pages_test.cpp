/*
 * Runs the shard's own page scripts through the HTTP service and checks the HTML they produce. The
 * fixture copies each script from the source tree into the test shard, where the real status page
 * takes the place of the one the base fixture wrote under the same path.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "http_client.h"
#include "page_shard.h"

namespace veyrune::http::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The demo shard's own pages, with its shared declarations.
class DemoPagesTest : public PageShardTest {
 protected:
  void UseDemoScript(const std::string& script) {
    // Without the variable the path is relative, so the test must then run from the source root.
    const std::filesystem::path source = std::getenv("VEYRUNE_SOURCE_DIR") ? std::getenv("VEYRUNE_SOURCE_DIR") : ".";
    std::ifstream in(source / "shard" / "scripts" / script, std::ios::binary);
    ASSERT_TRUE(in) << script;
    std::ostringstream text;
    text << in.rdbuf();
    shard_.Write("scripts/" + script, text.str());
  }
};

TEST_F(DemoPagesTest, StatusListsTheWorldAndHelloEchoesItsQueryEscaped) {
  for (const char* script : {"global.pas", "http/status.pas", "http/hello.pas"}) {
    // A failed ASSERT inside the helper only leaves the helper; this check ends the test too.
    ASSERT_NO_FATAL_FAILURE(UseDemoScript(script));
  }
  ASSERT_TRUE(Start()) << shard_.Transcript();

  const std::string status = Get(port(), "/status");
  EXPECT_EQ(StatusLine(status), "HTTP/1.1 200 OK");
  EXPECT_THAT(Body(status), HasSubstr("<h2>Players online: 0</h2>"));
  EXPECT_THAT(Body(status), HasSubstr("<tr><td>Items</td><td>0</td></tr>"));

  // The value ends at the "&", so the double quote is its last character and "other=1" stays out
  // of the greeting.
  const std::string hello = Get(port(), "/hello?name=<script>alert('x')</script>\"&other=1");
  EXPECT_EQ(StatusLine(hello), "HTTP/1.1 200 OK");
  EXPECT_THAT(Body(hello), HasSubstr("<p>Hello, &lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;&quot;!</p>"));
  EXPECT_THAT(Body(hello), Not(HasSubstr("<script>")));
  EXPECT_THAT(Body(hello), HasSubstr("You came from 127.0.0.1."));
  EXPECT_THAT(Body(Get(port(), "/hello")), HasSubstr("<p>Hello, stranger!</p>"));
}

}  // namespace
}  // namespace veyrune::http::testing
