#include "pascal/codegen.h"

#include <cstring>
#include <limits>
#include <map>

namespace veyrune::pascal {

namespace {

bool IsIntT(const Type* t) { return t && t->kind == TypeKind::Integer; }
bool IsOrdT(const Type* t) { return t && t->IsOrdinal(); }
// Exception values count as strings here, so they share the string pool and the string opcodes.
// Like the two helpers above, this one accepts a null type and answers false.
bool IsStrT(const Type* t) { return t && (t->kind == TypeKind::String || t->kind == TypeKind::Exception); }
// Instruction operands are 32 bits wide. A constant outside this range has to go through the
// program_.ints table instead of being an immediate.
bool FitsImm(int64_t v) { return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max(); }

// Lets CondJump jump on a failed test with a single instruction. Swapping Lt for Ge is right only
// where values are totally ordered; with a floating-point NaN both would be false, which is why
// CondJump uses this for ordinals alone.
Op Negate(Op op) {
  switch (op) {
    case Op::Eq: return Op::Ne;
    case Op::Ne: return Op::Eq;
    case Op::Lt: return Op::Ge;
    case Op::Le: return Op::Gt;
    case Op::Gt: return Op::Le;
    case Op::Ge: return Op::Lt;
    default: return op;
  }
}

Opcode JumpFor(Op op) {
  switch (op) {
    case Op::Eq: return Opcode::JEQ;
    case Op::Ne: return Opcode::JNE;
    case Op::Lt: return Opcode::JLT;
    case Op::Le: return Opcode::JLE;
    case Op::Gt: return Opcode::JGT;
    default: return Opcode::JGE;
  }
}

Opcode JumpImmFor(Op op) {
  switch (op) {
    case Op::Eq: return Opcode::JEQI;
    case Op::Ne: return Opcode::JNEI;
    case Op::Lt: return Opcode::JLTI;
    case Op::Le: return Opcode::JLEI;
    case Op::Gt: return Opcode::JGTI;
    default: return Opcode::JGEI;
  }
}

// Relies on Op declaring Eq, Ne, Lt, Le, Gt, Ge consecutively in that order, matching the columns
// of the table. Op::Le gives index 3, so family 1 yields FLE. Reordering the enum would silently
// select wrong opcodes.
Opcode CompareFor(Op op, int family) {  // 0 ints, 1 floats, 2 strings
  static const Opcode kOps[3][6] = {
      {Opcode::EQ, Opcode::NE, Opcode::LT, Opcode::LE, Opcode::GT, Opcode::GE},
      {Opcode::FEQ, Opcode::FNE, Opcode::FLT, Opcode::FLE, Opcode::FGT, Opcode::FGE},
      {Opcode::SEQ, Opcode::SNE, Opcode::SLT, Opcode::SLE, Opcode::SGT, Opcode::SGE},
  };
  int i = static_cast<int>(op) - static_cast<int>(Op::Eq);
  return kOps[family][i];
}

bool IsComparison(Op op) { return op >= Op::Eq && op <= Op::Ge; }

// A value read from storage or produced by a typed operation already lies in
// the range of its type; arithmetic results may not.
bool Normalised(const Expr& e) {
  switch (e.kind) {
    case ExprKind::Name:
    case ExprKind::Field:
    case ExprKind::Index:
    case ExprKind::Call:
    case ExprKind::Convert:
    case ExprKind::Message: return true;
    // Not qualifies because GenUnary hands the NOT instruction the wrap kind of the result type.
    // Negation gets no such operand, so its result may leave the range.
    case ExprKind::Unary: return e.op == Op::Not;
    case ExprKind::Binary:
      // and/or/xor of two values in a range stay in the range of the wider.
      return (e.op == Op::And || e.op == Op::Or || e.op == Op::Xor) && Normalised(*e.args[0]) &&
             Normalised(*e.args[1]);
    default: return e.is_const;
  }
}

}  // namespace

CodeGen::CodeGen(Program& program, Checker& checker, CheckedProgram& checked, const SourceMap& pieces)
    : program_(program), checker_(checker), checked_(checked), pieces_(pieces) {}

// Strings are tested first because they are managed too, yet must be told apart in managed_temps_.
// Keeping the pools separate means a slot is only reused for the kind of value it was created for,
// so the end-of-routine list of managed slots stays correct.
CodeGen::Pool CodeGen::PoolOf(const Type* t) {
  if (IsStrT(t)) return Pool::String;
  if (t->IsManaged()) return Pool::Heap;
  return Pool::Plain;
}

int32_t CodeGen::Emit(Opcode op, int32_t a, int32_t b, int32_t c, int32_t d) {
  // Two files may have code at the same row and column: the text offset
  // tells places apart.
  if (pos_.offset != last_pos_.offset) {
    program_.lines.push_back({Here(), pos_.row, pos_.col, PlaceInFile(pieces_, pos_.offset).file});
    last_pos_ = pos_;
  }
  program_.code.push_back({op, a, b, c, d});
  return Here() - 1;
}

// The target operand depends on the opcode: plain jumps and TRY keep it in a, JT and JF in b after
// the tested register, and compare-and-jump forms in c after their two operands. A new jump opcode
// with another layout needs its own case here.
void CodeGen::PatchTo(int32_t at, int32_t target) {
  Instr& i = program_.code[static_cast<size_t>(at)];
  switch (i.op) {
    case Opcode::JMP:
    case Opcode::LOOP:
    case Opcode::TRY: i.a = target; break;
    case Opcode::JT:
    case Opcode::JF: i.b = target; break;
    default: i.c = target; break;
  }
}

// The list is emptied so that it can collect new jumps without redirecting the old ones.
void CodeGen::PatchHere(std::vector<int32_t>& list) {
  for (int32_t at : list) PatchTo(at, Here());
  list.clear();
}

// Claims one slot, preferring a released one of the same pool. A managed slot is noted in
// managed_temps_ only when it is created, so reuse adds no duplicate entry.
int32_t CodeGen::Temp(Pool pool) {
  auto& fl = free_[static_cast<int>(pool)];
  int32_t slot;
  if (!fl.empty()) {
    slot = fl.back();
    fl.pop_back();
  } else {
    slot = frame_size_++;
    if (pool != Pool::Plain) managed_temps_.emplace_back(slot, pool == Pool::String);
  }
  in_use_.push_back({slot, pool, -1});
  return slot;
}

// Claims consecutive slots for the arguments of one call. Released blocks are kept by their exact
// sequence of pools, so a reused block has the right kind in each place. With frame_size_ at 10,
// the shape String, Plain takes slots 10 and 11 and notes 10 as managed; once released, the next
// block of that shape starts at 10 again.
int32_t CodeGen::Block(const std::vector<Pool>& pools) {
  auto [it, added] = shapes_.emplace(pools, static_cast<int32_t>(free_blocks_.size()));
  if (added) free_blocks_.emplace_back();
  int32_t shape = it->second;
  auto& fl = free_blocks_[static_cast<size_t>(shape)];
  int32_t base;
  if (!fl.empty()) {
    base = fl.back();
    fl.pop_back();
  } else {
    base = frame_size_;
    for (Pool p : pools) {
      int32_t slot = frame_size_++;
      if (p != Pool::Plain) managed_temps_.emplace_back(slot, p == Pool::String);
    }
  }
  // The pool given here has no effect: ReleaseTemps goes by the shape number whenever it is not
  // negative.
  in_use_.push_back({base, Pool::Plain, shape});
  return base;
}

// Variables lie below frame_locals and temporaries from there upwards. MoveTo depends on this
// border to decide whether a source may be emptied.
bool CodeGen::IsTemp(int32_t reg) const { return reg >= routine_->frame_locals; }

// Gives back whatever was claimed since the mark. No instruction is emitted, so a managed slot
// keeps its old value until it is overwritten or the routine ends; code that needs an empty slot
// must clear it itself.
void CodeGen::ReleaseTemps(size_t mark) {
  while (in_use_.size() > mark) {
    InUse u = in_use_.back();
    in_use_.pop_back();
    if (u.shape >= 0) free_blocks_[static_cast<size_t>(u.shape)].push_back(u.slot);
    else free_[static_cast<int>(u.pool)].push_back(u.slot);
  }
}

void CodeGen::GenerateRoutines() {
  for (; generated_ < checked_.routines.size(); ++generated_) {
    RoutineInfo* r = checked_.routines[generated_];
    // The table grows to fit the index of the routine at hand, so routines need not arrive in
    // index order.
    if (program_.routines.size() <= static_cast<size_t>(r->index)) program_.routines.resize(static_cast<size_t>(r->index) + 1);
    GenRoutine(*r, r->decl->body, false);
    // The statements are compiled: the tree of the body is not needed again.
    r->decl->body.clear();
    r->decl->body.shrink_to_fit();
  }
}

void CodeGen::Finish() {
  GenerateRoutines();
  // Main occupies index 0, so the table needs one entry even if no routine was declared.
  if (program_.routines.empty()) program_.routines.resize(1);
  checked_.main->index = 0;
  program_.global_count = static_cast<int32_t>(checked_.globals.size());
  for (Symbol* g : checked_.globals)
    if (g->type->IsManaged()) program_.managed_globals.emplace_back(g->slot, IsStrT(g->type));
  GenRoutine(*checked_.main, *checked_.main_body, true);
}

// Compiles one body and then fills in its descriptor. The descriptor is completed last because the
// frame size and the list of managed temporaries are known only after the whole body has been
// generated.
void CodeGen::GenRoutine(RoutineInfo& r, std::vector<StmtPtr>& body, bool is_main) {
  routine_ = &r;
  in_main_ = is_main;
  frame_size_ = r.frame_locals;
  // Slot numbers are relative to a frame, so free slots left over from the previous routine would
  // be meaningless in this one.
  for (auto& f : free_) f.clear();
  in_use_.clear();
  shapes_.clear();
  free_blocks_.clear();
  managed_temps_.clear();
  loops_.clear();
  tries_.clear();
  Routine out;
  out.name = r.name;
  out.entry = Here();
  pos_ = is_main ? checked_.end_pos : r.pos;
  // Initialisers of global variables run as the first instructions of main, before its statements.
  // Each gives its temporaries back so that the next can reuse them.
  if (is_main) {
    for (auto& [sym, init] : checked_.initialised) {
      size_t mark = TempMark();
      pos_ = init->pos;
      GenInitialiser(sym, init);
      ReleaseTemps(mark);
    }
  }
  GenStmts(body);
  pos_ = is_main ? checked_.end_pos : (r.decl ? r.decl->end_pos : r.pos);
  // Emitted even if the body already ended with Exit, because jumps patched to the end of the body
  // need an instruction to land on.
  Emit(Opcode::RET);
  out.param_count = static_cast<int32_t>(r.params.size());
  out.frame_size = frame_size_;
  out.result_slot = r.result_slot;
  if (r.result_slot >= 0) {
    out.result_managed = r.result->IsManaged();
    out.result_string = IsStrT(r.result);
  }
  // Inside main the globals are addressed as registers of its own frame, so the managed ones are
  // listed like locals. Other routines list their own variables instead.
  if (is_main) {
    for (Symbol* g : checked_.globals)
      if (g->type->IsManaged()) out.managed.emplace_back(g->slot, IsStrT(g->type));
  } else {
    for (Symbol* v : r.locals) {
      // By-reference variables hold an address and own nothing. The result slot is described by
      // result_managed and result_string, so listing it here as well would treat it twice.
      if (v->by_ref || !v->type->IsManaged() || v->slot == r.result_slot) continue;
      out.managed.emplace_back(v->slot, IsStrT(v->type));
    }
    for (size_t i = 0; i < r.params.size(); ++i)
      if (!r.params[i].by_ref() && r.params[i].type->IsManaged()) out.managed_params.push_back(static_cast<int32_t>(i));
  }
  for (auto& m : managed_temps_) out.managed.push_back(m);
  // A call clears what must start empty: managed slots (they are released
  // at the end) and the result. Other slots are written before they are read.
  for (auto [slot, is_string] : out.managed)
    if (slot >= out.param_count) out.zeroed.push_back(slot);
  // The loop above leaves out slots below param_count, since clearing them would wipe the incoming
  // arguments: with two parameters, managed slot 1 is skipped and slot 5 is cleared. The result is
  // added separately because it was kept out of the managed list.
  if (out.result_slot >= 0) out.zeroed.push_back(out.result_slot);
  program_.routines[static_cast<size_t>(r.index)] = std::move(out);
}

// ---------------------------------------------------------------- statements

void CodeGen::GenStmts(std::vector<StmtPtr>& list) {
  for (auto& s : list) GenStmt(*s);
}

// Everything claimed while generating a statement is released at its end. Nested statements
// release only what they claimed themselves, so a register held by an enclosing For or Try
// survives the statements inside it.
void CodeGen::GenStmt(Stmt& s) {
  size_t mark = TempMark();
  pos_ = s.pos;
  switch (s.kind) {
    case StmtKind::Empty: break;
    case StmtKind::Compound: GenStmts(s.body); break;
    case StmtKind::Assign: GenAssign(s); break;
    case StmtKind::Call: GenExpr(*s.target); break;
    case StmtKind::If: GenIf(s); break;
    case StmtKind::While: GenWhile(s); break;
    case StmtKind::Repeat: GenRepeat(s); break;
    case StmtKind::For: GenFor(s); break;
    case StmtKind::Case: GenCase(s); break;
    // Try blocks opened inside the loop must be closed before jumping out of it; try_depth records
    // how many were open when the loop began. loops_ must not be empty here, so a Break outside a
    // loop has to be rejected earlier.
    case StmtKind::Break:
      GenLeave(loops_.back().try_depth);
      loops_.back().breaks.push_back(Emit(Opcode::JMP));
      break;
    case StmtKind::Continue:
      GenLeave(loops_.back().try_depth);
      loops_.back().continues.push_back(Emit(Opcode::JMP));
      break;
    case StmtKind::Exit:
      // The result is stored before GenLeave runs, so the finally statements execute with the
      // result slot already set and can still change it.
      if (s.expr) {
        int32_t v = GenExpr(*s.expr);
        pos_ = s.pos;
        int32_t slot = routine_->result_slot;
        if (routine_->result->IsManaged()) {
          MoveTo(slot, v, routine_->result);
        } else {
          if (v != slot) Emit(Opcode::MOVE, slot, v);
          Wrap(slot, routine_->result, *s.expr);
        }
      }
      GenLeave(0);
      Emit(Opcode::RET);
      break;
    case StmtKind::TryExcept: GenTryExcept(s); break;
    case StmtKind::TryFinally: GenTryFinally(s); break;
    case StmtKind::Raise:
      if (s.expr) {
        int32_t m = GenExpr(*s.expr);
        pos_ = s.pos;
        Emit(Opcode::RAISE, m);
      } else {
        Emit(Opcode::RERAISE);
      }
      break;
  }
  ReleaseTemps(mark);
}

// Closes the open try blocks from the innermost down to to_depth and inserts a copy of each
// finally body on the way. With three open and to_depth 1, entries 2 and 1 are closed and entry 0
// stays open. A finally body is thus compiled once for each way out as well as in GenTryFinally,
// so generating code must not alter the tree.
void CodeGen::GenLeave(size_t to_depth) {
  for (size_t i = tries_.size(); i > to_depth; --i) {
    Emit(Opcode::ENDTRY);
    if (Stmt* fin = tries_[i - 1].finally_stmt) {
      // The block being left and those inside it are taken off the stack while its finally body is
      // compiled. Otherwise an Exit in that body would insert the same body again without end.
      // They are put back because the code after the jump is still inside them.
      std::vector<TryCtx> saved(tries_.begin() + static_cast<long>(i - 1), tries_.end());
      tries_.resize(i - 1);
      SourcePos saved_pos = pos_;
      GenStmts(fin->other);
      pos_ = saved_pos;
      tries_.insert(tries_.end(), saved.begin(), saved.end());
    }
  }
}

void CodeGen::GenAssign(Stmt& s) {
  Expr& target = *s.target;
  Expr& value = *s.expr;
  const Type* t = target.type;
  // s := s + x appends in place when the string is not shared.
  if (target.kind == ExprKind::Name && IsStrT(t) && value.kind == ExprKind::Binary && value.op == Op::Add &&
      value.args[0]->kind == ExprKind::Name && value.args[0]->sym == target.sym && LocalSlotOf(target)) {
    // Only a plain variable as the left operand gets here. In s := s + a + b the left operand is
    // the sum s + a, so that statement takes the general path below.
    int32_t slot = target.sym->slot;
    Expr* rhs = value.args[1].get();
    // A single character is appended straight from its ordinal register, without building a
    // one-character string first.
    if (rhs->kind == ExprKind::Convert && rhs->args[0]->type->kind == TypeKind::Char) {
      int32_t c = GenExpr(*rhs->args[0]);
      pos_ = s.pos;
      Emit(Opcode::APPENDC, slot, c);
    } else {
      int32_t r = GenExpr(*rhs);
      pos_ = s.pos;
      Emit(Opcode::APPEND, slot, r);
    }
    return;
  }
  if (const Symbol* sym = LocalSlotOf(target)) {
    // Straight into the variable's register.
    if (t->IsManaged()) {
      // A managed value is computed in full before the variable is replaced, so the expression can
      // still read the old value.
      int32_t v = GenExpr(value);
      pos_ = s.pos;
      MoveTo(sym->slot, v, t);
    } else {
      GenExprTo(value, sym->slot, t);
    }
    return;
  }
  int32_t v = GenExpr(value);
  // The wrap is skipped when the value is known to lie within the target's range. Otherwise it
  // goes into a new temporary, because v may be the register of a variable itself and wrapping in
  // place would change that variable.
  if (!t->IsManaged() && (WrapFor(t) != kWrapNone) && !(Normalised(value) && value.type && value.type->lo >= t->lo && value.type->hi <= t->hi)) {
    int32_t w = Temp(Pool::Plain);
    Emit(Opcode::WRAP, w, v, WrapFor(t));
    v = w;
  }
  pos_ = s.pos;
  // The value is computed before the target's index expressions, so functions called on the right
  // run before functions called in the indexes on the left.
  LValue lv = GenLValue(target);
  pos_ = s.pos;
  Store(lv, v);
}

void CodeGen::GenIf(Stmt& s) {
  std::vector<int32_t> to_else;
  // Jumps are taken when the condition fails, so the body follows directly as the fall-through
  // path.
  CondJump(*s.expr, false, to_else);
  GenStmts(s.body);
  if (!s.other.empty()) {
    int32_t skip = Emit(Opcode::JMP);
    PatchHere(to_else);
    GenStmts(s.other);
    PatchTo(skip, Here());
  } else {
    PatchHere(to_else);
  }
}

// The test stands at the top. Continue lands on the LOOP instruction, which goes back to that
// test, while a failed test and Break both land behind it.
void CodeGen::GenWhile(Stmt& s) {
  int32_t top = Here();
  std::vector<int32_t> exits;
  CondJump(*s.expr, false, exits);
  // The current try depth is stored so that Break and Continue close only the try blocks opened
  // within this loop.
  loops_.push_back({{}, {}, tries_.size()});
  GenStmts(s.body);
  LoopCtx ctx = std::move(loops_.back());
  loops_.pop_back();
  PatchHere(ctx.continues);
  pos_ = s.pos;
  Emit(Opcode::LOOP, top);
  PatchHere(exits);
  PatchHere(ctx.breaks);
}

void CodeGen::GenRepeat(Stmt& s) {
  int32_t top = Here();
  loops_.push_back({{}, {}, tries_.size()});
  GenStmts(s.body);
  LoopCtx ctx = std::move(loops_.back());
  loops_.pop_back();
  // Continue lands on the condition, not on the top of the body, so the Until test is still made.
  // CondJump is asked for jumps on true, since a true condition ends the loop.
  PatchHere(ctx.continues);
  std::vector<int32_t> exits;
  pos_ = s.expr->pos;
  CondJump(*s.expr, true, exits);
  Emit(Opcode::LOOP, top);
  PatchHere(exits);
  PatchHere(ctx.breaks);
}

void CodeGen::GenFor(Stmt& s) {
  const Type* t = s.target->type;
  const Symbol* var = LocalSlotOf(*s.target);
  // A variable that is not a register of this frame is driven by a hidden counter, which is copied
  // into the variable at the start of each pass. Assignments to the variable in the body then do
  // not affect the number of passes.
  int32_t counter = var ? var->slot : Temp(Pool::Plain);
  // The start is computed before the limit and stored after it, so that
  // "for I := I + 1 to I + 5" reads the old I twice.
  int32_t start = Temp(Pool::Plain);
  GenExprTo(*s.expr, start, t);
  int32_t limit = Temp(Pool::Plain);
  GenExprTo(*s.expr2, limit, t);
  Emit(Opcode::MOVE, counter, start);
  pos_ = s.pos;
  // An empty range skips the loop altogether: for I := 5 to 3 takes the JGT. A register variable
  // has already received the start value 5 by then, whereas a variable behind a hidden counter is
  // left untouched.
  int32_t skip = Emit(s.downto ? Opcode::JLT : Opcode::JGT, counter, limit, 0);
  LValue lv;
  if (!var) {
    lv = GenLValue(*s.target);
  }
  int32_t top = Here();
  if (!var) Store(lv, counter);
  loops_.push_back({{}, {}, tries_.size()});
  GenStmts(s.body);
  LoopCtx ctx = std::move(loops_.back());
  loops_.pop_back();
  // Continue must land on the stepping instruction below. If it went to top, the counter would not
  // move and the loop would repeat the same pass.
  PatchHere(ctx.continues);
  pos_ = s.pos;
  Emit(s.downto ? Opcode::FORDEC : Opcode::FORINC, counter, limit, top);
  PatchTo(skip, Here());
  PatchHere(ctx.breaks);
}

// All label tests come first, in source order, followed by the else part and then the branch
// bodies. The first matching label wins, and a selector that matches none falls through into the
// else part.
void CodeGen::GenCase(Stmt& s) {
  const Type* t = s.expr->type;
  bool is_string = IsStrT(t);
  int32_t sel = GenExpr(*s.expr);
  if (!IsTemp(sel)) {
    // The branches may change the variable; the tests all come first anyway.
  }
  std::vector<std::vector<int32_t>> to_branch(s.branches.size());
  for (size_t i = 0; i < s.branches.size(); ++i) {
    for (auto& label : s.branches[i].labels) {
      pos_ = label->pos;
      if (label->kind == ExprKind::Binary && label->op == Op::DotDot) {
        int32_t lo = GenConst(*label->args[0], -1);
        int32_t hi = GenConst(*label->args[1], -1);
        // A range takes two tests. For 3..7, a selector of 2 leaves at the JLT and goes on to the
        // next label, 5 passes it and is caught by the JLE, and 9 falls through both.
        int32_t skip = Emit(Opcode::JLT, sel, lo, 0);
        to_branch[i].push_back(Emit(Opcode::JLE, sel, hi, 0));
        PatchTo(skip, Here());
      } else if (is_string) {
        int32_t c = GenConst(*label, -1);
        int32_t b = Temp(Pool::Plain);
        // No instruction compares strings and jumps in one step here, so the result goes into a
        // register that JT then tests.
        Emit(Opcode::SEQ, b, sel, c);
        to_branch[i].push_back(Emit(Opcode::JT, b, 0));
      } else {
        int32_t c = GenConst(*label, -1);
        to_branch[i].push_back(Emit(Opcode::JEQ, sel, c, 0));
      }
    }
  }
  GenStmts(s.other);
  std::vector<int32_t> ends;
  ends.push_back(Emit(Opcode::JMP));
  for (size_t i = 0; i < s.branches.size(); ++i) {
    PatchHere(to_branch[i]);
    GenStmts(s.branches[i].body);
    ends.push_back(Emit(Opcode::JMP));
  }
  PatchHere(ends);
}

void CodeGen::GenTryExcept(Stmt& s) {
  int32_t msg = s.exc_sym ? s.exc_sym->slot : -1;
  // The first operand is the handler address, patched below. The second is the slot that receives
  // the message, or -1 if the handler names none, and the last is -1 because there is no finally
  // flag.
  int32_t at = Emit(Opcode::TRY, 0, msg, -1);
  tries_.push_back({nullptr});
  GenStmts(s.body);
  // The entry is removed before the handler is compiled, since this try is already closed there;
  // an Exit in the handler must not emit a second ENDTRY for it. Its null pointer tells GenLeave
  // that there is no finally body to insert.
  tries_.pop_back();
  Emit(Opcode::ENDTRY);
  int32_t skip = Emit(Opcode::JMP);
  PatchTo(at, Here());
  GenStmts(s.other);
  PatchTo(skip, Here());
}

// The normal path and the exception path share the copy of the finally statements generated here.
// The flag starts at 0 and is given to both TRY and ENDFIN, so that ENDFIN can tell how the copy
// was reached. Break, Continue and Exit do not come this way; they run the copies made by
// GenLeave.
void CodeGen::GenTryFinally(Stmt& s) {
  int32_t flag = Temp(Pool::Plain);
  Emit(Opcode::LOADI, flag, 0);
  int32_t at = Emit(Opcode::TRY, 0, -1, flag);
  tries_.push_back({&s});
  GenStmts(s.body);
  tries_.pop_back();
  Emit(Opcode::ENDTRY);
  PatchTo(at, Here());
  GenStmts(s.other);
  Emit(Opcode::ENDFIN, flag);
}

void CodeGen::GenInitialiser(Symbol* v, Expr* init) {
  LValue lv;
  // Initialisers are generated only as part of main, where globals are registers, so the register
  // form is used directly.
  lv.base = LValue::Reg;
  lv.slot = v->slot;
  lv.base_type = v->type;
  lv.type = v->type;
  if (init->kind == ExprKind::Aggregate) {
    GenAggregate(lv, *init);
    return;
  }
  int32_t r = GenExpr(*init);
  if (v->type->IsManaged()) MoveTo(v->slot, r, v->type);
  else {
    if (r != v->slot) Emit(Opcode::MOVE, v->slot, r);
    Wrap(v->slot, v->type, *init);
  }
}

// Stores a structured constant element by element, adding one selector to the path per nesting
// level. Each element starts from a copy of the caller's lvalue, so siblings do not pile up
// selectors.
void CodeGen::GenAggregate(const LValue& lv, Expr& agg) {
  const Type* t = lv.type;
  for (size_t i = 0; i < agg.args.size(); ++i) {
    Expr& el = *agg.args[i];
    LValue sub = lv;
    Selector sel;
    sel.layout = t->layout;
    sel.container = t;
    const Type* et = nullptr;
    if (t->kind == TypeKind::StaticArray) {
      int32_t idx = Temp(Pool::Plain);
      // Element positions count from 0 whatever the declared lower bound, so no offset is
      // subtracted: in an array[5..7] the first element has index 0.
      Emit(Opcode::LOADI, idx, static_cast<int32_t>(i));
      sel.reg_or_field = idx;
      et = t->elem;
    } else {
      sel.is_field = true;
      // The aggregate maps the position of a value in the list to the number of the field it
      // belongs to, so the values need not follow the declared field order.
      int64_t field = agg.aggregate->fields[i];
      sel.reg_or_field = static_cast<int32_t>(field);
      et = t->fields[static_cast<size_t>(field)].type;
    }
    sub.path.push_back(sel);
    sub.type = et;
    if (el.kind == ExprKind::Aggregate) {
      GenAggregate(sub, el);
    } else {
      int32_t v = GenExpr(el);
      if (!et->IsManaged() && WrapFor(et) != kWrapNone && !el.is_const) {
        int32_t w = Temp(Pool::Plain);
        Emit(Opcode::WRAP, w, v, WrapFor(et));
        v = w;
      }
      Store(sub, v);
    }
  }
}

// ---------------------------------------------------------------- lvalues

const Symbol* CodeGen::LocalSlotOf(const Expr& e) const {
  if (e.kind != ExprKind::Name && e.kind != ExprKind::Message) return nullptr;
  const Symbol* s = e.sym;
  // A by-reference variable holds an address in its slot, not a value, so it may not be used as a
  // plain register.
  if (!s || s->kind != SymbolKind::Variable || s->by_ref) return nullptr;
  // A global is a register only while main is being compiled. Elsewhere the null result sends
  // callers to the instructions for globals.
  if (s->global) return in_main_ ? s : nullptr;
  return s->owner == routine_ ? s : nullptr;
}

// Evaluates the index expressions once and keeps their registers in the path. Load and Store can
// then both use the same lvalue, which is why Inc(a[F(x)]) calls F a single time.
CodeGen::LValue CodeGen::GenLValue(Expr& e) {
  std::vector<Expr*> chain;
  Expr* base = &e;
  while (base->kind == ExprKind::Field || base->kind == ExprKind::Index) {
    chain.push_back(base);
    base = base->args[0].get();
  }
  LValue lv;
  const Symbol* sym = base->sym;
  lv.base_type = sym->type;
  if (sym->by_ref) {
    lv.base = LValue::Ref;
    lv.slot = sym->slot;
  } else if (LocalSlotOf(*base)) {
    lv.base = LValue::Reg;
    lv.slot = sym->slot;
  } else {
    lv.base = LValue::Global;
    lv.slot = sym->slot;
  }
  // The chain was gathered from the outermost selector inwards, so it is walked backwards to run
  // from the variable outwards. Indexes are therefore evaluated from left to right.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    Expr* node = *it;
    const Type* ct = node->args[0]->type;
    Selector sel;
    sel.container = ct;
    sel.layout = ct->layout;
    if (node->kind == ExprKind::Field) {
      sel.is_field = true;
      sel.reg_or_field = static_cast<int32_t>(node->ival);
    } else if (IsStrT(ct)) {
      sel.is_string_index = true;
      sel.reg_or_field = GenExpr(*node->args[1]);
    } else {
      int32_t idx = GenExpr(*node->args[1]);
      int64_t lo = ct->kind == TypeKind::StaticArray ? ct->lo : 0;
      if (lo != 0) {
        // Elements are stored from position 0, so index 7 of an array[5..9] becomes 7 - 5 = 2. The
        // sum goes into a new temporary because idx may be the register of the index variable
        // itself.
        int32_t t = Temp(Pool::Plain);
        Emit(Opcode::ADDI, t, idx, static_cast<int32_t>(-lo));
        idx = t;
      }
      sel.reg_or_field = idx;
    }
    lv.path.push_back(sel);
  }
  lv.type = e.type;
  return lv;
}

