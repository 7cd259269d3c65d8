#pragma once

// Turning a shard's script files into its catalogues: the folder listing,
// the shared scripts/global.pas and its insertion into every script, the
// mapping of the compiler's message positions back to the file, and the log
// lines and editor requests of a failed compilation.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pascal/compiler.h"
#include "script/catalogue.h"

namespace veyrune::script {

// The uses handler: declares a unit from the declarations table. False for a
// unit no script may name (the compilation then fails without a message);
// a declaration the compiler refuses fails it with the compiler's message.
bool DeclareUnit(pascal::Compiler& compiler, const std::string& unit);

// A file's lines as a line-by-line reader gives them: split at CR LF, LF or
// a lone CR, with no extra empty line after a final line break. None when
// the file cannot be read.
std::optional<std::vector<std::string>> ReadScriptLines(const std::filesystem::path& path);

// The lines, each followed by CR LF: the text that is compiled and that
// every reported offset counts in.
std::string JoinLines(const std::vector<std::string>& lines);

// The line and column (from 1) of an offset as the compile step reports it,
// counted in the file's lines each ended by CR LF. An offset on a line's end
// is its last column plus one; one before the file is its start, one past
// it the end of its last line. None when the file cannot be read.
struct FilePosition {
  int64_t line = 1;
  int64_t column = 1;
};
std::optional<FilePosition> PositionInScriptFile(const std::filesystem::path& path, int64_t offset);

// The global script text: global.pas as joined lines and one blank.
std::string GlobalScriptText(const std::vector<std::string>& lines);

// The source with the global text inserted directly before its first
// `begin`, `const`, `function`, `type` or `var` keyword (as the tokenizer
// sees them: not in comments or strings, any letter case), or appended
// when it has none. `offset` is where it went (I); appended text counts as
// inserted one past the end.
struct Insertion {
  std::string source;
  int64_t offset = 0;
};
Insertion InsertGlobalText(std::string_view source, std::string_view global_text);

// A message position in the compiled text, as an offset in the script file.
// Negative for a position inside the inserted text, which is not reported.
int64_t MapToFile(int64_t position, int64_t insertion_offset, int64_t global_length);

// The script files of one folder: every file whose name ends in ".pas" in
// any letter case, sorted by name so that the order is the same on every
// file system. Empty when the folder does not exist.
std::vector<std::filesystem::path> ListScriptFiles(const std::filesystem::path& folder);

// The compile step of the start: checks scripts/global.pas when it exists,
// then compiles every kind's folder in order into `catalogues`, logging each
// file. False at the first error, after its lines and its editor request.
bool CompileAllScripts(const std::filesystem::path& home, ScriptCatalogues& catalogues);

}  // namespace veyrune::script
