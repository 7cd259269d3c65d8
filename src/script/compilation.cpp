/*
 * Turns script files on disk into compiled programs: global.pas is read and checked first, then
 * each kind's folder is listed, and each file is read, joined with CR LF, given the global text
 * and compiled. One Compiler serves the whole run and uses DeclareUnit to bring in the units a
 * script names. Reported offsets count in the joined text, so reading, joining and mapping back
 * must agree on line ends. The first failure is logged and ends the step with false.
 */
#include "script/compilation.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

#include "pascal/lexer.h"
#include "script/declarations.h"
#include "server/log.h"
#include "server/program_directory.h"

namespace veyrune::script {

namespace fs = std::filesystem;

// Types go in first because the function headers and variables that follow refer to them by name.
bool DeclareUnit(pascal::Compiler& compiler, const std::string& unit) {
  const UnitDecl* decl = FindUnit(unit);
  if (decl == nullptr) return false;
  // A refused declaration has put its message in the compiler, which fails
  // the compilation; declaring further would only add noise after it.
  for (const TypeDecl& type : decl->types) {
    if (!compiler.AddType(type.name, type.text)) return true;
  }
  for (const FunctionDecl& function : decl->functions) {
    if (!compiler.AddFunction(function.header)) return true;
  }
  for (const VariableDecl& variable : decl->variables) {
    if (!compiler.AddVariable(variable.name, variable.type)) return true;
  }
  for (const ConstantDecl& constant : decl->constants) {
    // Constants enter the compiler as variables of one type, without their values; FindRunGlobals
    // later pairs their slots with the values for the preset.
    if (!compiler.AddVariable(constant.name, kConstantType)) return true;
  }
  return true;
}

std::optional<std::vector<std::string>> ReadScriptLines(const fs::path& path) {
  // Binary mode keeps CR and LF as they are in the file, so the split below sees the real line
  // breaks on each platform.
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    // CR LF is one break and skips two characters, while a lone CR or LF skips one: "a", CR LF,
    // LF, "b" gives the three lines "a", "" and "b".
    start = end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
  }
  return lines;
}

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    text += line;
    text += "\r\n";
  }
  return text;
}

std::optional<FilePosition> PositionInScriptFile(const fs::path& path, int64_t offset) {
  auto lines = ReadScriptLines(path);
  if (!lines) return std::nullopt;
  if (offset < 0 || lines->empty()) return FilePosition{};
  int64_t start = 0;
  for (size_t i = 0; i < lines->size(); ++i) {
    const auto length = static_cast<int64_t>((*lines)[i].size());
    if (offset < start + length + 2) {
      return FilePosition{static_cast<int64_t>(i) + 1, std::min(offset - start, length) + 1};
    }
    start += length + 2;
  }
  return FilePosition{static_cast<int64_t>(lines->size()), static_cast<int64_t>(lines->back().size()) + 1};
}

// The blank counts in the global text's length, which MapToFile subtracts, so the length must be
// taken from this result and not from the joined lines.
std::string GlobalScriptText(const std::vector<std::string>& lines) { return JoinLines(lines) + " "; }

Insertion InsertGlobalText(std::string_view source, std::string_view global_text) {
  using pascal::TokenKind;
  for (const pascal::Token& token : pascal::Tokenize(source)) {
    switch (token.kind) {
      case TokenKind::KwBegin:
      case TokenKind::KwConst:
      case TokenKind::KwFunction:
      case TokenKind::KwType:
      case TokenKind::KwVar: {
        // The first matching token decides, so a program heading or uses clause in front of it
        // stays ahead of the global text.
        std::string text(source.substr(0, token.offset));
        text += global_text;
        text += source.substr(token.offset);
        return {std::move(text), token.offset};
      }
      default:
        break;
    }
  }
  std::string text(source);
  text += global_text;
  // One past the end makes MapToFile leave positions up to and including the source's end
  // unchanged.
  return {std::move(text), static_cast<int64_t>(source.size()) + 1};
}

int64_t MapToFile(int64_t position, int64_t insertion_offset, int64_t global_length) {
  // With 50 characters inserted at offset 20, position 10 stays 10 and position 75, behind the
  // insertion, becomes 25.
  return position < insertion_offset ? position : position - global_length;
}

