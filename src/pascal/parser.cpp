#include "pascal/parser.h"

#include <cctype>

namespace veyrune::pascal {

Parser::Parser(std::string_view source, std::vector<Message>& messages, const SourceMap& pieces)
    : src_(source), tokens_(Tokenize(source, pieces)), messages_(messages) {}

// Counts one level for the lifetime of a scope. If Deeper throws here the destructor does not run
// and the count stays raised, which no longer matters because the exception ends the parse.
Parser::DepthGuard::DepthGuard(Parser& parser) : p(parser) {
  p.Deeper();
}

// Depth 500 is still accepted; the step to 501 fails at the current token.
void Parser::Deeper() {
  if (++depth_ > kMaxNesting) Fail(Cur(), "Statements or expressions nested too deeply");
}

// Looks ahead without moving. Past the end it yields the last token, so callers need no bounds
// check, but the token list must not be empty.
const Token& Parser::PeekTok(size_t ahead) const {
  size_t i = pos_ + ahead;
  return i < tokens_.size() ? tokens_[i] : tokens_.back();
}

// Consumes the token only on a match. EndOfText matches without advancing, because Cur indexes
// tokens_ unchecked and must never run past the last token.
bool Parser::Accept(TokenKind k) {
  if (!At(k)) return false;
  if (k != TokenKind::EndOfText) ++pos_;
  return true;
}

// Like Accept, but a mismatch ends the parse. The returned reference stays valid after the cursor
// moves, since tokens_ does not change after construction.
const Token& Parser::Expect(TokenKind k) {
  if (!At(k)) Expected(TokenKindName(k));
  const Token& t = Cur();
  if (k != TokenKind::EndOfText) ++pos_;
  return t;
}

// Records the error, then unwinds through every active parse method. The three entry points catch
// the exception and return null, so half-built nodes are freed by their unique_ptrs on the way.
void Parser::Fail(const Token& at, const std::string& text) {
  Message m;
  m.kind = MessageKind::Error;
  m.row = at.row;
  m.col = at.col;
  m.offset = at.offset;
  m.text = text;
  messages_.push_back(std::move(m));
  throw SyntaxError{};
}

// Builds messages such as "'function' or 'procedure' expected but 'foo' found": an identifier is
// quoted as written, other tokens go by their kind name.
void Parser::Expected(const std::string& what) {
  const Token& t = Cur();
  std::string found;
  if (t.kind == TokenKind::Identifier) {
    found = "'" + std::string(Text(t)) + "'";
  } else if (t.kind == TokenKind::Invalid) {
    // A token the lexer could not read gets its own message, whatever the grammar wanted at this
    // point.
    Fail(t, "Invalid character or unterminated text");
  } else {
    found = TokenKindName(t.kind);
  }
  Fail(t, what + " expected but " + found + " found");
}

std::string Parser::Ident() {
  if (!At(TokenKind::Identifier)) Expected("Identifier");
  return std::string(Text(tokens_[pos_++]));
}

// Recognises words that are ordinary identifiers to the lexer but have a meaning in certain
// places, such as forward, out and break. Case is ignored on the source side only, so the argument
// must be upper case. The cursor does not move.
bool Parser::IsIdent(std::string_view upper) const {
  if (!At(TokenKind::Identifier)) return false;
  std::string_view t = Text(Cur());
  if (t.size() != upper.size()) return false;
  for (size_t i = 0; i < t.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(t[i])) != upper[i]) return false;
  return true;
}

std::unique_ptr<ProgramAst> Parser::ParseProgram(const Hooks& hooks) {
  try {
    auto prog = std::make_unique<ProgramAst>();
    if (Accept(TokenKind::KwProgram)) {
      prog->name = Ident();
      Expect(TokenKind::Semicolon);
    }
    if (Accept(TokenKind::KwUses)) {
      do {
        SourcePos p = Pos();
        prog->uses.emplace_back(Ident(), p);
      } while (Accept(TokenKind::Comma));
      Expect(TokenKind::Semicolon);
    }
    // Runs before any declaration is parsed, so the hook can act on the uses list first. A refusal
    // returns null and adds no message here.
    if (hooks.after_uses && !hooks.after_uses(*prog)) return nullptr;
    // Points at the caller's object, so it is cleared on success and again in the catch block;
    // otherwise it could dangle after the call.
    hooks_ = &hooks;
    ParseDeclarations(prog->decls, false);
    hooks_ = nullptr;
    prog->begin_pos = Pos();
    Expect(TokenKind::KwBegin);
    prog->body = ParseStatementList(TokenKind::KwEnd);
    prog->end_pos = Pos();
    Expect(TokenKind::KwEnd);
    // Parsing ends at the final dot; tokens after it are not looked at.
    Expect(TokenKind::Dot);
    return prog;
  } catch (const SyntaxError&) {
    hooks_ = nullptr;
    return nullptr;
  }
}

