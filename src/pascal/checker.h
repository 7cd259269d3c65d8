#pragma once
// Names, scopes and types. The checker resolves every name of the syntax
// tree to a Symbol, gives every expression its static type, folds constant
// expressions and inserts Convert nodes where a value changes representation
// (Integer to Double, Char to String, typecasts). The code generator then
// reads only this annotated tree and the symbols below.
//
// Host declarations (types, function headers, global variables) enter the
// same global scope through the Declare* calls, before the script is checked.

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "pascal/ast.h"
#include "pascal/builtins.h"
#include "pascal/messages.h"
#include "pascal/program.h"

namespace veyrune::pascal {

struct RoutineInfo;

enum class SymbolKind : uint8_t {
  Const,     // a folded constant: value in ival / fval / sval, type in `type`
  TypeName,  // `type`
  Variable,  // storage below
  Routine,   // `routine`
  Builtin,   // `builtin`
};

struct Symbol {
  SymbolKind kind = SymbolKind::Const;
  bool system = false;          // an engine name: a script or host may redeclare it
  std::string name;             // as declared
  const Type* type = nullptr;
  // Const
  int64_t ival = 0;
  double fval = 0;
  std::string sval;
  // Variable: a global lives in G[slot]; a local in R[slot] of the frame of
  // `owner`. A by-reference variable (var/out parameter) holds the address
  // of the caller's slot.
  bool global = false;
  int32_t slot = 0;
  bool by_ref = false;
  bool read_only = false;       // const parameter, handler's exception
  bool loop_counter = false;    // a for-loop counter while its loop runs
  RoutineInfo* owner = nullptr;
  // Routine / Builtin
  RoutineInfo* routine = nullptr;
  Builtin builtin = Builtin::Count;
};

struct RoutineParam {
  std::string name;
  const Type* type = nullptr;
  ParamMode mode = ParamMode::Value;
  bool by_ref() const { return mode == ParamMode::Var || mode == ParamMode::Out; }
  const Expr* default_value = nullptr;  // folded constant, or null
};

struct RoutineInfo {
  std::string name;
  std::vector<RoutineParam> params;
  const Type* result = nullptr;   // Void for a procedure
  bool is_host = false;           // declared by the host: called through an import
  std::string header;             // host: the header text
  int32_t index = -1;             // Program::routines index, or import index once called
  RoutineDecl* decl = nullptr;    // the declaration with the body
  bool defined = false;           // body seen (forward declarations)
  SourcePos pos;
  // Frame: parameters in slots 0..n-1, then the result, then locals.
  int32_t frame_locals = 0;       // slots used before temporaries
  int32_t result_slot = -1;
  std::vector<Symbol*> locals;    // every local variable (for the managed list)
  // Hidden locals the checker allocated for the code generator (the
  // message of an except handler).
};

// What the code generator needs: routines with bodies in order, the main
// block, the globals.
struct CheckedProgram {
  std::vector<RoutineInfo*> routines;       // script routines with bodies, in the order checked
  std::vector<StmtPtr>* main_body = nullptr;
  RoutineInfo* main = nullptr;              // frame_locals includes every global
  std::vector<Symbol*> globals;             // all global variables, named and hidden
  // Global variables with an initial value, in declaration order.
  std::vector<std::pair<Symbol*, Expr*>> initialised;
  SourcePos end_pos;
};

class Checker {
 public:
  Checker(Program& program, std::vector<Message>& messages);
  ~Checker();

  // Host declarations, made while the uses clause is processed. `pos` is
  // where errors are reported (the uses clause).
  bool DeclareType(std::string_view name, std::string_view type_text, SourcePos pos);
  bool DeclareFunction(std::string_view header, SourcePos pos);
  bool DeclareVariable(std::string_view name, std::string_view type_name, SourcePos pos);
  bool DeclareConstant(std::string_view name, int64_t value, SourcePos pos);
  bool DeclareStringConstant(std::string_view name, std::string_view value, SourcePos pos);

  // Checks one top-level declaration, as soon as it is parsed; the routines
  // whose bodies it completes are appended to result().routines.
  void CheckDeclaration(Decl& decl);
  // Checks the main block once the whole script is parsed. Returns false if
  // any error was reported.
  bool CheckMain(ProgramAst& ast);
  CheckedProgram& result() { return checked_; }
  bool has_errors() const { return errors_ > 0; }

  // Types shared by the later stages.
  const Type* integer_type() const { return t_integer_; }

 private:
  struct Scope {
    std::unordered_map<std::string, Symbol*> names;
    Scope* parent = nullptr;
    RoutineInfo* routine = nullptr;  // null for the global scope
  };

