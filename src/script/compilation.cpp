#include "script/compilation.h"

#include <algorithm>
#include <array>
#include <cctype>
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

std::string ScriptErrorPlace(const std::string& path, int64_t line, int64_t column) {
  const std::string l = std::to_string(line), c = std::to_string(column);
  return "Script error at " + path + ":" + l + ":" + c + " (line " + l + ", column " + c + ")";
}

// The blank counts in the global text's length, which MapToFile subtracts, so the length must be
// taken from this result and not from the joined lines.
std::string GlobalScriptText(const std::vector<std::string>& lines) { return JoinLines(lines) + " "; }

Insertion InsertGlobalText(std::string_view source, std::string_view global_text) {
  using pascal::TokenKind;
  const std::vector<pascal::Token> tokens = pascal::Tokenize(source);
  // The end of the text when no keyword is found.
  const pascal::Token* at = &tokens.back();
  for (const pascal::Token& token : tokens) {
    const TokenKind kind = token.kind;
    if (kind == TokenKind::KwBegin || kind == TokenKind::KwConst || kind == TokenKind::KwFunction ||
        kind == TokenKind::KwType || kind == TokenKind::KwVar) {
      at = &token;
      break;
    }
  }
  const bool appended = at->kind == TokenKind::EndOfText;
  Insertion insertion;
  insertion.source = std::string(source.substr(0, at->offset));
  insertion.source += global_text;
  insertion.source += source.substr(at->offset);
  insertion.offset = appended ? static_cast<int64_t>(source.size()) + 1 : at->offset;
  if (!global_text.empty()) {
    // global.pas from its start, then the script again where it was left.
    const auto global_end = static_cast<uint32_t>(at->offset + global_text.size());
    insertion.pieces = {{at->offset, kGlobalFile, 0, 1, 1}, {global_end, kScriptFile, at->offset, at->row, at->col}};
  }
  return insertion;
}

UsesClause UsesClauseOf(std::string_view source) {
  using pascal::TokenKind;
  const std::vector<pascal::Token> tokens = pascal::Tokenize(source);
  size_t i = 0;
  if (tokens[0].kind == TokenKind::KwProgram) {
    while (i + 1 < tokens.size() && tokens[i].kind != TokenKind::Semicolon) ++i;
    if (tokens[i].kind == TokenKind::Semicolon) ++i;
  }
  UsesClause uses{tokens[i].kind == TokenKind::KwUses, {}, tokens[i].offset, tokens[i].row, tokens[i].col};
  if (!uses.present) return uses;
  for (++i; i < tokens.size() && tokens[i].kind != TokenKind::Semicolon; ++i) {
    if (tokens[i].kind == TokenKind::Identifier) uses.units.emplace_back(source.substr(tokens[i].offset, tokens[i].length));
  }
  return uses;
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

// The units global.pas is checked with; every script it is compiled into
// needs those of them that its text uses.
constexpr std::array<std::string_view, 3> kGlobalCheckUnits = {"Basic", "Vrel", "PrimitiveVrel"};

std::string JoinUnits(const std::vector<std::string_view>& units, std::string_view last_separator) {
  std::string text;
  for (size_t i = 0; i < units.size(); ++i) {
    if (i > 0) text += i + 1 == units.size() ? last_separator : std::string_view(", ");
    text += units[i];
  }
  return text;
}

std::string GlobalCheckPrefix() {
  return "uses " + JoinUnits({kGlobalCheckUnits.begin(), kGlobalCheckUnits.end()}, ", ") + "; ";
}

// A message of the check of global.pas, placed in that file: one in the
// uses clause put in front of it stands at the file's start.
pascal::Message InGlobalFile(pascal::Message message) {
  if (message.file != kGlobalFile) {
    message.file = kGlobalFile;
    message.row = 1;
    message.col = 1;
    message.offset = 0;
  }
  return message;
}

// The check of scripts/global.pas; the global text for the other scripts
// (empty when the file does not exist), or none when the check failed.
std::optional<std::string> CheckGlobalScript(pascal::Compiler& compiler, const fs::path& path,
                                             const std::string& home_text) {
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
  const std::string prefix = GlobalCheckPrefix();
  // The "begin end." after it counts on in global.pas: an error there is
  // one at the file's end.
  const pascal::SourceMap pieces = {{0, kCheckText, 0, 1, 1},
                                    {static_cast<uint32_t>(prefix.size()), kGlobalFile, 0, 1, 1}};
  if (compiler.Compile(prefix + global + "begin end.", pieces)) {
    LogAppend(kLogPause, "done.");
    return global;
  }
  if (!compiler.messages().empty()) {
    const pascal::Message first = InGlobalFile(compiler.messages().front());
    RequestScriptEditor(path.string(), static_cast<int>(first.offset));
    LogLine(kLogPause, "An error occured: " + first.FullText() + " (" + std::to_string(first.offset) + ").");
  }
  LogLine(kLogPause, "...failed.");
  return std::nullopt;
}

// The first message of a script's compilation that lies in the text of
// global.pas. That text passed its own check, so what breaks it is the
// script it is compiled into: most often a uses clause that lacks the units
// global.pas needs.
void ReportGlobalTextError(const pascal::Message& message, const std::string& display_name, const fs::path& path,
                           const fs::path& global_path, std::string_view source) {
  const UsesClause uses = UsesClauseOf(source);
  std::vector<std::string_view> missing;
  for (std::string_view unit : kGlobalCheckUnits) {
    const bool named = std::any_of(uses.units.begin(), uses.units.end(), [&](const std::string& name) {
      return std::equal(name.begin(), name.end(), unit.begin(), unit.end(),
                        [](char a, char b) { return std::toupper(static_cast<unsigned char>(a)) ==
                                                    std::toupper(static_cast<unsigned char>(b)); });
    });
    if (!named) missing.push_back(unit);
  }
  if (!uses.present) {
    // The script's own error: it stands where its uses clause belongs.
    pascal::Message own{pascal::MessageKind::Error, uses.row, uses.col, uses.offset,
                        "Missing uses clause: global.pas, checked with " +
                            JoinUnits({kGlobalCheckUnits.begin(), kGlobalCheckUnits.end()}, " and ") +
                            ", fails without them at its (" + std::to_string(message.row) + ":" +
                            std::to_string(message.col) + "): " + message.text,
                        kScriptFile};
    RequestScriptEditor(path.string(), static_cast<int>(own.offset));
    LogLine(kLogPause, "A script compilation error occured: " + own.FullText() + " (" + display_name + ", " +
                           std::to_string(own.offset) + ").");
    return;
  }
  RequestScriptEditor(global_path.string(), static_cast<int>(message.offset));
  LogLine(kLogPause, "An error occured in global.pas: " + message.FullText() + " (" + std::to_string(message.offset) +
                         ").");
  if (!missing.empty()) {
    LogLine(kLogPause, "global.pas is compiled into " + display_name + ", whose uses clause does not name " +
                           JoinUnits(missing, " and ") + ". Try checking \"uses\"!");
  } else {
    LogLine(kLogPause, "global.pas passed its own check; it fails where it lands in " + display_name +
                           ", before that script's first declaration.");
  }
}

void ReportCompileError(const pascal::Compiler& compiler, ScriptKind kind, const std::string& display_name,
                        const fs::path& path, const fs::path& global_path, std::string_view source) {
  const auto& messages = compiler.messages();
  if (messages.empty()) {
    RequestScriptEditor(path.string(), 0);
    LogLine(kLogPause, "A script compilation error occured in script: " + display_name + ". Try checking \"uses\"!");
    return;
  }
  // Pages and commands are written by trial and error on a running shard:
  // they get every message up to the first in the text of global.pas.
  const bool all_messages = kind == ScriptKind::kHttp || kind == ScriptKind::kCommand;
  for (const pascal::Message& message : messages) {
    if (message.file != kScriptFile) {
      ReportGlobalTextError(message, display_name, path, global_path, source);
      break;
    }
    RequestScriptEditor(path.string(), static_cast<int>(message.offset));
    LogLine(kLogPause, "A script compilation error occured: " + message.FullText() + " (" + display_name + ", " +
                           std::to_string(message.offset) + ").");
    if (!all_messages) break;
  }
}

}  // namespace

