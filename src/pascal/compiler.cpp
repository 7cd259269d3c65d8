#include "pascal/compiler.h"

#include <cctype>
#include <set>

#include "pascal/checker.h"
#include "pascal/codegen.h"
#include "pascal/parser.h"

namespace veyrune::pascal {

std::string Message::FullText() const {
  // Any kind other than Error or Warning prints as Hint; an error at row 3, column 7 gives
  // "[Error] (3:7): " and the text.
  const char* kind = this->kind == MessageKind::Error ? "Error" : this->kind == MessageKind::Warning ? "Warning" : "Hint";
  return std::string("[") + kind + "] (" + std::to_string(row) + ":" + std::to_string(col) + "): " + text;
}

Compiler::Compiler() = default;
Compiler::Compiler(UsesHandler handler) : uses_(std::move(handler)) {}
Compiler::~Compiler() = default;

namespace {

SourcePos ToPos(uint32_t offset, uint32_t row, uint32_t col) { return SourcePos{offset, row, col}; }

}  // namespace

bool Compiler::AddType(std::string_view name, std::string_view type_text) {
  if (!checker_) return false;
  bool ok = checker_->DeclareType(name, type_text, ToPos(uses_pos_.offset, uses_pos_.row, uses_pos_.col));
  // Remembered here as well as returned, so a uses handler that ignores the result and returns
  // true still fails the compilation.
  if (!ok) declaring_failed_ = true;
  return ok;
}

bool Compiler::AddFunction(std::string_view header) {
  if (!checker_) return false;
  bool ok = checker_->DeclareFunction(header, ToPos(uses_pos_.offset, uses_pos_.row, uses_pos_.col));
  if (!ok) declaring_failed_ = true;
  return ok;
}

bool Compiler::AddVariable(std::string_view name, std::string_view type_name) {
  if (!checker_) return false;
  bool ok = checker_->DeclareVariable(name, type_name, ToPos(uses_pos_.offset, uses_pos_.row, uses_pos_.col));
  if (!ok) declaring_failed_ = true;
  return ok;
}

bool Compiler::AddConstant(std::string_view name, int64_t value) {
  if (!checker_) return false;
  bool ok = checker_->DeclareConstant(name, value, ToPos(uses_pos_.offset, uses_pos_.row, uses_pos_.col));
  if (!ok) declaring_failed_ = true;
  return ok;
}

bool Compiler::AddStringConstant(std::string_view name, std::string_view value) {
  if (!checker_) return false;
  bool ok = checker_->DeclareStringConstant(name, value, ToPos(uses_pos_.offset, uses_pos_.row, uses_pos_.col));
  if (!ok) declaring_failed_ = true;
  return ok;
}

bool Compiler::Compile(std::string_view source, const SourceMap& pieces) {
  messages_.clear();
  program_.reset();
  // Every message found on the way is placed in its own file at the end.
  struct PlaceMessages {
    std::vector<Message>& messages;
    const SourceMap& pieces;
    ~PlaceMessages() {
      for (Message& message : messages) {
        const FilePlace place = PlaceInFile(pieces, message.offset);
        message.file = place.file;
        message.offset = place.offset;
      }
    }
  } place_messages{messages_, pieces};
  // The compiler works on 32-bit offsets; larger texts are refused whole.
  if (source.size() > 0x7fffffff) {
    messages_.push_back({MessageKind::Error, 1, 1, 0, "Source text too large"});
    return false;
  }
  auto program = std::make_shared<Program>();
  Checker checker(*program, messages_);
  CodeGen codegen(*program, checker, checker.result(), pieces);
  checker_ = &checker;
  declaring_failed_ = false;
  struct Reset {
    Compiler& c;
    ~Reset() { c.checker_ = nullptr; }
  } reset{*this};

  // The uses clause is declared as soon as it is read; then each top-level
  // declaration is checked and compiled while the parser goes on, so that
  // the tree of one routine is freed before the next is read.
  bool refused = false;
  Parser::Hooks hooks;
  hooks.after_uses = [&](ProgramAst& ast) {
    uses_pos_ = {};
    if (!uses_ || !uses_(*this, "SYSTEM") || declaring_failed_) {
      refused = true;
      return false;
    }
    std::set<std::string> seen;
    for (const auto& [name, pos] : ast.uses) {
      std::string upper(name);
      for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      uses_pos_ = {pos.offset, pos.row, pos.col};
      if (!seen.insert(upper).second) {
        messages_.push_back({MessageKind::Error, pos.row, pos.col, pos.offset, "Duplicate identifier '" + name + "'"});
        refused = true;
        return false;
      }
      if (!uses_(*this, upper) || declaring_failed_) {
        refused = true;
        return false;
      }
    }
    return true;
  };
  hooks.after_declaration = [&](Decl& decl) {
    checker.CheckDeclaration(decl);
    if (!checker.has_errors()) codegen.GenerateRoutines();
  };
  std::unique_ptr<ProgramAst> ast;
  {
    Parser parser(source, messages_, pieces);
    ast = parser.ParseProgram(hooks);
  }
  if (!ast || refused) return false;
  if (!checker.CheckMain(*ast)) return false;
  codegen.Finish();
  program_ = std::move(program);
  return true;
}

}  // namespace veyrune::pascal