// Parses a lone header with no body. The closing semicolon is optional, but anything further is an
// error, because EndOfText must follow.
std::unique_ptr<RoutineDecl> Parser::ParseHeaderText() {
  try {
    auto r = std::make_unique<RoutineDecl>();
    r->pos = Pos();
    if (Accept(TokenKind::KwFunction)) {
      r->is_function = true;
    } else if (!Accept(TokenKind::KwProcedure)) {
      Expected("'function' or 'procedure'");
    }
    ParseHeader(*r);
    Accept(TokenKind::Semicolon);
    Expect(TokenKind::EndOfText);
    r->is_external = true;
    return r;
  } catch (const SyntaxError&) {
    return nullptr;
  }
}

TypeExprPtr Parser::ParseTypeText() {
  try {
    auto t = ParseType();
    Accept(TokenKind::Semicolon);
    Expect(TokenKind::EndOfText);
    return t;
  } catch (const SyntaxError&) {
    return nullptr;
  }
}

// Collects sections in any order and number until a token starts none of them. That token is left
// for the caller, which then expects begin.
void Parser::ParseDeclarations(std::vector<Decl>& out, bool in_routine) {
  for (;;) {
    size_t before = out.size();
    switch (Cur().kind) {
      case TokenKind::KwConst: ParseConstSection(out); break;
      case TokenKind::KwType: ParseTypeSection(out); break;
      case TokenKind::KwVar: ParseVarSection(out); break;
      case TokenKind::KwProcedure:
      case TokenKind::KwFunction: {
        Decl d;
        d.kind = Decl::Routine;
        d.routine = ParseRoutine();
        out.push_back(std::move(d));
        break;
      }
      default: return;
    }
    // Only top-level declarations are reported; a routine's locals arrive as part of that routine.
    // One section can add several entries: "var A: Word; B: Byte;" adds two, hence the loop from
    // before. The reference is good only during the call, as a later push_back may move the
    // elements.
    if (!in_routine && hooks_ && hooks_->after_declaration) {
      for (size_t i = before; i < out.size(); ++i) hooks_->after_declaration(out[i]);
    }
  }
}

void Parser::ParseConstSection(std::vector<Decl>& out) {
  Expect(TokenKind::KwConst);
  // The keyword is not repeated between entries, so an identifier after the semicolon means
  // another constant follows.
  do {
    auto c = std::make_unique<ConstDecl>();
    c->pos = Pos();
    c->name = Ident();
    // Only a constant with a declared type may take an aggregate value; without one the value must
    // be an expression.
    if (Accept(TokenKind::Colon)) {
      c->type = ParseType();
      Expect(TokenKind::Equal);
      c->value = ParseConstValue();
    } else {
      Expect(TokenKind::Equal);
      c->value = ParseExpression();
    }
    Expect(TokenKind::Semicolon);
    Decl d;
    d.kind = Decl::Const;
    d.const_decl = std::move(c);
    out.push_back(std::move(d));
  } while (At(TokenKind::Identifier));
}

// A typed constant's value: an expression, or a parenthesised aggregate of
// array elements or record fields.
ExprPtr Parser::ParseConstValue() {
  DepthGuard guard(*this);
  // A leading parenthesis always selects the aggregate form here, so (7) becomes an aggregate with
  // one element.
  if (!At(TokenKind::LParen)) return ParseExpression();
  auto agg = std::make_unique<Expr>();
  agg->kind = ExprKind::Aggregate;
  agg->pos = Pos();
  agg->aggregate = std::make_unique<Expr::AggregateInfo>();
  Expect(TokenKind::LParen);
  if (!At(TokenKind::RParen)) {
    for (;;) {
      std::string label;
      // One token of lookahead tells a field label, as in "X: 1", from a value that merely starts
      // with a name.
      if (At(TokenKind::Identifier) && PeekTok().kind == TokenKind::Colon) {
        label = Ident();
        Expect(TokenKind::Colon);
      }
      // args and labels grow together, so labels[i] belongs to args[i]. For (X: 1; Y: 2) they hold
      // 1, 2 and X, Y; an array element gets an empty label.
      agg->args.push_back(ParseConstValue());
      agg->aggregate->labels.push_back(std::move(label));
      // Comma and semicolon are interchangeable as separators, and one may also stand before the
      // closing parenthesis.
      if (Accept(TokenKind::Comma) || Accept(TokenKind::Semicolon)) {
        if (At(TokenKind::RParen)) break;
        continue;
      }
      break;
    }
  }
  Expect(TokenKind::RParen);
  return agg;
}