namespace {

bool EndsWithPas(const std::string& name) {
  // Shorter names would make the subtraction below wrap around. CompileAllScripts relies on this
  // minimum when it cuts four characters off.
  if (name.size() < 4) return false;
  std::string ending = name.substr(name.size() - 4);
  std::transform(ending.begin(), ending.end(), ending.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ending == ".pas";
}

}  // namespace

std::vector<fs::path> ListScriptFiles(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code error;
  // A missing folder sets the error in the constructor, so the loop body never runs and the list
  // stays empty.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code type_error;
    if (!it->is_regular_file(type_error)) continue;
    if (EndsWithPas(it->path().filename().string())) files.push_back(it->path());
  }
  // The names compare by character code, so "B.pas" comes before "a.pas".
  std::sort(files.begin(), files.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
  return files;
}

namespace {

constexpr std::string_view kGlobalCheckPrefix = "uses Basic, Vrel, PrimitiveVrel; ";

// The check of scripts/global.pas; the global text for the other scripts
// (empty when the file does not exist), or none when the check failed.
std::optional<std::string> CheckGlobalScript(pascal::Compiler& compiler, const fs::path& home,
                                             const std::string& home_text) {
  const fs::path path = home / "scripts" / "global.pas";
  std::error_code error;
  if (!fs::exists(path, error)) return std::string();
  LogLine(kLogPause, "Loading " + home_text + "scripts/global.pas...");
  auto lines = ReadScriptLines(path);
  if (!lines) {
    LogAppend(kLogPause, "failed.");
    return std::nullopt;
  }
  LogAppend(kLogPause, "done.");
  std::string global = GlobalScriptText(*lines);
  LogLine(kLogPause, "Checking " + home_text + "scripts/global.pas...");
  // The prefix supplies the units and "begin end." an empty main block, which makes the global
  // declarations a whole program that can be compiled alone.
  if (compiler.Compile(std::string(kGlobalCheckPrefix) + global + "begin end.")) {
    LogAppend(kLogPause, "done.");
    return global;
  }
  if (!compiler.messages().empty()) {
    const pascal::Message& first = compiler.messages().front();
    // The prefix is 33 characters long, so a message at 40 in the checked text is offset 7 in
    // global.pas.
    const int64_t offset = static_cast<int64_t>(first.offset) - static_cast<int64_t>(kGlobalCheckPrefix.size());
    RequestScriptEditor(path.string(), static_cast<int>(offset));
    LogLine(kLogPause, "An error occured: " + first.FullText() + " (" + std::to_string(offset) + ").");
  }
  LogLine(kLogPause, "...failed.");
  return std::nullopt;
}

void ReportCompileError(const pascal::Compiler& compiler, ScriptKind kind, const std::string& name,
                        const fs::path& path, const Insertion& insertion, int64_t global_length) {
  const std::string word(KindInfo(kind).word);
  const auto& messages = compiler.messages();
  // A failure without a message is what DeclareUnit causes by returning false for an unknown unit,
  // hence the hint about "uses".
  if (messages.empty()) {
    RequestScriptEditor(path.string(), 0);
    LogLine(kLogPause, "A script compilation error occured in script: " + name + " (" + word +
                           "). Try checking \"uses\"!");
    return;
  }
  // Pages and commands are written by trial and error on a running shard:
  // they get every message up to the first that points into the global text.
  const bool all_messages = kind == ScriptKind::kHttp || kind == ScriptKind::kCommand;
  for (const pascal::Message& message : messages) {
    const int64_t offset = MapToFile(message.offset, insertion.offset, global_length);
    if (offset < 0) break;
    RequestScriptEditor(path.string(), static_cast<int>(offset));
    LogLine(kLogPause, "A script compilation error occured: " + message.FullText() + " (" + name + " (" + word +
                           "), " + std::to_string(offset) + ").");
    if (!all_messages) break;
  }
}

}  // namespace

// On false, the catalogues keep what was built so far, and the last entry may have no program;
// they are complete only when this returns true.
bool CompileAllScripts(const fs::path& home, ScriptCatalogues& catalogues) {
  pascal::Compiler compiler(DeclareUnit);
  const std::string home_text = ProgramDirectoryText(home);
  auto global = CheckGlobalScript(compiler, home, home_text);
  if (!global) return false;
  const auto global_length = static_cast<int64_t>(global->size());

  for (ScriptKind kind : kScriptKinds) {
    const std::string folder(KindInfo(kind).folder);
    std::vector<CompiledScript>& catalogue = catalogues.Of(kind);
    catalogue.clear();
    const std::vector<fs::path> files = ListScriptFiles(home / folder);
    catalogue.reserve(files.size());
    for (const fs::path& path : files) {
      const std::string file_name = path.filename().string();
      CompiledScript& script = catalogue.emplace_back();
      // Cuts the ending in whatever case it has: "Door.PAS" becomes "Door".
      script.name = file_name.substr(0, file_name.size() - 4);
      script.display_name = DisplayName(script.name, kind);

      // The parts are joined without separators, so home_text and the kind's folder must end in
      // their own slash for the logged path to read right.
      LogLine(kLogPause, "Loading " + home_text + folder + file_name + "...");
      auto lines = ReadScriptLines(path);
      if (!lines) {
        LogAppend(kLogPause, "failed.");
        return false;
      }
      LogAppend(kLogPause, "done.");

      LogLine(kLogPause, "Compiling " + home_text + folder + file_name + "...");
      // Every script is compiled with CR LF line ends, whatever its file uses, so the offsets
      // reported for it count two characters per break.
      const Insertion insertion = InsertGlobalText(JoinLines(*lines), *global);
      if (!compiler.Compile(insertion.source)) {
        ReportCompileError(compiler, kind, script.name, path, insertion, global_length);
        LogLine(kLogPause, "...failed.");
        return false;
      }
      // Taken before the next file, because the same compiler is used again for it.
      script.program = compiler.program();
      script.globals = FindRunGlobals(*script.program);
      LogAppend(kLogPause, "done.");
    }
  }
  return true;
}

}  // namespace veyrune::script