void CodeGen::Store(const LValue& lv, int32_t value) {
  bool managed = lv.type->IsManaged();
  if (lv.path.empty()) {
    switch (lv.base) {
      case LValue::Reg: MoveTo(lv.slot, value, lv.type); return;
      case LValue::Global: Emit(managed ? Opcode::STOREGM : Opcode::STOREG, lv.slot, value); return;
      case LValue::Ref: Emit(managed ? Opcode::STM : Opcode::ST, lv.slot, value); return;
    }
  }
  // One step from a register has its own instruction and needs no address. This covers the common
  // cases v[i] := x and r.f := x.
  if (lv.base == LValue::Reg && lv.path.size() == 1) {
    const Selector& s = lv.path[0];
    if (s.is_string_index) Emit(Opcode::SSET, lv.slot, s.reg_or_field, value);
    else if (s.is_field) Emit(managed ? Opcode::SETFM : Opcode::SETF, lv.slot, s.reg_or_field, value, s.layout);
    else Emit(managed ? Opcode::SETEM : Opcode::SETE, lv.slot, s.reg_or_field, value, s.layout);
    return;
  }
  int32_t p;
  if (lv.base == LValue::Reg) {
    p = Temp(Pool::Plain);
    Emit(Opcode::ADDR, p, lv.slot);
  } else if (lv.base == LValue::Global) {
    p = Temp(Pool::Plain);
    Emit(Opcode::ADDRG, p, lv.slot);
  } else {
    p = lv.slot;
  }
  // Longer paths, and those not based on a register, are walked by address: p holds the address of
  // the current container and each UNIQ step yields the address of the part inside it. For a
  // global a[i].f the sequence is ADDRG, UNIQE, UNIQF and then ST or STM.
  for (size_t i = 0; i < lv.path.size(); ++i) {
    const Selector& s = lv.path[i];
    // A character has no parts of its own, so a string index ends the path and writes at once.
    if (s.is_string_index) {
      Emit(Opcode::SSETP, p, s.reg_or_field, value);
      return;
    }
    int32_t q = Temp(Pool::Plain);
    Emit(s.is_field ? Opcode::UNIQF : Opcode::UNIQE, q, p, s.reg_or_field, s.layout);
    p = q;
  }
  Emit(managed ? Opcode::STM : Opcode::ST, p, value);
}