void Parser::ParseTypeSection(std::vector<Decl>& out) {
  Expect(TokenKind::KwType);
  do {
    auto t = std::make_unique<TypeDecl>();
    t->pos = Pos();
    t->name = Ident();
    Expect(TokenKind::Equal);
    t->type = ParseType();
    Expect(TokenKind::Semicolon);
    Decl d;
    d.kind = Decl::Type;
    d.type_decl = std::move(t);
    out.push_back(std::move(d));
  } while (At(TokenKind::Identifier));
}

void Parser::ParseVarSection(std::vector<Decl>& out) {
  Expect(TokenKind::KwVar);
  do {
    // Names before one colon share a single VarDecl, and with it the type and initial value. names
    // and positions run in parallel.
    auto v = std::make_unique<VarDecl>();
    do {
      v->positions.push_back(Pos());
      v->names.push_back(Ident());
    } while (Accept(TokenKind::Comma));
    Expect(TokenKind::Colon);
    v->type = ParseType();
    if (Accept(TokenKind::Equal)) v->init = ParseConstValue();
    Expect(TokenKind::Semicolon);
    Decl d;
    d.kind = Decl::Var;
    d.var_decl = std::move(v);
    out.push_back(std::move(d));
  } while (At(TokenKind::Identifier));
}

// Nested routines come back here through ParseDeclarations, so the guard limits how deep they can
// go. The caller has already checked that the current token is procedure or function.
std::unique_ptr<RoutineDecl> Parser::ParseRoutine() {
  DepthGuard guard(*this);
  auto r = std::make_unique<RoutineDecl>();
  r->is_function = At(TokenKind::KwFunction);
  ++pos_;
  r->pos = Pos();
  ParseHeader(*r);
  Expect(TokenKind::Semicolon);
  // A forward declaration ends here with no locals and no body; is_forward tells it apart from a
  // routine whose body is empty.
  if (IsIdent("FORWARD")) {
    ++pos_;
    r->is_forward = true;
    Expect(TokenKind::Semicolon);
    return r;
  }
  ParseDeclarations(r->decls, true);
  Expect(TokenKind::KwBegin);
  r->body = ParseStatementList(TokenKind::KwEnd);
  r->end_pos = Pos();
  Expect(TokenKind::KwEnd);
  Expect(TokenKind::Semicolon);
  return r;
}

// Sets pos to the routine's name, replacing what the callers stored. is_function must be set
// beforehand, because it decides whether a result type is required.
void Parser::ParseHeader(RoutineDecl& r) {
  r.pos = Pos();
  r.name = Ident();
  if (Accept(TokenKind::LParen)) {
    if (!At(TokenKind::RParen)) ParseParams(r);
    Expect(TokenKind::RParen);
  }
  if (r.is_function) {
    Expect(TokenKind::Colon);
    r.result = ParseType();
  }
}

void Parser::ParseParams(RoutineDecl& r) {
  // Each pass handles one group: "A, B: Integer; var C: Word" gives two ParamDecls, the first with
  // two names.
  do {
    ParamDecl p;
    if (Accept(TokenKind::KwVar)) p.mode = ParamMode::Var;
    else if (Accept(TokenKind::KwConst)) p.mode = ParamMode::Const;
    else if (IsIdent("OUT") && PeekTok().kind == TokenKind::Identifier) {
      // The word out is a mode only when another identifier follows. In "(out: Integer)" it is the
      // parameter's own name.
      ++pos_;
      p.mode = ParamMode::Out;
    }
    do {
      p.positions.push_back(Pos());
      p.names.push_back(Ident());
    } while (Accept(TokenKind::Comma));
    if (Accept(TokenKind::Colon)) {
      p.type = ParseType();
      if (Accept(TokenKind::Equal)) p.default_value = ParseExpression();
    } else if (p.mode == ParamMode::Value) {
      // var, const and out parameters may omit the type, which leaves type null; a value parameter
      // may not.
      Expected("':'");
    }
    r.params.push_back(std::move(p));
  } while (Accept(TokenKind::Semicolon));
}

