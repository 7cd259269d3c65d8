#pragma once
// Recursive descent over the token list, one function per grammar rule. The
// parser stops at its first error (a syntax error leaves nothing sensible to
// check); nesting deeper than kMaxNesting is an error, so no script can drive
// the C++ stack of the compiler deep.

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "pascal/ast.h"
#include "pascal/lexer.h"
#include "pascal/messages.h"

namespace veyrune::pascal {

constexpr int kMaxNesting = 500;

class Parser {
 public:
  // `pieces`: where the text's parts come from (see SourcePiece).
  Parser(std::string_view source, std::vector<Message>& messages, const SourceMap& pieces = {});

  // Called while a script is parsed, so that later stages can work (and the
  // tree of a routine be freed) before the rest of the text is read.
  struct Hooks {
    std::function<bool(ProgramAst&)> after_uses;  // false stops the parse (no message)
    std::function<void(Decl&)> after_declaration;  // each top-level declaration
  };

  // A whole script. Returns null after a syntax error (the message is added)
  // or when after_uses refuses.
  std::unique_ptr<ProgramAst> ParseProgram(const Hooks& hooks = {});
  // A host function header: "function F(A: Integer): Word;".
  std::unique_ptr<RoutineDecl> ParseHeaderText();
  // A host type text: "record X: Integer; end;" or "Array of Byte;".
  TypeExprPtr ParseTypeText();

 private:
  struct SyntaxError {};

  const Token& Cur() const { return tokens_[pos_]; }
  const Token& PeekTok(size_t ahead = 1) const;
  bool At(TokenKind k) const { return Cur().kind == k; }
  bool Accept(TokenKind k);
  const Token& Expect(TokenKind k);
  std::string Ident();  // expects an identifier, returns its text
  std::string_view Text(const Token& t) const { return src_.substr(t.offset, t.length); }
  SourcePos Pos(const Token& t) const { return {t.offset, t.row, t.col}; }
  SourcePos Pos() const { return Pos(Cur()); }
  void Deeper();  // one level deeper; a syntax error past kMaxNesting
  [[noreturn]] void Fail(const Token& at, const std::string& text);
  [[noreturn]] void Expected(const std::string& what);
  bool IsIdent(std::string_view upper) const;  // an identifier with this upper-case text

  void ParseDeclarations(std::vector<Decl>& out, bool in_routine);
  const Hooks* hooks_ = nullptr;
  void ParseConstSection(std::vector<Decl>& out);
  void ParseTypeSection(std::vector<Decl>& out);
  void ParseVarSection(std::vector<Decl>& out);
  std::unique_ptr<RoutineDecl> ParseRoutine();
  void ParseHeader(RoutineDecl& r);
  void ParseParams(RoutineDecl& r);
  TypeExprPtr ParseType();
  ExprPtr ParseConstValue();

  std::vector<StmtPtr> ParseStatementList(TokenKind end1, TokenKind end2 = TokenKind::EndOfText,
                                          TokenKind end3 = TokenKind::EndOfText);
  StmtPtr ParseStatement();
  StmtPtr ParseCompound();
  StmtPtr ParseIf();
  StmtPtr ParseWhile();
  StmtPtr ParseRepeat();
  StmtPtr ParseFor();
  StmtPtr ParseCase();
  StmtPtr ParseTry();
  StmtPtr ParseRaise();

  ExprPtr ParseExpression();
  ExprPtr ParseSimple();
  ExprPtr ParseTerm();
  ExprPtr ParseFactor();
  ExprPtr ParseDesignator();
  ExprPtr ParseSetLiteral();

  struct DepthGuard {
    Parser& p;
    explicit DepthGuard(Parser& parser);
    ~DepthGuard() { --p.depth_; }
  };

  std::string_view src_;
  std::vector<Token> tokens_;
  size_t pos_ = 0;
  std::vector<Message>& messages_;
  int depth_ = 0;
};

}  // namespace veyrune::pascal
