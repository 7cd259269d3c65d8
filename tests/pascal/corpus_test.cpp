// Runs every script of the fpc-checked corpus (tests/pascal/corpus/NAME.pas)
// and compares its output with NAME.out, produced by fpc in Delphi mode. A
// first line "// expect runtime error: WORDS" means the run must end with a
// run-time error whose text contains WORDS, after printing NAME.out.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "script_host.h"

namespace veyrune::pascal::testing {
namespace {

namespace fs = std::filesystem;

fs::path CorpusDir() {
  const char* root = std::getenv("VEYRUNE_SOURCE_DIR");
  return fs::path(root ? root : VEYRUNE_PASCAL_SOURCE_DIR) / "tests" / "pascal" / "corpus";
}

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> CorpusNames() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(CorpusDir(), ec)) {
    if (e.path().extension() == ".pas") names.push_back(e.path().stem().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class Corpus : public ::testing::TestWithParam<std::string> {};

TEST_P(Corpus, MatchesFpcOutput) {
  const std::string name = GetParam();
  if (name.empty()) GTEST_SKIP() << "the corpus folder holds no scripts";
  std::string source = ReadFile(CorpusDir() / (name + ".pas"));
  std::string expected = ReadFile(CorpusDir() / (name + ".out"));
  std::string first_line = source.substr(0, source.find('\n'));
  if (!first_line.empty() && first_line.back() == '\r') first_line.pop_back();
  const std::string marker = "// expect runtime error:";
  std::string expect_error;
  if (first_line.rfind(marker, 0) == 0) {
    expect_error = first_line.substr(marker.size());
    expect_error.erase(0, expect_error.find_first_not_of(' '));
  }

  RunResult r = CompileAndRun(source);
  ASSERT_TRUE(r.compiled) << name << ": " << r.FirstMessage();
  if (expect_error.empty()) {
    EXPECT_TRUE(r.ran) << name << ": " << r.error_text;
  } else {
    EXPECT_FALSE(r.ran) << name << ": expected a run-time error";
    auto lower = [](std::string t) {
      for (auto& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return t;
    };
    EXPECT_NE(lower(r.error_text).find(lower(expect_error)), std::string::npos)
        << name << ": error text '" << r.error_text << "' does not contain '" << expect_error << "'";
  }
  EXPECT_EQ(r.output, expected) << name;
}

std::vector<std::string> Names() {
  auto names = CorpusNames();
  // With no corpus yet the suite still has one (trivially passing) case, so
  // that the instantiation is never empty.
  if (names.empty()) names.push_back("");
  return names;
}

INSTANTIATE_TEST_SUITE_P(Scripts, Corpus, ::testing::ValuesIn(Names()), [](const auto& info) {
  return info.param.empty() ? std::string("none") : info.param;
});

}  // namespace
}  // namespace veyrune::pascal::testing