TypeExprPtr Parser::ParseType() {
  DepthGuard guard(*this);
  auto t = std::make_unique<TypeExpr>();
  t->pos = Pos();
  switch (Cur().kind) {
    case TokenKind::KwArray: {
      ++pos_;
      if (Accept(TokenKind::LBracket)) {
        t->kind = TypeExpr::Array;
        // Each dimension adds one entry to index_types and two to bounds, so dimension i owns
        // bounds[2i] and bounds[2i+1]. For array[Color, 1..3] index_types holds Color, null and
        // bounds holds null, null, 1, 3. Both branches must push the same number of entries to
        // keep this alignment.
        do {
          // Either lo..hi or an ordinal type name.
          if (At(TokenKind::Identifier) &&
              (PeekTok().kind == TokenKind::Comma || PeekTok().kind == TokenKind::RBracket)) {
            auto idx = std::make_unique<TypeExpr>();
            idx->pos = Pos();
            idx->name = Ident();
            t->index_types.push_back(std::move(idx));
            t->bounds.push_back(nullptr);
            t->bounds.push_back(nullptr);
          } else {
            t->index_types.push_back(nullptr);
            t->bounds.push_back(ParseSimple());
            Expect(TokenKind::DotDot);
            t->bounds.push_back(ParseSimple());
          }
        } while (Accept(TokenKind::Comma));
        Expect(TokenKind::RBracket);
      } else {
        t->kind = TypeExpr::DynArray;
      }
      Expect(TokenKind::KwOf);
      t->elem = ParseType();
      return t;
    }
    case TokenKind::KwRecord: {
      ++pos_;
      t->kind = TypeExpr::Record;
      while (At(TokenKind::Identifier)) {
        TypeExpr::FieldDecl f;
        do {
          f.positions.push_back(Pos());
          f.names.push_back(Ident());
        } while (Accept(TokenKind::Comma));
        Expect(TokenKind::Colon);
        f.type = ParseType();
        t->fields.push_back(std::move(f));
        // The semicolon after the last field is optional: without one the loop stops here, with
        // one it stops because end is not an identifier.
        if (!Accept(TokenKind::Semicolon)) break;
      }
      Expect(TokenKind::KwEnd);
      return t;
    }
    case TokenKind::KwSet: {
      ++pos_;
      Expect(TokenKind::KwOf);
      t->kind = TypeExpr::Set;
      t->elem = ParseType();
      return t;
    }
    case TokenKind::LParen: {
      ++pos_;
      t->kind = TypeExpr::Enum;
      do {
        t->member_pos.push_back(Pos());
        t->members.push_back(Ident());
      } while (Accept(TokenKind::Comma));
      Expect(TokenKind::RParen);
      return t;
    }
    case TokenKind::Identifier: {
      // A name followed by two dots is the lower bound of a subrange, not a type name.
      if (PeekTok().kind == TokenKind::DotDot) break;
      t->name = Ident();
      // The bracket is consumed only after string, in any letter case, giving a maximum length as
      // in string[20].
      if (UpperName(t->name) == "STRING" && Accept(TokenKind::LBracket)) {
        t->max_len = ParseExpression();
        Expect(TokenKind::RBracket);
      }
      return t;
    }
    case TokenKind::Integer:
    case TokenKind::String:
    case TokenKind::Minus:
      break;
    default:
      Expected("Type");
  }
  t->kind = TypeExpr::Range;
  // Bounds use ParseSimple, which stops before relational operators. In "const C: 1..5 = 3"
  // ParseExpression would swallow "5 = 3" as a comparison and leave no equal sign for the
  // constant.
  t->lo = ParseSimple();
  Expect(TokenKind::DotDot);
  t->hi = ParseSimple();
  return t;
}

// Semicolons separate statements, so the last one needs none. The end token is left for the caller
// to consume. Unused end parameters default to EndOfText, so running out of text also ends the
// list quietly, and the caller's Expect for its closing token reports the error.
std::vector<StmtPtr> Parser::ParseStatementList(TokenKind end1, TokenKind end2, TokenKind end3) {
  std::vector<StmtPtr> list;
  for (;;) {
    if (At(end1) || At(end2) || At(end3)) break;
    list.push_back(ParseStatement());
    if (!Accept(TokenKind::Semicolon)) break;
  }
  if (!At(end1) && !At(end2) && !At(end3)) {
    if (list.empty() || At(TokenKind::EndOfText)) Expected(TokenKindName(end1));
    // Two statements in a row without a separator end up here.
    Expected("';'");
  }
  return list;
}

