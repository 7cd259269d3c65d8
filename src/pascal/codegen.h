#pragma once
// Typed tree to bytecode. Registers are frame slots: parameters, result and
// locals first (numbered by the checker), temporaries after them. Temporaries
// come from three pools (plain, string references, heap references) so that
// a slot always holds the same kind of value and the frame's release list is
// exact. Temporaries return to their pool at the end of each statement.

#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "pascal/checker.h"
#include "pascal/lexer.h"
#include "pascal/program.h"

namespace veyrune::pascal {

class CodeGen {
 public:
  // `pieces`: where the text's parts come from, for the files of the line table.
  CodeGen(Program& program, Checker& checker, CheckedProgram& checked, const SourceMap& pieces);
  // Compiles the routines checked since the last call and frees their
  // statement trees; called after each top-level declaration.
  void GenerateRoutines();
  // The rest and the main block, once the whole script is checked.
  void Finish();

 private:
  // Where an lvalue lives, with the index registers already evaluated.
  struct Selector {
    bool is_field = false;
    bool is_string_index = false;
    int32_t reg_or_field = 0;  // index register (0-based) or field number
    int32_t layout = -1;       // layout of the object indexed or selected from
    const Type* container = nullptr;
  };
  struct LValue {
    enum Kind { Reg, Global, Ref } base = Reg;
    int32_t slot = 0;  // Reg: frame slot; Global: global slot; Ref: register holding the address
    const Type* base_type = nullptr;
    std::vector<Selector> path;
    const Type* type = nullptr;  // of the whole lvalue
  };
  struct LoopCtx {
    std::vector<int32_t> breaks;
    std::vector<int32_t> continues;
    size_t try_depth = 0;
  };
  struct TryCtx {
    Stmt* finally_stmt = nullptr;  // try/finally: its finally part is run inline on break/exit
  };

  // Emission.
  int32_t Emit(Opcode op, int32_t a = 0, int32_t b = 0, int32_t c = 0, int32_t d = 0);
  int32_t Here() const { return static_cast<int32_t>(program_.code.size()); }
  void PatchTo(int32_t at, int32_t target);  // sets the jump target of instruction `at`
  void PatchHere(std::vector<int32_t>& list);
  void SetPos(SourcePos p) { pos_ = p; }

  // Registers.
  enum class Pool { Plain, String, Heap };
  static Pool PoolOf(const Type* t);
  int32_t Temp(Pool pool);
  int32_t Temp(const Type* t) { return Temp(PoolOf(t)); }
  int32_t Block(const std::vector<Pool>& pools);  // consecutive fresh slots
  bool IsTemp(int32_t reg) const;
  size_t TempMark() const { return in_use_.size(); }
  void ReleaseTemps(size_t mark);

  // Routines and statements.
  void GenRoutine(RoutineInfo& r, std::vector<StmtPtr>& body, bool is_main);
  void GenStmts(std::vector<StmtPtr>& list);
  void GenStmt(Stmt& s);
  void GenAssign(Stmt& s);
  void GenIf(Stmt& s);
  void GenWhile(Stmt& s);
  void GenRepeat(Stmt& s);
  void GenFor(Stmt& s);
  void GenCase(Stmt& s);
  void GenTryExcept(Stmt& s);
  void GenTryFinally(Stmt& s);
  void GenLeave(size_t to_try_depth);  // closes handlers (and runs finally parts) down to a depth
  void GenInitialiser(Symbol* v, Expr* init);
  void GenAggregate(const LValue& lv, Expr& agg);

  // Expressions. Expr(e) returns a register holding the value (possibly a
  // variable's own slot: read-only for the caller). ExprTo puts it in `dst`
  // normalised for storing into a variable of type `target`.
  int32_t GenExpr(Expr& e);
  void GenExprTo(Expr& e, int32_t dst, const Type* target);
  int32_t GenConst(Expr& e, int32_t dst);
  int32_t GenBinary(Expr& e, int32_t dst, WrapKind wrap);
  int32_t GenUnary(Expr& e, int32_t dst);
  int32_t GenCall(Expr& e, int32_t dst);
  int32_t GenBuiltin(Expr& e, int32_t dst);
  int32_t GenConvert(Expr& e, int32_t dst);
  int32_t GenSet(Expr& e, int32_t dst);
  int32_t GenIn(Expr& e, int32_t dst);
  int32_t GenRead(Expr& e, int32_t dst);  // Name / Field / Index / Message
  int32_t GenBorrowed(Expr& base);        // the base of a path, not counted
  void CondJump(Expr& e, bool when, std::vector<int32_t>& jumps);
  int32_t Materialise(Expr& e, int32_t dst);  // a Boolean from CondJump
  int32_t Dest(int32_t dst, const Type* t) { return dst >= 0 ? dst : Temp(t); }
  void MoveTo(int32_t dst, int32_t src, const Type* t);
  void Wrap(int32_t reg, const Type* target, const Expr& source);

  // Lvalues.
  LValue GenLValue(Expr& e);
  void Store(const LValue& lv, int32_t value);
  int32_t Load(const LValue& lv);
  int32_t AddressOf(const LValue& lv, std::vector<std::pair<LValue, int32_t>>& write_back);
  const Symbol* LocalSlotOf(const Expr& e) const;  // a variable that is a register of this frame

  Program& program_;
  Checker& checker_;
  CheckedProgram& checked_;
  RoutineInfo* routine_ = nullptr;
  size_t generated_ = 0;  // of checked_.routines
  bool in_main_ = false;
  int32_t frame_size_ = 0;
  std::vector<int32_t> free_[3];
  // A temporary in use: a single slot of a pool, or (shape >= 0) the first
  // slot of an argument block of that shape.
  struct InUse {
    int32_t slot;
    Pool pool;
    int32_t shape;
  };
  std::vector<InUse> in_use_;
  // Argument blocks are reused by shape, so a routine with many calls keeps
  // a small frame.
  std::map<std::vector<Pool>, int32_t> shapes_;
  std::vector<std::vector<int32_t>> free_blocks_;
  std::vector<std::pair<int32_t, bool>> managed_temps_;
  std::vector<LoopCtx> loops_;
  std::vector<TryCtx> tries_;
  const SourceMap& pieces_;
  SourcePos pos_;
  SourcePos last_pos_{UINT32_MAX, 0, 0};
  std::unordered_map<std::string, int32_t> string_index_;  // constant texts, each stored once
};

}  // namespace veyrune::pascal
