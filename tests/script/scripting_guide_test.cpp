// Every Pascal example of the operators' guide docs/scripting.md compiles
// against the server's declarations as a script of the shard would, so the
// guide cannot drift from the API it teaches.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ini/ini.h"
#include "pascal/compiler.h"
#include "script/compilation.h"

namespace veyrune::script {
namespace {

struct Example {
  size_t line = 0;  // of its first line of code in the guide
  std::vector<std::string> lines;
};

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  lines.push_back(text.substr(start));
  return lines;
}

// The fenced blocks marked pascal.
std::vector<Example> PascalExamples(const std::string& guide) {
  const std::string open = "```pascal\n";
  const std::string close = "\n```";
  std::vector<Example> examples;
  for (size_t at = guide.find(open); at != std::string::npos; at = guide.find(open, at)) {
    const size_t begin = at + open.size();
    const size_t end = guide.find(close, begin);
    if (end == std::string::npos) break;
    const auto line = static_cast<size_t>(std::count(guide.begin(), guide.begin() + static_cast<long>(begin), '\n')) + 1;
    examples.push_back({line, SplitLines(guide.substr(begin, end - begin))});
    at = end + close.size();
  }
  return examples;
}

TEST(ScriptingGuide, EveryPascalExampleCompiles) {
  const char* root = std::getenv("VEYRUNE_SOURCE_DIR");
  const std::string guide = ReadWholeFile(std::filesystem::path(root != nullptr ? root : ".") / "docs/scripting.md");
  const std::vector<Example> examples = PascalExamples(guide);
  ASSERT_FALSE(examples.empty()) << "docs/scripting.md has no pascal example";
  for (const Example& example : examples) {
    pascal::Compiler compiler(DeclareUnit);
    // The lines as the compile step joins a script file's lines.
    const bool compiled = compiler.Compile(JoinLines(example.lines));
    std::string messages;
    for (const pascal::Message& message : compiler.messages()) messages += "\n  " + message.FullText();
    EXPECT_TRUE(compiled) << "the example at line " << example.line << " of docs/scripting.md:" << messages;
  }
}

}  // namespace
}  // namespace veyrune::script