StmtPtr Parser::ParseStatement() {
  DepthGuard guard(*this);
  switch (Cur().kind) {
    case TokenKind::KwBegin: return ParseCompound();
    case TokenKind::KwIf: return ParseIf();
    case TokenKind::KwWhile: return ParseWhile();
    case TokenKind::KwRepeat: return ParseRepeat();
    case TokenKind::KwFor: return ParseFor();
    case TokenKind::KwCase: return ParseCase();
    case TokenKind::KwTry: return ParseTry();
    case TokenKind::KwRaise: return ParseRaise();
    case TokenKind::Semicolon:
    case TokenKind::KwEnd:
    case TokenKind::KwUntil:
    case TokenKind::KwElse:
    case TokenKind::KwExcept:
    case TokenKind::KwFinally: {
      // An empty statement, as in "while X do;" or "if A then else B". The token is not consumed,
      // since it belongs to the enclosing construct.
      auto s = std::make_unique<Stmt>();
      s->pos = Pos();
      return s;
    }
    default: break;
  }
  auto s = std::make_unique<Stmt>();
  s->pos = Pos();
  if (!At(TokenKind::Identifier)) Expected("Statement");
  // break, continue and exit are not reserved: "Break := 1" assigns to a variable of that name.
  if (PeekTok().kind != TokenKind::Assign) {
    if (IsIdent("BREAK")) {
      ++pos_;
      s->kind = StmtKind::Break;
      return s;
    }
    if (IsIdent("CONTINUE")) {
      ++pos_;
      s->kind = StmtKind::Continue;
      return s;
    }
    if (IsIdent("EXIT")) {
      ++pos_;
      s->kind = StmtKind::Exit;
      if (Accept(TokenKind::LParen)) {
        if (!At(TokenKind::RParen)) s->expr = ParseExpression();
        Expect(TokenKind::RParen);
      }
      return s;
    }
  }
  auto target = ParseDesignator();
  if (Accept(TokenKind::Assign)) {
    s->kind = StmtKind::Assign;
    s->target = std::move(target);
    s->expr = ParseExpression();
    return s;
  }
  // Of the forms ParseDesignator can build, this rejects only an index, such as "A[1];". The error
  // points at the last token already consumed, here the closing bracket.
  if (target->kind != ExprKind::Name && target->kind != ExprKind::Call && target->kind != ExprKind::Field) {
    Fail(tokens_[pos_ > 0 ? pos_ - 1 : 0], "Illegal expression as statement");
  }
  // For "X = 5" this asks for the assignment sign, which is more useful than the missing semicolon
  // the statement list would report.
  if (At(TokenKind::Equal)) Expected("':='");
  // Covers a bare name as well as F(1); target keeps its own expression kind, so later stages must
  // accept both.
  s->kind = StmtKind::Call;
  s->target = std::move(target);
  return s;
}

StmtPtr Parser::ParseCompound() {
  auto s = std::make_unique<Stmt>();
  s->kind = StmtKind::Compound;
  s->pos = Pos();
  Expect(TokenKind::KwBegin);
  s->body = ParseStatementList(TokenKind::KwEnd);
  Expect(TokenKind::KwEnd);
  return s;
}

StmtPtr Parser::ParseIf() {
  auto s = std::make_unique<Stmt>();
  s->kind = StmtKind::If;
  s->pos = Pos();
  Expect(TokenKind::KwIf);
  s->expr = ParseExpression();
  Expect(TokenKind::KwThen);
  s->body.push_back(ParseStatement());
  // else goes to the nearest if, because the inner ParseStatement sees it first: in "if A then if
  // B then X else Y", Y belongs to B.
  if (Accept(TokenKind::KwElse)) s->other.push_back(ParseStatement());
  return s;
}

StmtPtr Parser::ParseWhile() {
  auto s = std::make_unique<Stmt>();
  s->kind = StmtKind::While;
  s->pos = Pos();
  Expect(TokenKind::KwWhile);
  s->expr = ParseExpression();
  Expect(TokenKind::KwDo);
  s->body.push_back(ParseStatement());
  return s;
}

StmtPtr Parser::ParseRepeat() {
  auto s = std::make_unique<Stmt>();
  s->kind = StmtKind::Repeat;
  s->pos = Pos();
  Expect(TokenKind::KwRepeat);
  // until closes the list itself, so several statements need no begin and end.
  s->body = ParseStatementList(TokenKind::KwUntil);
  Expect(TokenKind::KwUntil);
  s->expr = ParseExpression();
  return s;
}

StmtPtr Parser::ParseFor() {
  auto s = std::make_unique<Stmt>();
  s->kind = StmtKind::For;
  s->pos = Pos();
  Expect(TokenKind::KwFor);
  // The loop variable is a plain name; fields and array elements are not accepted. expr holds the
  // start value and expr2 the final one.
  auto v = std::make_unique<Expr>();
  v->kind = ExprKind::Name;
  v->pos = Pos();
  v->sval = Ident();
  s->target = std::move(v);
  Expect(TokenKind::Assign);
  s->expr = ParseExpression();
  if (Accept(TokenKind::KwDownto)) {
    s->downto = true;
  } else {
    Expect(TokenKind::KwTo);
  }
  s->expr2 = ParseExpression();
  Expect(TokenKind::KwDo);
  s->body.push_back(ParseStatement());
  return s;
}