// For a plain register variable this returns the variable's own register, not a copy. Callers that
// change the value must take another register first, unless they mean to change the variable.
int32_t CodeGen::Load(const LValue& lv) {
  int32_t cur;
  const Type* bt = lv.base_type;
  // The base is only borrowed when a path follows: nothing runs between
  // this load and the reads along the path.
  bool borrow = !lv.path.empty();
  switch (lv.base) {
    case LValue::Reg: cur = lv.slot; break;
    case LValue::Global:
      // A borrowed object goes into a plain slot, which is not on the managed list and so is not
      // released at the end of the routine. Without a path the caller keeps the value, so it gets
      // a slot of the matching pool and the managed form of the load.
      cur = borrow ? Temp(Pool::Plain) : Temp(bt);
      Emit(bt->IsManaged() && !borrow ? Opcode::LOADGM : Opcode::LOADG, cur, lv.slot);
      break;
    case LValue::Ref:
    default:
      cur = borrow ? Temp(Pool::Plain) : Temp(bt);
      Emit(bt->IsManaged() && !borrow ? Opcode::LDM : Opcode::LD, cur, lv.slot);
      break;
  }
  for (size_t i = 0; i < lv.path.size(); ++i) {
    const Selector& s = lv.path[i];
    bool last = i + 1 == lv.path.size();
    const Type* et = last ? lv.type : nullptr;
    if (s.is_string_index) {
      int32_t d = Temp(Pool::Plain);
      Emit(Opcode::SGET, d, cur, s.reg_or_field);
      cur = d;
      continue;
    }
    // Only the final value is handed on to the caller. The containers passed on the way are
    // borrowed and need no managed slot.
    bool managed = last && et->IsManaged();
    int32_t d = managed ? Temp(et) : Temp(Pool::Plain);
    if (s.is_field) Emit(managed ? Opcode::GETFM : Opcode::GETF, d, cur, s.reg_or_field);
    else Emit(managed ? Opcode::GETEM : Opcode::GETE, d, cur, s.reg_or_field, s.layout);
    cur = d;
  }
  return cur;
}

