#pragma once

// Turning a shard's script files into its catalogues: the folder listing,
// the shared scripts/global.pas and its insertion into every script, where
// each piece of the compiled text comes from (so that messages and run-time
// errors give each file's own lines and columns), and the log lines and
// editor requests of a failed compilation.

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

// "Script error at <file>:<line>:<column> (line L, column C)": where an
// error lies, in the form editors and terminals recognise, for compile and
// run-time errors alike.
std::string ScriptErrorPlace(const std::string& path, int64_t line, int64_t column);

// The numbers the compiler is given for the files of a compiled text (see
// pascal::SourcePiece); a program's run-time errors carry them too.
enum SourceFile : uint16_t {
  kScriptFile = 0,  // the script's own file
  kGlobalFile = 1,  // scripts/global.pas
  kCheckText = 2,   // the uses clause the check of global.pas puts in front of it
};

// The global script text: global.pas as joined lines and one blank.
std::string GlobalScriptText(const std::vector<std::string>& lines);

// The source with the global text inserted directly before its first
// `begin`, `const`, `function`, `type` or `var` keyword (as the tokenizer
// sees them: not in comments or strings, any letter case), or appended
// when it has none. `offset` is where it went (I); appended text counts as
// inserted one past the end. `pieces` tell the compiler which parts are the
// script's (kScriptFile) and which global.pas's (kGlobalFile).
struct Insertion {
  std::string source;
  int64_t offset = 0;
  pascal::SourceMap pieces;
};
Insertion InsertGlobalText(std::string_view source, std::string_view global_text);

// A script's uses clause as its tokens give it: whether it has one, the
// units it names, and where it stands (or would stand: after a `program`
// line, else at the first token).
struct UsesClause {
  bool present = false;
  std::vector<std::string> units;
  uint32_t offset = 0;
  uint32_t row = 1;
  uint32_t col = 1;
};
UsesClause UsesClauseOf(std::string_view source);

// The script files of one folder: every file whose name ends in ".pas" in
// any letter case, sorted by name so that the order is the same on every
// file system. Empty when the folder does not exist.
std::vector<std::filesystem::path> ListScriptFiles(const std::filesystem::path& folder);

// The compile step of the start: checks scripts/global.pas when it exists,
// then compiles every kind's folder in order into `catalogues`, logging each
// file. False at the first error, after its lines and its editor request.
bool CompileAllScripts(const std::filesystem::path& home, ScriptCatalogues& catalogues);

}  // namespace veyrune::script