StmtPtr Parser::ParseCase() {
  auto s = std::make_unique<Stmt>();
  s->kind = StmtKind::Case;
  s->pos = Pos();
  Expect(TokenKind::KwCase);
  s->expr = ParseExpression();
  Expect(TokenKind::KwOf);
  while (!At(TokenKind::KwElse) && !At(TokenKind::KwEnd)) {
    CaseBranch b;
    do {
      auto lo = ParseExpression();
      if (At(TokenKind::DotDot)) {
        // ParseExpression stops at the two dots, so "1..5" is assembled here as a Binary node with
        // Op::DotDot and the two bounds as args.
        auto range = std::make_unique<Expr>();
        range->kind = ExprKind::Binary;
        range->op = Op::DotDot;
        range->pos = lo->pos;
        ++pos_;
        range->args.push_back(std::move(lo));
        range->args.push_back(ParseExpression());
        b.labels.push_back(std::move(range));
      } else {
        b.labels.push_back(std::move(lo));
      }
    } while (Accept(TokenKind::Comma));
    Expect(TokenKind::Colon);
    b.body.push_back(ParseStatement());
    s->branches.push_back(std::move(b));
    // The semicolon is optional before else and end; any other token without one fails at the
    // Expect below.
    if (!Accept(TokenKind::Semicolon)) break;
  }
  if (Accept(TokenKind::KwElse)) s->other = ParseStatementList(TokenKind::KwEnd);
  Expect(TokenKind::KwEnd);
  return s;
}

StmtPtr Parser::ParseTry() {
  auto s = std::make_unique<Stmt>();
  s->pos = Pos();
  Expect(TokenKind::KwTry);
  // Which keyword stops this list decides the statement's kind, so kind is set only afterwards.
  s->body = ParseStatementList(TokenKind::KwExcept, TokenKind::KwFinally);
  if (Accept(TokenKind::KwFinally)) {
    s->kind = StmtKind::TryFinally;
    s->other = ParseStatementList(TokenKind::KwEnd);
  } else {
    Expect(TokenKind::KwExcept);
    s->kind = StmtKind::TryExcept;
    if (IsIdent("ON")) {
      ++pos_;
      // on E: Exception do Stmt  (one handler; every error is an Exception)
      if (PeekTok().kind == TokenKind::Colon) {
        s->exc_name = Ident();
        Expect(TokenKind::Colon);
      }
      if (!IsIdent("EXCEPTION")) Expected("'Exception'");
      ++pos_;
      Expect(TokenKind::KwDo);
      s->other.push_back(ParseStatement());
      Accept(TokenKind::Semicolon);
      // The list is still parsed so that syntax errors in it are reported, but its tree is
      // dropped.
      if (Accept(TokenKind::KwElse)) {
        // Unreachable: the handler above catches everything.
        ParseStatementList(TokenKind::KwEnd);
      }
    } else {
      s->other = ParseStatementList(TokenKind::KwEnd);
    }
  }
  Expect(TokenKind::KwEnd);
  return s;
}

StmtPtr Parser::ParseRaise() {
  auto s = std::make_unique<Stmt>();
  s->kind = StmtKind::Raise;
  s->pos = Pos();
  Expect(TokenKind::KwRaise);
  // A raise without operand leaves expr null. These are the same six tokens that ParseStatement
  // takes as an empty statement.
  if (!At(TokenKind::Semicolon) && !At(TokenKind::KwEnd) && !At(TokenKind::KwElse) &&
      !At(TokenKind::KwUntil) && !At(TokenKind::KwExcept) && !At(TokenKind::KwFinally)) {
    s->expr = ParseExpression();
  }
  return s;
}