// Whole variables yield their real address, and a by-reference parameter passes on the address it
// already holds. For a part of an object the caller must Store each write_back entry once the
// address has been used, or the changes stay in the copy.
int32_t CodeGen::AddressOf(const LValue& lv, std::vector<std::pair<LValue, int32_t>>& write_back) {
  if (lv.path.empty()) {
    if (lv.base == LValue::Ref) return lv.slot;
    int32_t p = Temp(Pool::Plain);
    Emit(lv.base == LValue::Reg ? Opcode::ADDR : Opcode::ADDRG, p, lv.slot);
    return p;
  }
  // A part of a heap object: passed as a copy that is stored back after the
  // call, so that no address into a heap object outlives the statement.
  int32_t v = Load(lv);
  int32_t own = Temp(lv.type);
  if (lv.type->IsManaged()) Emit(Opcode::MOVEM, own, v);
  else Emit(Opcode::MOVE, own, v);
  int32_t p = Temp(Pool::Plain);
  Emit(Opcode::ADDR, p, own);
  write_back.emplace_back(lv, own);
  return p;
}

// ---------------------------------------------------------------- expressions

void CodeGen::MoveTo(int32_t dst, int32_t src, const Type* t) {
  if (dst == src) return;
  // The value of a temporary is not needed after the move, so TAKE may leave it empty, whereas a
  // variable must keep its value and is copied with MOVEM. Code after a move must therefore not
  // read a managed temporary again.
  if (t->IsManaged()) Emit(IsTemp(src) ? Opcode::TAKE : Opcode::MOVEM, dst, src);
  else Emit(Opcode::MOVE, dst, src);
}

