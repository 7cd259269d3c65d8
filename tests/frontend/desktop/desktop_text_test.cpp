#include <gtest/gtest.h>

#include "frontend/desktop/compile_error_line.h"
#include "frontend/desktop/script_offset.h"

namespace veyrune::desktop {
namespace {

TEST(ScriptOffsetTest, TheCompilersOffsetLandsOnTheSameCharacterWhateverTheLineEnds) {
  struct Case {
    const char* name;
    std::string_view text;
    // Counts two characters for each line end, whatever the text holds.
    int64_t offset;
    // Counts the text's own bytes and stays within 0 and its size. In the mixed case the compiler
    // sees a CR LF b CR LF c CR, so offset 7 is the lone CR, stored at index 6.
    int64_t index;
  };
  // "ab", a line end, "cd", a line end: the compiler counts a b CR LF c d CR LF.
  const Case cases[] = {
      {"CR LF: as counted", "ab\r\ncd\r\n", 4, 4},
      {"LF: one less per line end before", "ab\ncd\n", 4, 3},
      {"lone CR", "ab\rcd\r", 5, 4},
      {"LF: the first of the two line-end characters", "ab\ncd\n", 2, 2},
      {"LF: the second of them", "ab\ncd\n", 3, 2},
      {"CR LF: the second of them", "ab\r\ncd\r\n", 3, 3},
      {"mixed line ends", "a\r\nb\nc\rd", 7, 6},
      {"before the text", "ab\ncd\n", -5, 0},
      {"the final line end the compiler adds", "ab\ncd", 6, 5},
      {"past the end", "ab\ncd\n", 100, 6},
      {"empty text", "", 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TextIndexOfCompilerOffset(c.text, c.offset), c.index);
  }
}

// The first line end decides, even when a later one differs; a text without any counts as CR LF.
TEST(ScriptOffsetTest, TheFilesOwnLineEndIsKept) {
  EXPECT_EQ(LineEndOf("a\r\nb\n"), LineEnd::kCrLf);
  EXPECT_EQ(LineEndOf("a\nb\r\n"), LineEnd::kLf);
  EXPECT_EQ(LineEndOf("a\rb"), LineEnd::kCr);
  EXPECT_EQ(LineEndOf("one line"), LineEnd::kCrLf);
}

TEST(CompileErrorLineTest, FindsTheMessageOfTheRequestedFileAndOffset) {
  struct Case {
    const char* name;
    std::string line;
    std::string path;
    int position;
    std::optional<std::string> message;
  };
  const Case cases[] = {
      {"a script", "A script compilation error occured: [Error] (3:7): Unknown identifier 'Foo' (guard (NPC), 120).",
       "/shard/scripts/npc/guard.pas", 120, "[Error] (3:7): Unknown identifier 'Foo'"},
      {"another offset", "A script compilation error occured: [Error] (3:7): X (guard (NPC), 12).",
       "/shard/scripts/npc/guard.pas", 120, std::nullopt},
      {"another script of that name", "A script compilation error occured: [Error] (3:7): X (guard (Item), 120).",
       "/shard/scripts/npc/guard.pas", 120, std::nullopt},
      {"a message with brackets", "A script compilation error occured: [Error] (1:1): ')' expected (w (Command), 0).",
       "/s/scripts/cmd/w.pas", 0, "[Error] (1:1): ')' expected"},
      {"global.pas", "An error occured: [Error] (2:1): 'begin' expected (33).", "/shard/scripts/global.pas", 33,
       "[Error] (2:1): 'begin' expected"},
      {"global.pas as a script compiled it", "An error occured in global.pas: [Error] (2:13): Unknown type 'X' (23).",
       "/shard/scripts/global.pas", 23, "[Error] (2:13): Unknown type 'X'"},
      {"global.pas at another offset", "An error occured in global.pas: [Error] (2:13): Unknown type 'X' (23).",
       "/shard/scripts/global.pas", 24, std::nullopt},
      {"no message, only the uses hint",
       "A script compilation error occured in script: onlogin (Miscellaneous). Try checking \"uses\"!",
       "/shard/scripts/misc/onlogin.pas", 0,
       "A script compilation error occured in script: onlogin (Miscellaneous). Try checking \"uses\"!"},
      {"another kind of line", "Compiling /shard/scripts/npc/guard.pas...", "/shard/scripts/npc/guard.pas", 0,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CompileErrorMessage(c.line, c.path, c.position), c.message);
  }
}

}  // namespace
}  // namespace veyrune::desktop