namespace {

// Op::None means the token is no operator of this level, which is how the callers know to stop.
// The three tables together define precedence: relations bind loosest, then or and xor with plus
// and minus, then and and the shifts with multiplication.
Op RelOp(TokenKind k) {
  switch (k) {
    case TokenKind::Equal: return Op::Eq;
    case TokenKind::NotEqual: return Op::Ne;
    case TokenKind::Less: return Op::Lt;
    case TokenKind::LessEqual: return Op::Le;
    case TokenKind::Greater: return Op::Gt;
    case TokenKind::GreaterEqual: return Op::Ge;
    case TokenKind::KwIn: return Op::In;
    default: return Op::None;
  }
}

Op AddOp(TokenKind k) {
  switch (k) {
    case TokenKind::Plus: return Op::Add;
    case TokenKind::Minus: return Op::Sub;
    case TokenKind::KwOr: return Op::Or;
    case TokenKind::KwXor: return Op::Xor;
    default: return Op::None;
  }
}

Op MulOp(TokenKind k) {
  switch (k) {
    case TokenKind::Star: return Op::Mul;
    case TokenKind::Slash: return Op::FDiv;
    case TokenKind::KwDiv: return Op::Div;
    case TokenKind::KwMod: return Op::Mod;
    case TokenKind::KwAnd: return Op::And;
    case TokenKind::KwShl: return Op::Shl;
    case TokenKind::KwShr: return Op::Shr;
    default: return Op::None;
  }
}

// args[0] is the left operand and args[1] the right; the callers in the expression methods pass
// the operator's own position.
ExprPtr MakeBinary(Op op, SourcePos pos, ExprPtr l, ExprPtr r) {
  auto e = std::make_unique<Expr>();
  e->kind = ExprKind::Binary;
  e->op = op;
  e->pos = pos;
  e->args.push_back(std::move(l));
  e->args.push_back(std::move(r));
  return e;
}

}  // namespace

ExprPtr Parser::ParseExpression() {
  DepthGuard guard(*this);
  auto left = ParseSimple();
  Op op = RelOp(Cur().kind);
  // At most one relation is taken, so in "A < B < C" the second sign is left over and the caller
  // rejects it. Since and binds tighter, "A = 1 and B" means A = (1 and B).
  if (op != Op::None) {
    SourcePos p = Pos();
    ++pos_;
    left = MakeBinary(op, p, std::move(left), ParseSimple());
  }
  return left;
}

ExprPtr Parser::ParseSimple() {
  DepthGuard guard(*this);
  // A leading sign binds to its factor (as in Delphi: -1 and 255 is 255).
  ExprPtr left = ParseTerm();
  // Each operator in a chain deepens the tree by one level, and the later
  // stages walk the tree recursively: the chain counts towards the limit.
  int saved = depth_;
  // Folds to the left: 1-2-3 becomes (1-2)-3.
  for (Op op = AddOp(Cur().kind); op != Op::None; op = AddOp(Cur().kind)) {
    SourcePos p = Pos();
    ++pos_;
    Deeper();
    left = MakeBinary(op, p, std::move(left), ParseTerm());
  }
  // The chain is finished, so its levels must not count against whatever is parsed next to it.
  depth_ = saved;
  return left;
}

// Same left fold as ParseSimple, one precedence level tighter. It has no guard of its own because
// each ParseFactor call brings one.
ExprPtr Parser::ParseTerm() {
  auto left = ParseFactor();
  int saved = depth_;
  for (Op op = MulOp(Cur().kind); op != Op::None; op = MulOp(Cur().kind)) {
    SourcePos p = Pos();
    ++pos_;
    Deeper();
    left = MakeBinary(op, p, std::move(left), ParseFactor());
  }
  depth_ = saved;
  return left;
}

// Each pair of parentheses costs three levels, one here and one each in ParseExpression and
// ParseSimple, so the limit allows about 165 nested pairs.
ExprPtr Parser::ParseFactor() {
  DepthGuard guard(*this);
  auto e = std::make_unique<Expr>();
  e->pos = Pos();
  const Token& t = Cur();
  switch (t.kind) {
    case TokenKind::Integer: {
      std::string_view text = Text(t);
      uint64_t v = 0;
      bool overflow = false;
      if (text[0] == '$') {
        for (size_t i = 1; i < text.size(); ++i) {
          char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
          // Tested before multiplying by 16: if any of the top four bits is set, the shift would
          // lose it. Hex may fill all 64 bits, so $FFFFFFFFFFFFFFFF is accepted and becomes -1.
          if (v >> 60) overflow = true;
          v = v * 16 + static_cast<uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
        }
      } else {
        for (char c : text) {
          uint64_t d = static_cast<uint64_t>(c - '0');
          // Rearranged from v * 10 + d > UINT64_MAX so that the test itself cannot overflow.
          if (v > (UINT64_MAX - d) / 10) overflow = true;
          v = v * 10 + d;
        }
        // Unlike hex, decimal must fit the signed range: 9223372036854775807 passes, one more
        // fails.
        if (v > static_cast<uint64_t>(INT64_MAX)) overflow = true;
      }
      if (overflow) Fail(t, "Integer constant out of range");
      ++pos_;
      e->kind = ExprKind::IntLit;
      e->ival = static_cast<int64_t>(v);
      return e;
    }
    case TokenKind::Float: {
      e->kind = ExprKind::FloatLit;
      // strtod needs a terminated string, and Text is only a view into the source, hence the copy.
      e->fval = std::strtod(std::string(Text(t)).c_str(), nullptr);
      ++pos_;
      return e;
    }
    case TokenKind::String: {
      e->kind = ExprKind::StrLit;
      if (!DecodeStringLiteral(Text(t), e->sval)) Fail(t, "Character code out of range");
      ++pos_;
      return e;
    }
    case TokenKind::KwNil:
      ++pos_;
      e->kind = ExprKind::NilLit;
      return e;
    case TokenKind::KwNot: {
      ++pos_;
      e->kind = ExprKind::Unary;
      e->op = Op::Not;
      // not takes a single factor, so "not A = B" means (not A) = B.
      e->args.push_back(ParseFactor());
      return e;
    }
    case TokenKind::Minus:
    case TokenKind::Plus: {
      e->kind = ExprKind::Unary;
      e->op = t.kind == TokenKind::Minus ? Op::Neg : Op::Pos;
      ++pos_;
      e->args.push_back(ParseFactor());
      return e;
    }
    case TokenKind::LParen: {
      ++pos_;
      auto inner = ParseExpression();
      Expect(TokenKind::RParen);
      // The parentheses get no node; the inner expression is returned with only this flag to show
      // them.
      inner->has_parens = true;
      // (expr).Field or (expr)[i] are rare; not supported.
      return inner;
    }
    case TokenKind::LBracket: return ParseSetLiteral();
    case TokenKind::Identifier: return ParseDesignator();
    case TokenKind::Invalid: Fail(t, "Invalid character or unterminated text");
    default: Expected("Expression");
  }
}