// Works in place, so reg must already be the destination and not the register of some source
// variable. No instruction is needed if the source's range lies inside the target's, as when a
// Byte goes into an Integer; the opposite direction needs one.
void CodeGen::Wrap(int32_t reg, const Type* target, const Expr& source) {
  WrapKind k = WrapFor(target);
  if (k == kWrapNone) return;
  if (source.is_const) return;
  if (Normalised(source) && source.type && source.type->IsOrdinal() && source.type->lo >= target->lo &&
      source.type->hi <= target->hi)
    return;
  Emit(Opcode::WRAP, reg, reg, k);
}

// The register returned may belong to a variable, as reading a local emits no code. Callers must
// treat it as read-only.
int32_t CodeGen::GenExpr(Expr& e) {
  if (e.is_const) return GenConst(e, -1);
  switch (e.kind) {
    case ExprKind::Name:
    case ExprKind::Field:
    case ExprKind::Index:
    case ExprKind::Message: return GenRead(e, -1);
    case ExprKind::Call: return GenCall(e, -1);
    case ExprKind::Unary: return GenUnary(e, -1);
    case ExprKind::Binary: return GenBinary(e, -1, kWrapNone);
    case ExprKind::SetLit: return GenSet(e, -1);
    case ExprKind::Convert: return GenConvert(e, -1);
    default: return GenConst(e, -1);
  }
}

// Leaves the value in dst, brought into the range of the target type. The generators may return
// another register despite being given dst, so the result is compared and moved if needed.
void CodeGen::GenExprTo(Expr& e, int32_t dst, const Type* target) {
  if (e.is_const) {
    // The constant is wrapped while compiling, in a copy, so the node in the tree keeps its value
    // and no WRAP is needed at run time.
    Expr c = Expr();
    c.kind = e.kind;
    c.type = e.type;
    c.is_const = true;
    c.ival = IsOrdT(target) ? WrapInt(e.ival, WrapFor(target)) : e.ival;
    c.fval = e.fval;
    c.sval = e.sval;
    GenConst(c, dst);
    return;
  }
  int32_t r;
  switch (e.kind) {
    case ExprKind::Binary: r = GenBinary(e, dst, WrapFor(target)); break;
    case ExprKind::Call: r = GenCall(e, dst); break;
    case ExprKind::Unary: r = GenUnary(e, dst); break;
    case ExprKind::Convert: r = GenConvert(e, dst); break;
    case ExprKind::SetLit: r = GenSet(e, dst); break;
    default: r = GenRead(e, dst); break;
  }
  if (r != dst) MoveTo(dst, r, target);
  if (!target->IsManaged()) {
    // Binary results already wrapped to Integer by the *32 forms.
    bool wrapped32 = e.kind == ExprKind::Binary && WrapFor(target) == kWrapI32 &&
                     (e.op == Op::Add || e.op == Op::Sub || e.op == Op::Mul) && IsIntT(e.type);
    // The 32-bit forms exist for addition, subtraction and multiplication alone. Other operators,
    // such as Div or the shifts, still have their result checked by Wrap.
    if (!wrapped32) Wrap(dst, target, e);
  }
}

int32_t CodeGen::GenConst(Expr& e, int32_t dst) {
  const Type* t = e.type;
  int32_t d = Dest(dst, t);
  if (t->kind == TypeKind::Float) {
    program_.floats.push_back(e.fval);
    Emit(Opcode::LOADF, d, static_cast<int32_t>(program_.floats.size() - 1));
  } else if (IsStrT(t)) {
    // The number offered is the index the string would get if appended. If the text is already
    // known, emplace keeps the older index and nothing is added, so equal strings share one entry.
    auto [it, added] = string_index_.emplace(e.sval, static_cast<int32_t>(program_.strings.size()));
    if (added) program_.strings.push_back(NewConstString(e.sval));
    int32_t k = it->second;
    Emit(Opcode::LOADS, d, k);
  } else if (FitsImm(e.ival)) {
    Emit(Opcode::LOADI, d, static_cast<int32_t>(e.ival));
  } else {
    program_.ints.push_back(e.ival);
    Emit(Opcode::LOADK, d, static_cast<int32_t>(program_.ints.size() - 1));
  }
  return d;
}

// Loads the base of a field or index chain without taking a share in the object, into a plain slot
// that is not released. The value must be used up before any code runs that could change the
// variable; GenRead ensures this by computing all indexes first.
int32_t CodeGen::GenBorrowed(Expr& base) {
  if ((base.kind == ExprKind::Name || base.kind == ExprKind::Message) && !LocalSlotOf(base) && base.sym &&
      base.sym->kind == SymbolKind::Variable) {
    int32_t t = Temp(Pool::Plain);
    Emit(base.sym->by_ref ? Opcode::LD : Opcode::LOADG, t, base.sym->slot);
    return t;
  }
  return GenExpr(base);
}

int32_t CodeGen::GenRead(Expr& e, int32_t dst) {
  if (e.kind == ExprKind::Name || e.kind == ExprKind::Message) {
    const Symbol* sym = e.sym;
    const Type* t = sym->type;
    bool managed = t->IsManaged();
    if (LocalSlotOf(e)) {
      // No code is needed: the caller reads the variable's register directly.
      if (dst < 0) return sym->slot;
      MoveTo(dst, sym->slot, t);
      return dst;
    }
    int32_t d = Dest(dst, t);
    if (sym->by_ref) Emit(managed ? Opcode::LDM : Opcode::LD, d, sym->slot);
    else Emit(managed ? Opcode::LOADGM : Opcode::LOADG, d, sym->slot);
    return d;
  }
  // Field and index chains: every index first (they may call functions),
  // then the walk from the variable outwards, borrowing the intermediate
  // objects (no function runs while they are borrowed).
  std::vector<Expr*> chain;
  Expr* base = &e;
  while (base->kind == ExprKind::Field || base->kind == ExprKind::Index) {
    chain.push_back(base);
    base = base->args[0].get();
  }
  if (base->kind != ExprKind::Name && base->kind != ExprKind::Message) {
    // (F(x))[i] and the like: the base is any expression.
  }
  std::vector<int32_t> index_regs(chain.size(), -1);
  // The chain is stored outermost first. For a[i].f[j] it holds [j], .f, [i], so counting down
  // evaluates i before j, and the walk below goes from a to [i], to .f, to [j].
  for (size_t i = chain.size(); i-- > 0;) {
    Expr* node = chain[i];
    if (node->kind != ExprKind::Index) continue;
    const Type* ct = node->args[0]->type;
    int32_t idx = GenExpr(*node->args[1]);
    int64_t lo = ct->kind == TypeKind::StaticArray ? ct->lo : 0;
    if (lo != 0) {
      int32_t t = Temp(Pool::Plain);
      Emit(Opcode::ADDI, t, idx, static_cast<int32_t>(-lo));
      idx = t;
    }
    index_regs[i] = idx;
  }
  int32_t cur = GenBorrowed(*base);
  for (size_t i = chain.size(); i-- > 0;) {
    Expr* node = chain[i];
    bool last = i == 0;
    const Type* ct = node->args[0]->type;
    const Type* et = node->type;
    // Each step carries the position of its own node, so the line table points to the exact
    // selector in a long chain.
    pos_ = node->pos;
    if (node->kind == ExprKind::Index && IsStrT(ct)) {
      int32_t d = last ? Dest(dst, et) : Temp(Pool::Plain);
      Emit(Opcode::SGET, d, cur, index_regs[i]);
      cur = d;
      continue;
    }
    bool managed = last && et->IsManaged();
    int32_t d = last ? Dest(dst, et) : Temp(Pool::Plain);
    if (node->kind == ExprKind::Field) Emit(managed ? Opcode::GETFM : Opcode::GETF, d, cur, static_cast<int32_t>(node->ival));
    else Emit(managed ? Opcode::GETEM : Opcode::GETE, d, cur, index_regs[i], ct->layout);
    cur = d;
  }
  return cur;
}

