#include <gtest/gtest.h>

#include <string>

#include "server/console.h"

namespace veyrune {
namespace {

// What a console line shows of a text from a client, a script or a file.
TEST(EscapeConsoleTextTest, ControlCharactersAreShownAsEscapes) {
  struct Case {
    const char* name;
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"a forged line", "Eve\nShutting down...done.", "Eve\\nShutting down...done."},
      {"a terminal colour", "\x1b[31mRED", "\\x1b[31mRED"},
      {"carriage return and tab", "a\rb\tc", "a\\rb\\tc"},
      {"other C0 codes and DEL", std::string("\0\x01\x07\x1f\x7f", 5), "\\x00\\x01\\x07\\x1f\\x7f"},
      {"a C1 code as a Latin-1 byte (CSI)", "x\x9b" "2J", "x\\x9b2J"},
      {"a C1 code as UTF-8 (NEL)", "x\xc2\x85y", "x\\u0085y"},
      {"the line and paragraph separators", "a\xe2\x80\xa8" "b\xe2\x80\xa9" "c", "a\\u2028b\\u2029c"},
      {"a right-to-left override", "evil\xe2\x80\xae" "txt.exe", "evil\\u202etxt.exe"},
      {"a bidirectional isolate", "\xe2\x81\xa6" "x\xe2\x81\xa9", "\\u2066x\\u2069"},
      {"a cut UTF-8 sequence: its bytes as Latin-1", "\xe2\x80", "\xe2\\x80"},
      {"an overlong NUL", "\xc0\x80", "\xc0\\x80"},
      // What stands as it is, byte for byte.
      {"the server's own text", "Loading /srv/shard/data/items.ini...done.", "Loading /srv/shard/data/items.ini...done."},
      {"backslashes of a path", "C:\\DATA\\MAP0.MUL and \\n", "C:\\DATA\\MAP0.MUL and \\n"},
      {"Latin-1 letters", "Gr\xfc\xdf \xa0\xff", "Gr\xfc\xdf \xa0\xff"},
      {"UTF-8 letters", "\xc3\xa9t\xc3\xa9 \xe2\x80\xa6 \xf0\x9f\x98\x80", "\xc3\xa9t\xc3\xa9 \xe2\x80\xa6 \xf0\x9f\x98\x80"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EscapeConsoleText(c.text), c.shown);
    // An escaped text has nothing left to escape.
    EXPECT_EQ(EscapeConsoleText(c.shown), c.shown);
  }
}

}  // namespace
}  // namespace veyrune