// Wraps the tree from the inside out, with args[0] of each new node holding everything read so
// far: A.B[1] becomes an Index over a Field over the Name A. Each suffix counts as a level, as
// operator chains do.
ExprPtr Parser::ParseDesignator() {
  auto e = std::make_unique<Expr>();
  e->kind = ExprKind::Name;
  e->pos = Pos();
  e->sval = Ident();
  int saved = depth_;
  for (;;) {
    if (At(TokenKind::Dot)) {
      Deeper();
      ++pos_;
      auto f = std::make_unique<Expr>();
      f->kind = ExprKind::Field;
      f->pos = Pos();
      f->sval = Ident();
      f->args.push_back(std::move(e));
      e = std::move(f);
    } else if (At(TokenKind::LBracket)) {
      SourcePos p = Pos();
      ++pos_;
      // A[1, 2] builds the same nesting as A[1][2], one Index node per subscript, except that both
      // nodes carry the position of the one bracket.
      do {
        Deeper();
        auto ix = std::make_unique<Expr>();
        ix->kind = ExprKind::Index;
        ix->pos = p;
        ix->args.push_back(std::move(e));
        ix->args.push_back(ParseExpression());
        e = std::move(ix);
      } while (Accept(TokenKind::Comma));
      Expect(TokenKind::RBracket);
    } else if (At(TokenKind::LParen)) {
      ++pos_;
      auto c = std::make_unique<Expr>();
      c->kind = ExprKind::Call;
      // Must be read before e is moved into args below. The callee is args[0], so the actual
      // arguments start at args[1], and F() has the callee alone.
      c->pos = e->pos;
      c->has_parens = true;
      c->args.push_back(std::move(e));
      Deeper();
      if (!At(TokenKind::RParen)) {
        do {
          if (At(TokenKind::LBracket)) {
            c->args.push_back(ParseSetLiteral());  // open array argument of Format
          } else {
            c->args.push_back(ParseExpression());
          }
        } while (Accept(TokenKind::Comma));
      }
      Expect(TokenKind::RParen);
      e = std::move(c);
    } else {
      depth_ = saved;
      return e;
    }
  }
}

// Elements are expressions or ranges, the latter as Op::DotDot nodes placed at the two dots. []
// gives a node with no args.
ExprPtr Parser::ParseSetLiteral() {
  DepthGuard guard(*this);
  auto e = std::make_unique<Expr>();
  e->kind = ExprKind::SetLit;
  e->pos = Pos();
  Expect(TokenKind::LBracket);
  if (!At(TokenKind::RBracket)) {
    do {
      auto lo = ParseExpression();
      if (At(TokenKind::DotDot)) {
        SourcePos p = Pos();
        ++pos_;
        lo = MakeBinary(Op::DotDot, p, std::move(lo), ParseExpression());
      }
      e->args.push_back(std::move(lo));
    } while (Accept(TokenKind::Comma));
  }
  Expect(TokenKind::RBracket);
  return e;
}

}  // namespace veyrune::pascal