// Adds to jumps the instructions taken when e equals when, and falls through otherwise; the caller
// patches them. And and Or are split into separate jumps, so the right operand is not evaluated
// once the left one has decided the outcome.
void CodeGen::CondJump(Expr& e, bool when, std::vector<int32_t>& jumps) {
  if (e.is_const) {
    if ((e.ival != 0) == when) jumps.push_back(Emit(Opcode::JMP));
    return;
  }
  if (e.kind == ExprKind::Unary && e.op == Op::Not && e.type->kind == TypeKind::Boolean) {
    CondJump(*e.args[0], !when, jumps);
    return;
  }
  if (e.kind == ExprKind::Binary && e.type->kind == TypeKind::Boolean) {
    Expr& l = *e.args[0];
    Expr& r = *e.args[1];
    if (e.op == Op::And && l.type->kind == TypeKind::Boolean) {
      // A false And needs only one false operand, so both can use the caller's list: (a > 0) and
      // (b > 0) becomes JLEI a, 0 and JLEI b, 0. For a jump on true, a false left operand must
      // instead skip past the test of the right one.
      if (!when) {
        CondJump(l, false, jumps);
        CondJump(r, false, jumps);
      } else {
        std::vector<int32_t> skip;
        CondJump(l, false, skip);
        CondJump(r, true, jumps);
        PatchHere(skip);
      }
      return;
    }
    if (e.op == Op::Or && l.type->kind == TypeKind::Boolean) {
      // The mirror image of And: one true operand is enough, so both jump to the caller's target
      // when looking for true, and a true left operand skips the right one when looking for false.
      if (when) {
        CondJump(l, true, jumps);
        CondJump(r, true, jumps);
      } else {
        std::vector<int32_t> skip;
        CondJump(l, true, skip);
        CondJump(r, false, jumps);
        PatchHere(skip);
      }
      return;
    }
    if (IsComparison(e.op) && IsOrdT(l.type) && IsOrdT(r.type)) {
      int32_t a = GenExpr(l);
      // A constant on the right fits into the instruction and saves a register. With when false, x
      // < 10 turns into JGEI x, 10.
      if (r.is_const && FitsImm(r.ival)) {
        pos_ = e.pos;
        jumps.push_back(Emit(JumpImmFor(when ? e.op : Negate(e.op)), a, static_cast<int32_t>(r.ival), 0));
        return;
      }
      int32_t b = GenExpr(r);
      pos_ = e.pos;
      jumps.push_back(Emit(JumpFor(when ? e.op : Negate(e.op)), a, b, 0));
      return;
    }
    // Membership in a literal is tested element by element without building a set. Elements are
    // evaluated in order and only until one matches, so a function called in a later element may
    // not run.
    if (e.op == Op::In && e.args[1]->kind == ExprKind::SetLit) {
      int32_t x = GenExpr(l);
      std::vector<int32_t> hit;
      for (auto& el : r.args) {
        if (el->kind == ExprKind::Binary && el->op == Op::DotDot) {
          int32_t lo = GenExpr(*el->args[0]);
          int32_t hi = GenExpr(*el->args[1]);
          int32_t skip = Emit(Opcode::JLT, x, lo, 0);
          hit.push_back(Emit(Opcode::JLE, x, hi, 0));
          PatchTo(skip, Here());
        } else {
          int32_t v = GenExpr(*el);
          hit.push_back(Emit(Opcode::JEQ, x, v, 0));
        }
      }
      // On a search for true the hits go straight to the caller. On a search for false, reaching
      // this point means that no element matched, so an unconditional jump leaves and the hits
      // land just behind it.
      if (when) {
        for (int32_t h : hit) jumps.push_back(h);
      } else {
        jumps.push_back(Emit(Opcode::JMP));
        PatchHere(hit);
      }
      return;
    }
  }
  int32_t v = GenExpr(e);
  jumps.push_back(Emit(when ? Opcode::JT : Opcode::JF, v, 0));
}

// Turns jumps into a value of 0 or 1. It may only be given forms that CondJump takes apart itself;
// a form that reached the closing GenExpr of CondJump would come straight back here without end.
int32_t CodeGen::Materialise(Expr& e, int32_t dst) {
  std::vector<int32_t> no;
  CondJump(e, false, no);
  // dst is written only after the whole condition has been tested, so b := b and c still reads the
  // old b.
  int32_t d = dst >= 0 ? dst : Temp(Pool::Plain);
  Emit(Opcode::LOADI, d, 1);
  int32_t skip = Emit(Opcode::JMP);
  PatchHere(no);
  Emit(Opcode::LOADI, d, 0);
  PatchTo(skip, Here());
  return d;
}

int32_t CodeGen::GenUnary(Expr& e, int32_t dst) {
  const Type* t = e.args[0]->type;
  if (e.op == Op::Pos) {
    if (dst < 0) return GenExpr(*e.args[0]);
    GenExprTo(*e.args[0], dst, e.type);
    return dst;
  }
  int32_t a = GenExpr(*e.args[0]);
  int32_t d = Dest(dst, e.type);
  pos_ = e.pos;
  if (e.op == Op::Not) {
    if (t->kind == TypeKind::Boolean) Emit(Opcode::NOTB, d, a);
    else Emit(Opcode::NOT, d, a, WrapFor(e.type));
  } else if (t->kind == TypeKind::Float) {
    Emit(Opcode::FNEG, d, a);
  } else {
    Emit(Opcode::NEG, d, a);
  }
  return d;
}

