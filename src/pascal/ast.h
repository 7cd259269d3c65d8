#pragma once
// The syntax tree the parser builds and the checker annotates. The checker
// writes `type` on every expression and resolves names to symbols; after it
// the code generator reads the tree and never looks up a name.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pascal/types.h"

namespace veyrune::pascal {

struct SourcePos {
  uint32_t offset = 0;  // 0-based character offset
  uint32_t row = 1;
  uint32_t col = 1;
};

struct Symbol;
struct RoutineDecl;

enum class ExprKind : uint8_t {
  IntLit,      // ival
  FloatLit,    // fval
  StrLit,      // sval (a one-character literal has type Char)
  BoolLit,     // ival
  NilLit,
  Name,        // name; checker: sym
  Field,       // args[0].name; checker: field index in ival
  Index,       // args[0][args[1]]
  Call,        // args[0] is the callee (a Name); call arguments in args[1..]
  Unary,       // op, args[0]
  Binary,      // op, args[0], args[1]
  SetLit,      // elements in args; a range element is a Binary with op DotDot
  Convert,     // inserted by the checker: args[0] converted to `type`
  Message,     // E.Message in an except handler
  Aggregate,   // a typed constant's (a, b) or (F: a; G: b); elements in args, names in `aggregate`
};

enum class Op : uint8_t {
  None, Add, Sub, Mul, FDiv, Div, Mod, And, Or, Xor, Shl, Shr, Not, Neg, Pos,
  Eq, Ne, Lt, Le, Gt, Ge, In, DotDot,
};

struct Expr {
  ExprKind kind = ExprKind::IntLit;
  SourcePos pos;
  Op op = Op::None;
  int64_t ival = 0;
  double fval = 0;
  std::string sval;  // literal text, or a name as written
  std::vector<std::unique_ptr<Expr>> args;
  bool has_parens = false;  // a call written with (), even empty
  // Aggregate only: the field name written before each element (empty when
  // none) and, filled by the checker for records, the field it sets.
  struct AggregateInfo {
    std::vector<std::string> labels;
    std::vector<int32_t> fields;
  };
  std::unique_ptr<AggregateInfo> aggregate;

  // Filled by the checker.
  const Type* type = nullptr;
  Symbol* sym = nullptr;
  bool is_const = false;      // folded: the value is in ival / fval / sval
};
using ExprPtr = std::unique_ptr<Expr>;

enum class StmtKind : uint8_t {
  Empty, Compound, Assign, Call, If, While, Repeat, For, Case, Break, Continue, Exit,
  TryExcept, TryFinally, Raise,
};

struct CaseBranch {
  std::vector<ExprPtr> labels;  // values, or Binary DotDot ranges
  std::vector<std::unique_ptr<struct Stmt>> body;  // one statement
};

struct Stmt {
  StmtKind kind = StmtKind::Empty;
  SourcePos pos;
  std::vector<std::unique_ptr<Stmt>> body;   // Compound, While/For/Repeat body, Try parts
  std::vector<std::unique_ptr<Stmt>> other;  // else branch, except/finally part
  ExprPtr target;  // Assign target, For variable, Call expression, Exit value
  ExprPtr expr;    // Assign value, condition, For start, Case selector, Raise value
  ExprPtr expr2;   // For end
  bool downto = false;
  std::vector<CaseBranch> branches;
  // try/except with "on E: Exception do": the handler's name (empty: none).
  std::string exc_name;
  Symbol* exc_sym = nullptr;  // checker: the local that holds the message
};
using StmtPtr = std::unique_ptr<Stmt>;

// Type syntax as written; the checker turns it into a Type.
struct TypeExpr {
  enum Kind : uint8_t { Named, Array, DynArray, Record, Enum, Set, Range, String } kind = Named;
  SourcePos pos;
  std::string name;                         // Named
  std::vector<ExprPtr> bounds;              // Array: lo, hi pairs (or one ordinal type name in `index_names`)
  std::vector<std::unique_ptr<TypeExpr>> index_types;  // Array index given as a type: array[Boolean]
  std::unique_ptr<TypeExpr> elem;           // Array, DynArray, Set
  struct FieldDecl {
    std::vector<std::string> names;
    std::vector<SourcePos> positions;
    std::unique_ptr<TypeExpr> type;
  };
  std::vector<FieldDecl> fields;            // Record
  std::vector<std::string> members;         // Enum
  std::vector<SourcePos> member_pos;
  ExprPtr lo, hi;                           // Range
  ExprPtr max_len;                          // String[n]
};
using TypeExprPtr = std::unique_ptr<TypeExpr>;

enum class ParamMode : uint8_t { Value, Const, Var, Out };

struct ParamDecl {
  std::vector<std::string> names;
  std::vector<SourcePos> positions;
  ParamMode mode = ParamMode::Value;
  TypeExprPtr type;  // null: untyped (only for const/var, which we refuse)
  ExprPtr default_value;
};

struct VarDecl {
  std::vector<std::string> names;
  std::vector<SourcePos> positions;
  TypeExprPtr type;
  ExprPtr init;  // "var X: Integer = 5;"
};

struct ConstDecl {
  std::string name;
  SourcePos pos;
  TypeExprPtr type;  // typed constant; null when untyped
  ExprPtr value;     // an Aggregate for array and record constants
};

struct TypeDecl {
  std::string name;
  SourcePos pos;
  TypeExprPtr type;
};

// One declaration section item, kept in source order: a routine may only
// see what is declared before it.
struct Decl {
  enum Kind : uint8_t { Const, Type, Var, Routine } kind = Const;
  std::unique_ptr<ConstDecl> const_decl;
  std::unique_ptr<TypeDecl> type_decl;
  std::unique_ptr<VarDecl> var_decl;
  std::unique_ptr<RoutineDecl> routine;
};

struct RoutineDecl {
  std::string name;
  SourcePos pos;
  bool is_function = false;
  std::vector<ParamDecl> params;
  TypeExprPtr result;
  bool is_forward = false;
  bool is_external = false;  // a host function declared by header text
  std::vector<Decl> decls;
  std::vector<StmtPtr> body;
  SourcePos end_pos;
};

struct ProgramAst {
  std::string name;
  std::vector<std::pair<std::string, SourcePos>> uses;
  std::vector<Decl> decls;
  std::vector<StmtPtr> body;
  SourcePos begin_pos;
  SourcePos end_pos;
};

}  // namespace veyrune::pascal