  void Error(SourcePos pos, const std::string& text);
  Symbol* NewSymbol(SymbolKind kind, std::string name);
  Type* NewType(TypeKind kind, std::string name = {});
  Symbol* Lookup(const std::string& key) const;
  bool Define(Symbol* sym, SourcePos pos);  // duplicate-identifier check in the current scope
  void AddSystemNames();
  Type* NewIntegerType(const char* name, int64_t lo, int64_t hi);
  void Alias(const char* name, const Type* t);

  // Declarations.
  void CheckDecls(std::vector<Decl>& decls, RoutineInfo* owner);
  void CheckConst(ConstDecl& c);
  void CheckVar(VarDecl& v, RoutineInfo* owner);
  Symbol* NewVariable(const std::string& name, const Type* type, RoutineInfo* owner);
  void CheckRoutine(RoutineDecl& r);
  std::unique_ptr<RoutineInfo> RoutineFromHeader(RoutineDecl& r);
  bool SameSignature(const RoutineInfo& a, const RoutineInfo& b) const;
  const Type* ResolveType(TypeExpr& t);
  int MakeLayout(Type* t);

  // Statements.
  void CheckStmts(std::vector<StmtPtr>& list);
  void CheckStmt(Stmt& s);
  void CheckAssign(Stmt& s);
  void CheckCallStmt(Stmt& s);
  void CheckFor(Stmt& s);
  void CheckCase(Stmt& s);

  // Expressions. `expected` guides set literals and nil.
  const Type* CheckExpr(ExprPtr& e, const Type* expected = nullptr);
  const Type* CheckName(ExprPtr& e);
  const Type* CheckField(ExprPtr& e);
  const Type* CheckIndex(ExprPtr& e);
  const Type* CheckCall(ExprPtr& e);
  const Type* CheckRoutineCall(Expr& e, RoutineInfo* r, size_t first_arg);
  const Type* CheckBuiltinCall(ExprPtr& e, Builtin b);
  const Type* CheckTypecast(ExprPtr& e, const Type* target);
  const Type* CheckUnary(ExprPtr& e);
  const Type* CheckBinary(ExprPtr& e);
  const Type* CheckSetLiteral(ExprPtr& e, const Type* expected);
  bool CheckAggregate(Expr& e, const Type* target);

  // Conversions: makes `e` a value of type `target` or reports an error.
  bool Coerce(ExprPtr& e, const Type* target);
  bool Assignable(const Type* target, const Type* source) const;
  bool SameType(const Type* a, const Type* b) const;
  bool IsLValue(const Expr& e) const;
  bool RequireLValue(const Expr& e);
  void Fold(Expr& e);
  bool ConstInt(ExprPtr& e, int64_t& out, const char* what);
  const Type* ArithType(const Type* a, const Type* b) const;

  Program& program_;
  std::vector<Message>& messages_;
  int errors_ = 0;
  std::vector<std::unique_ptr<Symbol>> symbols_;
  std::vector<std::unique_ptr<RoutineInfo>> routines_;
  std::vector<std::unique_ptr<Scope>> scopes_;
  Scope* global_ = nullptr;
  Scope* scope_ = nullptr;
  RoutineInfo* routine_ = nullptr;    // the routine whose body is checked; main block: main_
  std::unique_ptr<RoutineInfo> main_;
  int loop_depth_ = 0;
  int32_t next_routine_index_ = 1;  // Program::routines index; 0 is the main block
  bool quiet_ = false;          // host declarations: errors become one "Unable to register" message
  bool quiet_failed_ = false;
  int except_depth_ = 0;
  CheckedProgram checked_;
  // Host headers and texts parsed here keep their trees alive.
  std::vector<std::unique_ptr<RoutineDecl>> host_decls_;
  std::vector<std::unique_ptr<TypeExpr>> host_types_;
  std::vector<ExprPtr> kept_exprs_;

 public:
  // The built-in types, for the code generator's choices.
  const Type* t_integer_ = nullptr;
  const Type* t_int64_ = nullptr;
  const Type* t_cardinal_ = nullptr;
  const Type* t_byte_ = nullptr;
  const Type* t_word_ = nullptr;
  const Type* t_boolean_ = nullptr;
  const Type* t_char_ = nullptr;
  const Type* t_string_ = nullptr;
  const Type* t_double_ = nullptr;
  const Type* t_void_ = nullptr;
  const Type* t_error_ = nullptr;  // of an expression already reported: no further message
  const Type* t_nil_ = nullptr;
  const Type* t_exception_ = nullptr;
  const Type* t_empty_set_ = nullptr;
  const Type* t_replace_flags_ = nullptr;
};

}  // namespace veyrune::pascal