// The wrap argument only selects the 32-bit forms of add, subtract and multiply. Whether other
// integer results need wrapping is left to the caller, apart from shl, which wraps here.
int32_t CodeGen::GenBinary(Expr& e, int32_t dst, WrapKind wrap) {
  Expr& l = *e.args[0];
  Expr& r = *e.args[1];
  const Type* lt = l.type;
  Op op = e.op;
  if (op == Op::In) return GenIn(e, dst);
  if ((op == Op::And || op == Op::Or) && lt->kind == TypeKind::Boolean) return Materialise(e, dst);
  if (IsComparison(op)) {
    if (lt->kind == TypeKind::Set) {
      int32_t a = GenExpr(l), b = GenExpr(r);
      int32_t d = Dest(dst, e.type);
      // The last operand selects the set comparison: 0 for equal, 1 for unequal, 2 for <= and 3
      // for what remains.
      int k = op == Op::Eq ? 0 : op == Op::Ne ? 1 : op == Op::Le ? 2 : 3;
      Emit(Opcode::SETCMP, d, a, b, k);
      return d;
    }
    int family = lt->kind == TypeKind::Float ? 1 : IsStrT(lt) ? 2 : 0;
    // The two declarators are evaluated in order, so the left operand's code comes before the
    // right operand's.
    int32_t a = GenExpr(l), b = GenExpr(r);
    int32_t d = Dest(dst, e.type);
    Emit(CompareFor(op, family), d, a, b);
    return d;
  }
  const Type* t = e.type;
  if (IsStrT(t)) {
    // Flatten a + b + c into one buffer built in a fresh temporary.
    std::vector<Expr*> parts;
    std::vector<Expr*> stack{&e};
    while (!stack.empty()) {
      Expr* x = stack.back();
      stack.pop_back();
      if (x->kind == ExprKind::Binary && x->op == Op::Add && IsStrT(x->type) && !x->is_const) {
        // The right operand is pushed first so that the left one is popped first, which keeps the
        // parts in source order. (a + b) + c gives a, b, c and compiles to one CONCAT of a and b
        // followed by an APPEND of c.
        stack.push_back(x->args[1].get());
        stack.push_back(x->args[0].get());
      } else {
        parts.push_back(x);
      }
    }
    int32_t first = GenExpr(*parts[0]);
    int32_t second = GenExpr(*parts[1]);
    // The buffer is a slot of its own, so appending to it cannot disturb a variable that a later
    // part still reads.
    int32_t acc = Temp(Pool::String);
    pos_ = e.pos;
    Emit(Opcode::CONCAT, acc, first, second);
    for (size_t i = 2; i < parts.size(); ++i) {
      Expr* p = parts[i];
      if (p->kind == ExprKind::Convert && p->args[0]->type->kind == TypeKind::Char && !p->is_const) {
        int32_t c = GenExpr(*p->args[0]);
        Emit(Opcode::APPENDC, acc, c);
      } else {
        int32_t v = GenExpr(*p);
        Emit(Opcode::APPEND, acc, v);
      }
    }
    if (dst >= 0 && dst != acc) {
      MoveTo(dst, acc, t);
      return dst;
    }
    return acc;
  }
  if (t->kind == TypeKind::Set) {
    int32_t a = GenExpr(l), b = GenExpr(r);
    int32_t d = Temp(t);
    Emit(Opcode::SETOP, d, a, b, op == Op::Add ? 0 : op == Op::Sub ? 1 : 2);
    if (dst >= 0) {
      MoveTo(dst, d, t);
      return dst;
    }
    return d;
  }
  if (t->kind == TypeKind::Float) {
    int32_t a = GenExpr(l), b = GenExpr(r);
    int32_t d = Dest(dst, t);
    pos_ = e.pos;
    Opcode o = op == Op::Add ? Opcode::FADD : op == Op::Sub ? Opcode::FSUB : op == Op::Mul ? Opcode::FMUL : Opcode::FDIV;
    Emit(o, d, a, b);
    return d;
  }
  bool w32 = wrap == kWrapI32;
  // Subtraction is emitted as the addition of the negated constant, x - 5 as ADDI with -5. Both
  // signs must fit: -2147483648 fits, but its negation 2147483648 does not, so that constant takes
  // the general path.
  if ((op == Op::Add || op == Op::Sub) && r.is_const && FitsImm(r.ival) && FitsImm(-r.ival)) {
    int32_t a = GenExpr(l);
    int32_t d = Dest(dst, t);
    int32_t imm = static_cast<int32_t>(op == Op::Add ? r.ival : -r.ival);
    Emit(w32 ? Opcode::ADDI32 : Opcode::ADDI, d, a, imm);
    return d;
  }
  int32_t a = GenExpr(l), b = GenExpr(r);
  int32_t d = Dest(dst, t);
  pos_ = e.pos;
  switch (op) {
    case Op::Add: Emit(w32 ? Opcode::ADD32 : Opcode::ADD, d, a, b); break;
    case Op::Sub: Emit(w32 ? Opcode::SUB32 : Opcode::SUB, d, a, b); break;
    case Op::Mul: Emit(w32 ? Opcode::MUL32 : Opcode::MUL, d, a, b); break;
    case Op::Div: Emit(Opcode::DIV, d, a, b); break;
    case Op::Mod: Emit(Opcode::MOD, d, a, b); break;
    case Op::And: Emit(Opcode::AND, d, a, b); break;
    case Op::Or: Emit(Opcode::OR, d, a, b); break;
    case Op::Xor:
      Emit(lt->kind == TypeKind::Boolean ? Opcode::XOR : Opcode::XOR, d, a, b);
      break;
    case Op::Shl:
      Emit(Opcode::SHL, d, a, b);
      if (WrapFor(t) != kWrapNone) Emit(Opcode::WRAP, d, d, WrapFor(t));
      break;
    case Op::Shr:
      if (WrapFor(t) != kWrapNone) {
        // Shifts of 32-bit operands shift the 32-bit pattern.
        int32_t u = Temp(Pool::Plain);
        // A negative 32-bit value is sign-extended in its 64-bit register, and those upper bits
        // must not be shifted in. -8 becomes 4294967288, and shifting that right by 1 gives
        // 2147483644.
        Emit(Opcode::WRAP, u, a, kWrapU32);
        Emit(Opcode::SHR, d, u, b);
      } else {
        Emit(Opcode::SHR, d, a, b);
      }
      break;
    default: break;
  }
  return d;
}

int32_t CodeGen::GenIn(Expr& e, int32_t dst) {
  if (e.args[1]->kind == ExprKind::SetLit) return Materialise(e, dst);
  int32_t s = GenExpr(*e.args[1]);
  int32_t x = GenExpr(*e.args[0]);
  int32_t d = Dest(dst, e.type);
  Emit(Opcode::IN, d, x, s);
  return d;
}

int32_t CodeGen::GenSet(Expr& e, int32_t dst) {
  if (e.type->kind == TypeKind::DynArray) {
    const Type* et = e.type->elem;
    int32_t t = Temp(Pool::Heap);
    // A reused slot may still hold the array from an earlier pass or statement, as released
    // temporaries are not emptied. The new array has to start from nothing before SETLEN gives it
    // its length.
    Emit(Opcode::CLEAR, t);
    int32_t n = Temp(Pool::Plain);
    Emit(Opcode::LOADI, n, static_cast<int32_t>(e.args.size()));
    int32_t p = Temp(Pool::Plain);
    Emit(Opcode::ADDR, p, t);
    Emit(Opcode::SETLEN, p, n, 0, e.type->layout);
    for (size_t i = 0; i < e.args.size(); ++i) {
      int32_t v = Temp(et);
      // Each element is first brought into the range of the element type in a register of its own
      // and then stored at its position, counting from 0.
      GenExprTo(*e.args[i], v, et);
      int32_t idx = Temp(Pool::Plain);
      Emit(Opcode::LOADI, idx, static_cast<int32_t>(i));
      Emit(et->IsManaged() ? Opcode::SETEM : Opcode::SETE, t, idx, v, e.type->layout);
    }
    if (dst >= 0) {
      MoveTo(dst, t, e.type);
      return dst;
    }
    return t;
  }
  int32_t t = Temp(Pool::Heap);
  Emit(Opcode::SETNEW, t);
  for (auto& el : e.args) {
    if (el->kind == ExprKind::Binary && el->op == Op::DotDot) {
      int32_t lo = GenExpr(*el->args[0]);
      int32_t hi = GenExpr(*el->args[1]);
      pos_ = el->pos;
      Emit(Opcode::SETADDR, t, lo, hi);
    } else {
      int32_t v = GenExpr(*el);
      pos_ = el->pos;
      Emit(Opcode::SETADD, t, v);
    }
  }
  if (dst >= 0) {
    MoveTo(dst, t, e.type);
    return dst;
  }
  return t;
}

int32_t CodeGen::GenConvert(Expr& e, int32_t dst) {
  Expr& a = *e.args[0];
  const Type* from = a.type;
  const Type* to = e.type;
  if (to->kind == TypeKind::Float && from->kind != TypeKind::Float) {
    int32_t r = GenExpr(a);
    int32_t d = Dest(dst, to);
    Emit(Opcode::I2F, d, r);
    return d;
  }
  if (IsStrT(to) && from->kind == TypeKind::Char) {
    int32_t r = GenExpr(a);
    int32_t d = Dest(dst, to);
    Emit(Opcode::CHR2S, d, r);
    return d;
  }
  if (IsOrdT(to) && IsOrdT(from)) {
    WrapKind k = WrapFor(to);
    bool inside = Normalised(a) && from->lo >= to->lo && from->hi <= to->hi;
    if (k == kWrapNone || inside) {
      if (dst < 0) return GenExpr(a);
      // The source type is passed as target because the value already fits the result type, or the
      // result type needs no wrapping, so the conversion itself costs no instruction.
      GenExprTo(a, dst, from);
      return dst;
    }
    int32_t r = GenExpr(a);
    int32_t d = Dest(dst, to);
    Emit(Opcode::WRAP, d, r, k);
    return d;
  }
  if (dst < 0) return GenExpr(a);
  int32_t r = GenExpr(a);
  MoveTo(dst, r, to);
  return dst;
}

