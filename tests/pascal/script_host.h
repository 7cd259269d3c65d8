#pragma once
// A small host for the engine's tests: the unit TestIO (Print, HostAdd),
// compile-and-run helpers and the output a script printed.

#include <memory>
#include <string>
#include <vector>

#include "pascal/compiler.h"
#include "pascal/executor.h"

namespace veyrune::pascal::testing {

// Declares TestIO, and accepts SysUtils, Math and StrUtils (whose functions
// are the engine's built-ins).
bool DeclareTestUnits(Compiler& compiler, const std::string& unit);

struct RunResult {
  bool compiled = false;
  bool ran = false;
  std::vector<Message> messages;
  std::string output;  // Print lines, each ending in LF
  ErrorCode error = ErrorCode::None;
  std::string error_text;
  std::string error_param;
  uint32_t error_row = 0;
  uint32_t error_col = 0;
  uint16_t error_file = 0;
  std::string FirstMessage() const { return messages.empty() ? std::string() : messages[0].FullText(); }
};

// Compiles and runs a script with TestIO; `step_limit` 0 is none; `pieces`
// say from which files the parts of the text come.
RunResult CompileAndRun(const std::string& source, uint64_t step_limit = 0, const SourceMap& pieces = {});

// The shared table with Print (appending to the executor's user data, a
// std::string) and HostAdd.
std::shared_ptr<const NativeTable> TestTable();

}  // namespace veyrune::pascal::testing