bool CompileAllScripts(const fs::path& home, ScriptCatalogues& catalogues) {
  pascal::Compiler compiler(DeclareUnit);
  const std::string home_text = ProgramDirectoryText(home);
  const fs::path global_path = home / "scripts" / "global.pas";
  auto global = CheckGlobalScript(compiler, global_path, home_text);
  if (!global) return false;

  for (ScriptKind kind : kScriptKinds) {
    const std::string folder(KindInfo(kind).folder);
    std::vector<CompiledScript>& catalogue = catalogues.Of(kind);
    catalogue.clear();
    const std::vector<fs::path> files = ListScriptFiles(home / folder);
    catalogue.reserve(files.size());
    for (const fs::path& path : files) {
      const std::string file_name = path.filename().string();
      CompiledScript& script = catalogue.emplace_back();
      script.name = file_name.substr(0, file_name.size() - 4);
      script.display_name = DisplayName(script.name, kind);

      LogLine(kLogPause, "Loading " + home_text + folder + file_name + "...");
      auto lines = ReadScriptLines(path);
      if (!lines) {
        LogAppend(kLogPause, "failed.");
        return false;
      }
      LogAppend(kLogPause, "done.");

      LogLine(kLogPause, "Compiling " + home_text + folder + file_name + "...");
      const std::string source = JoinLines(*lines);
      const Insertion insertion = InsertGlobalText(source, *global);
      if (!compiler.Compile(insertion.source, insertion.pieces)) {
        ReportCompileError(compiler, kind, script.display_name, path, global_path, source);
        LogLine(kLogPause, "...failed.");
        return false;
      }
      script.program = compiler.program();
      script.globals = FindRunGlobals(*script.program);
      script.files = {path.string()};
      if (!global->empty()) script.files.push_back(global_path.string());
      LogAppend(kLogPause, "done.");
    }
  }
  return true;
}

}  // namespace veyrune::script