// args[0] names the routine, so parameter i takes args[i + 1]. Arguments are generated in order
// straight into a block of consecutive slots, and the call instruction receives only the first
// slot of the block.
int32_t CodeGen::GenCall(Expr& e, int32_t dst) {
  Symbol* sym = e.args[0]->sym;
  if (sym->kind == SymbolKind::Builtin) return GenBuiltin(e, dst);
  RoutineInfo* r = sym->routine;
  std::vector<Pool> pools;
  for (const auto& p : r->params) pools.push_back(p.by_ref() ? Pool::Plain : PoolOf(p.type));
  std::vector<std::pair<LValue, int32_t>> write_back;
  // The block stays claimed until the statement ends, so calls nested in
  // the arguments take other slots: each argument goes straight to its place.
  int32_t base = Block(pools);
  for (size_t i = 0; i < r->params.size(); ++i) {
    Expr& a = *e.args[i + 1];
    const RoutineParam& p = r->params[i];
    int32_t slot = base + static_cast<int32_t>(i);
    if (p.by_ref()) {
      LValue lv = GenLValue(a);
      int32_t addr = AddressOf(lv, write_back);
      if (p.mode == ParamMode::Out && p.type->IsManaged()) {
        // An out parameter starts empty, whatever the variable held.
        int32_t empty = Temp(p.type);
        Emit(Opcode::CLEAR, empty);
        Emit(Opcode::STM, addr, empty);
      }
      Emit(Opcode::MOVE, slot, addr);
    } else {
      GenExprTo(a, slot, p.type);
    }
  }
  int32_t d = r->result->kind == TypeKind::Void ? Temp(Pool::Plain) : Dest(dst, r->result);
  pos_ = e.pos;
  if (r->is_host) {
    // A host routine gets its import entry on the first call, and later calls reuse the index.
    // From then on the index counts within program_.imports and not program_.routines, which is
    // why a separate call instruction is used.
    if (r->index < 0) {
      Import imp;
      imp.name = r->name;
      // The cast to unsigned char is required because toupper is undefined for negative values,
      // which a plain char above 127 may have.
      for (auto& ch : imp.name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      imp.header = r->header;
      for (const auto& p : r->params) imp.params.push_back({p.name, p.type, p.by_ref()});
      imp.result = r->result;
      program_.imports.push_back(std::move(imp));
      r->index = static_cast<int32_t>(program_.imports.size() - 1);
    }
    Emit(Opcode::CALLN, r->index, base, d);
  } else {
    Emit(Opcode::CALL, r->index, base, d);
  }
  // Parts of objects passed by reference were worked on as copies; they are stored into their
  // containers only now, after the call has finished with their addresses.
  for (auto& [lv, v] : write_back) Store(lv, v);
  return d;
}

int32_t CodeGen::GenBuiltin(Expr& e, int32_t dst) {
  auto b = static_cast<Builtin>(e.ival);
  auto arg = [&](size_t i) -> Expr& { return *e.args[i]; };
  size_t n = e.args.size() - 1;
  switch (b) {
    case Builtin::Length:
    case Builtin::High: {
      int32_t v = GenExpr(arg(1));
      int32_t d = Dest(dst, e.type);
      bool str = IsStrT(arg(1).type);
      Emit(str ? Opcode::SLEN : Opcode::ALEN, d, v);
      // The highest index of an array is its length minus one, so an empty array gives -1. For a
      // string the length itself is the highest index, and nothing is subtracted.
      if (b == Builtin::High && !str) Emit(Opcode::ADDI, d, d, -1);
      return d;
    }
    case Builtin::SetLength: {
      std::vector<std::pair<LValue, int32_t>> wb;
      LValue lv = GenLValue(arg(1));
      int32_t len = GenExpr(arg(2));
      int32_t p = AddressOf(lv, wb);
      pos_ = e.pos;
      if (IsStrT(lv.type)) Emit(Opcode::SETLENS, p, len);
      else Emit(Opcode::SETLEN, p, len, 0, lv.type->layout);
      for (auto& [l, v] : wb) Store(l, v);
      return p;
    }
    case Builtin::Inc:
    case Builtin::Dec: {
      LValue lv = GenLValue(arg(1));
      int32_t cur = Load(lv);
      // A register variable is updated in place. Anything else is computed in a temporary and
      // stored back through the same lvalue, so its indexes are not evaluated again.
      int32_t t = lv.path.empty() && lv.base == LValue::Reg ? lv.slot : Temp(Pool::Plain);
      WrapKind k = WrapFor(lv.type);
      int sign = b == Builtin::Inc ? 1 : -1;
      pos_ = e.pos;
      // A missing step counts as 1. As in GenBinary, a constant must fit with both signs, because
      // Dec adds the negated step.
      if (n == 1 || (arg(2).is_const && FitsImm(arg(2).ival) && FitsImm(-arg(2).ival))) {
        int64_t step = n == 1 ? 1 : arg(2).ival;
        Emit(k == kWrapI32 ? Opcode::ADDI32 : Opcode::ADDI, t, cur, static_cast<int32_t>(sign * step));
        if (k != kWrapI32 && k != kWrapNone) Emit(Opcode::WRAP, t, t, k);
      } else {
        int32_t step = GenExpr(arg(2));
        Emit(b == Builtin::Inc ? Opcode::ADD : Opcode::SUB, t, cur, step);
        if (k != kWrapNone) Emit(Opcode::WRAP, t, t, k);
      }
      // The store is left out only if t is the variable's own register. Comparing slot numbers
      // alone would not do, since lv.slot of a global is not a register number and could equal t
      // by chance.
      if (t != lv.slot || !lv.path.empty() || lv.base != LValue::Reg) Store(lv, t);
      return t;
    }
    case Builtin::Include:
    case Builtin::Exclude: {
      LValue lv = GenLValue(arg(1));
      int32_t el = GenExpr(arg(2));
      Opcode op = b == Builtin::Include ? Opcode::SETADD : Opcode::SETDEL;
      pos_ = e.pos;
      if (lv.path.empty() && lv.base == LValue::Reg) {
        Emit(op, lv.slot, el);
        return lv.slot;
      }
      // A set that is not in a register is loaded, copied into a temporary, changed there and
      // stored back. The copy keeps the change away from the loaded value until the Store.
      int32_t cur = Load(lv);
      int32_t t = Temp(Pool::Heap);
      Emit(Opcode::MOVEM, t, cur);
      Emit(op, t, el);
      Store(lv, t);
      return t;
    }
    case Builtin::Delete:
    case Builtin::Insert: {
      size_t target = b == Builtin::Delete ? 1 : 2;
      LValue lv = GenLValue(arg(target));
      int32_t cur = Load(lv);
      // Both builtins use the same block shape, so a released block serves either. The first slot
      // holds the string to edit; Delete puts its two numbers into the third and fourth slots,
      // while Insert puts the new text into the second and its number into the third.
      int32_t base = Block({Pool::String, Pool::String, Pool::Plain, Pool::Plain});
      if (b == Builtin::Delete) {
        Emit(Opcode::MOVEM, base, cur);
        GenExprTo(arg(2), base + 2, checker_.t_int64_);
        GenExprTo(arg(3), base + 3, checker_.t_int64_);
      } else {
        GenExprTo(arg(1), base + 1, checker_.t_string_);
        Emit(Opcode::MOVEM, base, cur);
        GenExprTo(arg(3), base + 2, checker_.t_int64_);
      }
      int32_t t = Temp(Pool::String);
      pos_ = e.pos;
      Emit(Opcode::BUILTIN, t, base, static_cast<int32_t>(b));
      Store(lv, t);
      return t;
    }
    case Builtin::Succ:
    case Builtin::Pred: {
      int32_t v = GenExpr(arg(1));
      int32_t d = Dest(dst, e.type);
      Emit(Opcode::ADDI, d, v, b == Builtin::Succ ? 1 : -1);
      if (WrapFor(e.type) != kWrapNone) Emit(Opcode::WRAP, d, d, WrapFor(e.type));
      return d;
    }
    case Builtin::Halt: {
      Emit(Opcode::HALT);
      // Callers expect a register from every builtin, so one is supplied although nothing is ever
      // written to it.
      return Temp(Pool::Plain);
    }
    default: break;
  }
  // Generic: arguments in a block, one BUILTIN instruction.
  std::vector<Pool> pools;
  std::vector<Expr*> args;
  int32_t extra = static_cast<int32_t>(n);
  if (b == Builtin::Format) {
    args.push_back(&arg(1));
    int shift = 0;
    extra = 0;
    // The elements of the array argument are passed as separate slots behind the format string,
    // without building an array. Their kinds are packed into extra at three bits each with the
    // first lowest, so the third element's kind starts at bit 6.
    for (auto& a : arg(2).args) {
      args.push_back(a.get());
      const Type* t = a->type;
      int kind = t->kind == TypeKind::Float ? kFmtFloat
                 : IsStrT(t)                  ? kFmtString
                 : t->kind == TypeKind::Char  ? kFmtChar
                 : t->kind == TypeKind::Boolean ? kFmtBool
                                              : kFmtInt;
      extra |= kind << shift;
      shift += 3;
    }
  } else {
    for (size_t i = 1; i <= n; ++i) args.push_back(&arg(i));
    // For a floating-point Min or Max, 100 replaces the argument count in extra, so that the
    // instruction can tell the two number formats apart.
    if ((b == Builtin::Min || b == Builtin::Max) && e.type->kind == TypeKind::Float) extra = 100;
    // The count occupies the low four bits: a count of 3 and a layout of 5 give 3 + 5 * 16 = 83.
    if (b == Builtin::CopyArray) extra |= e.type->layout << 4;  // the layout rides above the count
  }
  for (Expr* a : args) pools.push_back(PoolOf(a->type));
  // Without arguments no block is claimed, and the base is just a number within or at the end of
  // the frame that stands for no argument.
  int32_t base = pools.empty() ? frame_size_ : Block(pools);
  for (size_t i = 0; i < args.size(); ++i) GenExprTo(*args[i], base + static_cast<int32_t>(i), args[i]->type);
  // A builtin without a result still names a destination, so it gets a plain temporary rather than
  // dst.
  int32_t d = e.type->kind == TypeKind::Void ? Temp(Pool::Plain) : Dest(dst, e.type);
  pos_ = e.pos;
  Emit(Opcode::BUILTIN, d, base, static_cast<int32_t>(b), extra);
  return d;
}

}  // namespace veyrune::pascal
