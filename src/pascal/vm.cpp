// The machine: the dispatch loop and the executor around it.

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <new>

#include "pascal/executor.h"

// Computed goto (a GCC and clang extension) dispatches faster than a switch;
// it needs the pedantic warning off in this file only.
#if defined(__GNUC__) && !defined(VEYRUNE_PASCAL_SWITCH_DISPATCH)
#define VEYRUNE_PASCAL_COMPUTED_GOTO 1
#pragma GCC diagnostic ignored "-Wpedantic"
#endif

namespace veyrune::pascal {

namespace {

// Signed overflow is undefined in C++, so the sum is made in unsigned arithmetic, where it wraps:
// the largest int64_t plus 1 gives the smallest.
inline int64_t AddW(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b)); }
inline int64_t SubW(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b)); }
inline int64_t MulW(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b)); }

int CompareStr(const StrObj* a, const StrObj* b) {
  std::string_view x = StrView(a), y = StrView(b);
  // Characters compare by their unsigned byte value, without regard to locale, and a prefix sorts
  // first: "ab" comes before "abc". The sign is reduced to -1, 0 or 1.
  int c = x.compare(y);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

}  // namespace

const char* OpcodeName(Opcode op) {
  static const char* const kNames[] = {
#define X(name) #name,
      VEYRUNE_PASCAL_OPCODES(X)
#undef X
  };
  auto i = static_cast<size_t>(op);
  // Values outside the opcode range give "?" instead of reading past the table.
  return i < static_cast<size_t>(Opcode::Count) ? kNames[i] : "?";
}

const char* ErrorCodeName(ErrorCode code) {
  switch (code) {
    case ErrorCode::None: return "No error";
    case ErrorCode::DivisionByZero: return "Division by zero";
    case ErrorCode::RangeError: return "Range check error";
    case ErrorCode::InvalidInteger: return "Invalid integer";
    case ErrorCode::InvalidFloat: return "Invalid floating point value";
    case ErrorCode::StackOverflow: return "Stack overflow";
    case ErrorCode::OutOfMemory: return "Out of memory";
    case ErrorCode::ScriptError: return "Exception";
    case ErrorCode::HostError: return "Host function error";
    case ErrorCode::Stopped: return "Script stopped";
    case ErrorCode::StepLimit: return "Step limit exceeded";
    case ErrorCode::FormatError: return "Invalid format";
    case ErrorCode::NotLoaded: return "No script loaded";
  }
  return "Error";
}

// Builds the text a script's handler gets as well as the base of ErrorText. The param means
// something different for each code: the rejected text, the full message or the bad format string.
std::string Executor::MessageOf(ErrorCode code, const std::string& param) {
  switch (code) {
    case ErrorCode::InvalidInteger: return "\"" + param + "\" is an invalid integer";
    case ErrorCode::InvalidFloat: return "\"" + param + "\" is an invalid float";
    case ErrorCode::ScriptError:
    case ErrorCode::HostError: return param;
    case ErrorCode::FormatError: return "Format \"" + param + "\" invalid or incompatible with argument";
    default: return ErrorCodeName(code);
  }
}

std::string Executor::ErrorText() const {
  if (error_.code == ErrorCode::None) return {};
  std::string text = MessageOf(error_.code, error_.param);
  // MessageOf leaves out the detail of a range error, so it is added here, as in "Range check
  // error (index 5, length 3)".
  if (error_.code == ErrorCode::RangeError && !error_.param.empty()) text += " (" + error_.param + ")";
  // Row 0 means that no source position is known.
  if (error_.row == 0) return "[Runtime error]: " + text;
  return "[Runtime error] (" + std::to_string(error_.row) + ":" + std::to_string(error_.col) + "): " + text;
}

// ---------------------------------------------------------------- tables

void NativeTable::Add(std::string_view name, NativeFunction fn) { functions_[UpperName(name)] = std::move(fn); }

const NativeFunction* NativeTable::Find(std::string_view upper_name) const {
  // The key must already be in upper case, as Add stored it; it is not converted here.
  auto it = functions_.find(std::string(upper_name));
  return it == functions_.end() ? nullptr : &it->second;
}

// ---------------------------------------------------------------- executor

Executor::Executor(std::shared_ptr<const NativeTable> table, ExecutorLimits limits)
    : table_(std::move(table)), limits_(limits) {
  // The count is settled before the deleter learns it, because a stack must be released with the
  // same count it was acquired with. The memory itself is taken by the first successful Load.
  if (limits_.stack_slots < 1024) limits_.stack_slots = 1024;
  stack_.get_deleter().slots = limits_.stack_slots;
}

Executor::~Executor() { ReleaseAll(); }

void Executor::RegisterFunction(std::string_view name, NativeFunction fn) {
  // Load copies the entry and context of each function into bound_, so a program that is already
  // loaded goes on calling the old function until it is loaded again.
  NativeFunction& slot = own_[UpperName(name)];
  // A loaded program may still call the one replaced: its state stays.
  if (slot) retired_.push_back(std::move(slot));
  slot = std::move(fn);
}

void Executor::ReleaseAll() {
  while (!frames_.empty()) PopFrame(true);
  handlers_.clear();
  // A paused run still counts as loaded, and its main frame was popped just above. Releasing its
  // globals a second time does no harm, since ReleaseSlot leaves nil behind.
  if (program_ && stack_ && loaded_) {
    // Globals of a program that was loaded but whose main frame is gone.
    for (auto [slot, is_string] : program_->managed_globals) ReleaseSlot(stack_[slot], is_string);
  }
}

bool Executor::Load(std::shared_ptr<const Program> program) {
  // Must come before program_ is replaced: popping frames reads the old program's routines, and
  // slots may still point to its constant strings.
  ReleaseAll();
  loaded_ = false;
  ran_ = false;
  error_ = {};
  pending_ = {};
  load_error_.clear();
  // A stop request belongs to one run; a new load starts without one.
  stop_.store(false, std::memory_order_relaxed);
  program_ = std::move(program);
  if (!program_) {
    load_error_ = "no program";
    return false;
  }
  bound_.assign(program_->imports.size(), BoundFunction{});
  for (size_t i = 0; i < program_->imports.size(); ++i) {
    const Import& import = program_->imports[i];
    const NativeFunction* function = nullptr;
    // A function registered on this executor hides one of the same name in the shared table.
    auto it = own_.find(import.name);
    if (it != own_.end()) function = &it->second;
    else if (table_) function = table_->Find(import.name);
    if (!function || !*function) {
      load_error_ = "Host function " + import.name + " is not registered";
      program_.reset();
      return false;
    }
    // The function's state lives in own_ or in the shared table, both
    // kept for as long as this executor.
    BoundFunction& bound = bound_[i];
    bound.entry = function->entry();
    bound.context = function->context();
    bound.import = &import;
    // The mask has 64 bits, so parameters from the 65th on are not marked as plain ordinals.
    for (size_t p = 0; p < import.params.size() && p < 64; ++p) {
      if (!import.params[p].by_ref && import.params[p].type->IsOrdinal()) bound.plain_ordinals |= uint64_t{1} << p;
    }
    bound.result_ordinal = import.result->IsOrdinal();
    if (bound.result_ordinal) {
      // The shift is the number of upper bits that a result of that width does not use: 64 - 8 =
      // 56 for a byte, 48 for 16 bits and 32 for 32 bits. The signed flag tells apart types of
      // equal width.
      switch (WrapFor(import.result)) {
        case kWrapU8: bound.result_shift = 56; break;
        case kWrapI8: bound.result_shift = 56, bound.result_signed = true; break;
        case kWrapU16: bound.result_shift = 48; break;
        case kWrapI16: bound.result_shift = 48, bound.result_signed = true; break;
        case kWrapU32: bound.result_shift = 32; break;
        case kWrapI32: bound.result_shift = 32, bound.result_signed = true; break;
        case kWrapBool: bound.result_boolean = true; break;
        case kWrapNone: break;
      }
    }
    bound.result_managed = import.result->IsManaged();
  }
  // Routine 0 is the main program. The globals are the first slots of its frame, so a global's
  // index is also its index in the stack.
  const Routine& main = program_->routines[0];
  if (static_cast<uint32_t>(main.frame_size) > limits_.stack_slots) {
    load_error_ = "The script's globals do not fit the stack";
    program_.reset();
    return false;
  }
  if (!stack_) stack_.reset(AcquireSlotStack(limits_.stack_slots));
  // Zeroing turns every global into 0 or nil, so that the host can set them before Start and a
  // release finds no stray pointers. Only the main frame is cleared; CALL clears what each callee
  // needs.
  std::memset(stack_.get(), 0, sizeof(Slot) * static_cast<size_t>(main.frame_size));
  stack_used_ = static_cast<uint32_t>(main.frame_size);
  loaded_ = true;
  return true;
}

std::optional<int32_t> Executor::FindGlobal(std::string_view name) const {
  if (!program_) return std::nullopt;
  // Only the argument is put in upper case, so the names in the program's list must be stored that
  // way already.
  std::string key = UpperName(name);
  for (const auto& g : program_->globals)
    if (g.name == key) return g.slot;
  return std::nullopt;
}

// The named global in that slot; the globals are listed in slot order.
static const GlobalInfo* GlobalAt(const Program& program, int32_t slot) {
  auto it = std::lower_bound(program.globals.begin(), program.globals.end(), slot,
                             [](const GlobalInfo& g, int32_t s) { return g.slot < s; });
  // The search stops at the first global whose slot is not below the wanted one. If that slot is a
  // different number, the wanted one has no named global.
  return it != program.globals.end() && it->slot == slot ? &*it : nullptr;
}

ValueRef Executor::Global(int32_t global) {
  // Globals can be reached only between a successful Load and Start; at any other time the result
  // is an empty reference, which the setters turn into false.
  if (!loaded_ || ran_ || global < 0 || global >= program_->global_count) return {};
  const GlobalInfo* g = GlobalAt(*program_, global);
  return g != nullptr ? ValueRef(g->type, &stack_[global]) : ValueRef();
}

IntegerPreset::IntegerPreset(const Program& program, std::span<const std::pair<int32_t, int64_t>> values)
    : program_(&program) {
  slots_.reserve(values.size());
  for (auto [slot, value] : values) {
    // Entries that name no ordinal global are dropped silently, so SetIntegers can later store the
    // rest without checks.
    if (slot < 0 || slot >= program.global_count) continue;
    const GlobalInfo* g = GlobalAt(program, slot);
    if (g == nullptr || !g->type->IsOrdinal()) continue;
    // Normalised as SetInteger would store it.
    Slot stored{};
    // A scratch slot lets ValueRef do the conversion once, and the preset keeps only the resulting
    // bits.
    ValueRef(g->type, &stored).SetInt(value);
    slots_.emplace_back(slot, stored.i);
  }
}

bool Executor::SetIntegers(const IntegerPreset& preset) {
  // The slots were checked against one particular program, so the preset is refused for any other,
  // even one with the same globals.
  if (!loaded_ || ran_ || preset.program_ != program_.get()) return false;
  Slot* globals = stack_.get();
  // A plain store is enough because ordinals own no reference that would have to be released.
  for (auto [slot, value] : preset.slots_) globals[slot].i = value;
  return true;
}

std::mt19937& Executor::Generator() {
  // The seed a fresh generator has by default: draws without Randomize
  // repeat from run to run.
  if (!random_) random_ = std::make_unique<std::mt19937>(5489u);
  return *random_;
}

bool Executor::SetInteger(int32_t global, int64_t value) {
  ValueRef v = Global(global);
  if (!v.valid() || !v.type()->IsOrdinal()) return false;
  v.SetInt(value);
  return true;
}

bool Executor::SetString(int32_t global, std::string_view value) {
  ValueRef v = Global(global);
  if (!v.valid() || v.kind() != TypeKind::String) return false;
  return v.SetString(value);
}

// Releases what the top frame owns. RET passes false because it has already taken the result out
// of its slot; when a frame is abandoned, an owned result would be lost and is released here too.
void Executor::PopFrame(bool unwinding) {
  // A copy, since pop_back ends the life of the element.
  const Frame f = frames_.back();
  frames_.pop_back();
  const Routine& r = program_->routines[static_cast<size_t>(f.routine)];
  Slot* base = stack_.get() + f.base;
  for (auto [slot, is_string] : r.managed) ReleaseSlot(base[slot], is_string);
  if (unwinding && r.result_managed) ReleaseSlot(base[r.result_slot], r.result_string);
}

bool Executor::Rethrow(int32_t pc) {
  if (pending_.code == ErrorCode::None) return Throw(ErrorCode::ScriptError, "Re-raise without an exception", pc);
  Error e = pending_;
  bool caught = Throw(e.code, e.param, pc);
  if (caught) {
    pending_.row = e.row;
    pending_.col = e.col;
    pending_.file = e.file;
  } else {
    error_.row = e.row;
    error_.col = e.col;
    error_.file = e.file;
  }
  return caught;
}

bool Executor::Throw(ErrorCode code, std::string param, int32_t pc) {
  // A host function that asked to suspend and then failed: the error goes
  // first, and the run does not suspend.
  suspend_after_call_ = false;
  LineEntry pos = program_->PositionOf(pc);
  error_.code = code;
  error_.param = std::move(param);
  error_.row = pos.row;
  error_.col = pos.col;
  error_.file = pos.file;
  bool catchable = code != ErrorCode::Stopped && code != ErrorCode::StepLimit;
  if (!catchable || handlers_.empty()) {
    handlers_.clear();
    while (!frames_.empty()) PopFrame(true);
    return false;
  }
  Handler h = handlers_.back();
  handlers_.pop_back();
  while (frames_.size() > h.depth) PopFrame(true);
  pending_ = error_;
  error_ = {};
  Slot* R = stack_.get() + frames_.back().base;
  if (h.msg_reg >= 0) {
    Release(R[h.msg_reg].s);
    R[h.msg_reg].s = NewString(MessageOf(pending_.code, pending_.param));
  }
  if (h.flag_reg >= 0) R[h.flag_reg].i = 1;
  pc_ = h.pc;
  return true;
}

bool Executor::Run() {
  Status status = Start();
  while (status == Status::kSuspended || status == Status::kPreempted) status = Resume();
  return status == Status::kEnded;
}

Executor::Status Executor::Start() {
  // A program runs once per Load, since its globals are released when the run ends.
  if (!loaded_ || ran_) {
    error_ = {};
    error_.code = ErrorCode::NotLoaded;
    return Status::kFailed;
  }
  ran_ = true;
  error_ = {};
  const Routine& main = program_->routines[0];
  Slot* s = stack_.get();
  // Starts after the globals, which may hold values the host has set since Load.
  std::memset(s + program_->global_count, 0,
              sizeof(Slot) * static_cast<size_t>(main.frame_size - program_->global_count));
  // The main frame has no caller, hence -1 for the return address and result register. RET ends
  // the run before it would use them.
  frames_.push_back({0, 0, -1, -1, 0});
  pc_ = main.entry;
  steps_ = 0;
  return Step();
}

Executor::Status Executor::Resume() {
  if (!paused_) {
    error_ = {};
    error_.code = ErrorCode::NotLoaded;
    return Status::kFailed;
  }
  // A yield asked for after the last step ended is not for this one.
  stop_.fetch_and(~kYieldRequest, std::memory_order_relaxed);
  return Step();
}

Executor::Status Executor::Step() {
  paused_ = false;
  suspend_after_call_ = false;
  ValueLimits value_limits(limits_.max_string, limits_.max_array);
  Status status;
  try {
    status = Execute();
  } catch (const std::bad_alloc&) {
    // An allocation the limits let through but the system refused.
    handlers_.clear();
    while (!frames_.empty()) PopFrame(true);
    error_ = {};
    error_.code = ErrorCode::OutOfMemory;
    LineEntry pos = program_->PositionOf(pc_);
    error_.row = pos.row;
    error_.col = pos.col;
    error_.file = pos.file;
    status = Status::kFailed;
  } catch (const std::exception& e) {
    // A host function that threw: the run ends, the executor stays usable.
    handlers_.clear();
    while (!frames_.empty()) PopFrame(true);
    error_ = {};
    error_.code = ErrorCode::HostError;
    error_.param = e.what();
    status = Status::kFailed;
  }
  if (status == Status::kSuspended || status == Status::kPreempted) {
    paused_ = true;
  } else {
    loaded_ = false;  // the globals went with the main frame
  }
  return status;
}

// ---------------------------------------------------------------- the loop

// The call holds nothing with a destructor, so the dispatch loop may have
// it inlined.
inline bool Executor::CallHost(int32_t import, Slot* args, Slot* result) {
  const BoundFunction& bound = bound_[static_cast<size_t>(import)];
  // The result slot may still own the value of an earlier call, which is released before the
  // function runs.
  if (bound.result_managed) ReleaseAny(*result);
  NativeCall call(*this, bound, args, result);
  bound.entry(bound.context, call);
  return !call.failed();
}

Executor::Status Executor::Execute() {
  const Program& P = *program_;
  const Instr* code = P.code.data();
  // The stack does not move during a run, so this pointer and the addresses kept in ref slots stay
  // valid across calls.
  Slot* const stack = stack_.get();
  Slot* G = stack;
  const Instr* ip = code + pc_;
  const Instr* I = nullptr;
  // R and frame_size cache the top frame. CALL, RET and RELOAD must change them together with
  // frames_, or registers would be read from the wrong frame.
  Slot* R = stack + frames_.back().base;
  int32_t frame_size = P.routines[static_cast<size_t>(frames_.back().routine)].frame_size;

#define A (I->a)
#define B (I->b)
#define C (I->c)
#define D (I->d)
#define PC_OF(p) static_cast<int32_t>((p) - code)
// Needed after Throw or Rethrow returned true, because the handler may belong to a frame further
// down.
#define RELOAD()                                                                   \
  do {                                                                             \
    ip = code + pc_;                                                               \
    R = stack + frames_.back().base;                                               \
    frame_size = P.routines[static_cast<size_t>(frames_.back().routine)].frame_size; \
  } while (0)
// Control does not come back to the line after a THROW: it either leaves Execute or dispatches the
// handler's first instruction. Instructions therefore make their checks before they change state.
#define THROW(code_, param_)                                      \
  do {                                                            \
    if (!Throw((code_), (param_), PC_OF(I))) return Status::kFailed; \
    RELOAD();                                                     \
    DISPATCH();                                                   \
  } while (0)
  // Backward jumps and calls: the only places a run can loop, so the only
  // places that look at the stop and yield requests and the step limit. A
  // yield leaves pc at the instruction, which runs again from its start on
  // Resume (nothing before the checkpoint changes state).
#define CHECKPOINT()                                                              \
  do {                                                                            \
    if (uint32_t requests = stop_.load(std::memory_order_relaxed)) {              \
      if (requests & kStopRequest) THROW(ErrorCode::Stopped, "");                 \
      stop_.fetch_and(~kYieldRequest, std::memory_order_relaxed);                 \
      pc_ = PC_OF(I);                                                             \
      return Status::kPreempted;                                                  \
    }                                                                             \
    if (step_limit_ && ++steps_ > step_limit_) THROW(ErrorCode::StepLimit, "");   \
  } while (0)

#ifdef VEYRUNE_PASCAL_COMPUTED_GOTO
  // Indexed by opcode, so the labels must stand in the order of the enum; a label missing for a
  // listed opcode does not compile.
  static const void* const kLabels[] = {
#define X(name) &&op_##name,
      VEYRUNE_PASCAL_OPCODES(X)
#undef X
  };
#define DISPATCH()                                   \
  do {                                               \
    I = ip++;                                        \
    goto* kLabels[static_cast<size_t>(I->op)];       \
  } while (0)
#define CASE(name) op_##name:
#define NEXT DISPATCH()
  DISPATCH();
#else
#define DISPATCH() goto dispatch
#define CASE(name) case Opcode::name:
#define NEXT goto dispatch
dispatch:
  I = ip++;
  switch (I->op) {
#endif

  // Copies the bits without counting, so it is for values that own no reference; MOVEM is the
  // counted form. The other pairs with an M at the end differ in the same way.
  CASE(MOVE) { R[A] = R[B]; NEXT; }
  CASE(MOVEM) {
    Slot v = R[B];
    // Retain comes before release: when A and B are the same register and hold the only reference,
    // the other order would free the value that is about to be stored.
    RetainAny(v);
    ReleaseAny(R[A]);
    R[A] = v;
    NEXT;
  }
  CASE(TAKE) {
    Slot v = R[B];
    // Ownership moves, so no count changes. The source is cleared before A is released, which also
    // keeps TAKE of a register onto itself correct.
    R[B].i = 0;
    ReleaseAny(R[A]);
    R[A] = v;
    NEXT;
  }
  CASE(CLEAR) { ReleaseAny(R[A]); NEXT; }
  CASE(LOADI) { R[A].i = B; NEXT; }
  CASE(LOADK) { R[A].i = P.ints[static_cast<size_t>(B)]; NEXT; }
  CASE(LOADF) { R[A].f = P.floats[static_cast<size_t>(B)]; NEXT; }
  CASE(LOADS) {
    ReleaseAny(R[A]);
    // No retain is needed, because constants are not counted.
    R[A].s = P.strings[static_cast<size_t>(B)];
    NEXT;
  }
  CASE(LOADG) { R[A] = G[B]; NEXT; }
  CASE(LOADGM) {
    Slot v = G[B];
    RetainAny(v);
    ReleaseAny(R[A]);
    R[A] = v;
    NEXT;
  }
  CASE(STOREG) { G[A] = R[B]; NEXT; }
  CASE(STOREGM) {
    Slot v = R[B];
    RetainAny(v);
    ReleaseAny(G[A]);
    G[A] = v;
    NEXT;
  }
  // The address points into the caller's part of the stack and remains valid while that frame
  // lives.
  CASE(ADDR) { R[A].ref = &R[B]; NEXT; }
  CASE(ADDRG) { R[A].ref = &G[B]; NEXT; }
  CASE(LD) { R[A] = *R[B].ref; NEXT; }
  CASE(LDM) {
    Slot v = *R[B].ref;
    RetainAny(v);
    ReleaseAny(R[A]);
    R[A] = v;
    NEXT;
  }
  CASE(ST) { *R[A].ref = R[B]; NEXT; }
  CASE(STM) {
    Slot v = R[B];
    // As in MOVEM, retaining first covers a target that already holds the same value.
    RetainAny(v);
    Slot* p = R[A].ref;
    ReleaseAny(*p);
    *p = v;
    NEXT;
  }
  CASE(WRAP) { R[A].i = WrapInt(R[B].i, C); NEXT; }

  CASE(ADD) { R[A].i = AddW(R[B].i, R[C].i); NEXT; }
  CASE(SUB) { R[A].i = SubW(R[B].i, R[C].i); NEXT; }
  CASE(MUL) { R[A].i = MulW(R[B].i, R[C].i); NEXT; }
  CASE(ADDI) { R[A].i = AddW(R[B].i, C); NEXT; }
  // Adds in 32 bits and extends the sign, which equals ADD followed by a wrap to kWrapI32:
  // 2147483647 + 1 gives -2147483648.
  CASE(ADD32) { R[A].i = static_cast<int32_t>(static_cast<uint32_t>(R[B].i) + static_cast<uint32_t>(R[C].i)); NEXT; }
  CASE(SUB32) { R[A].i = static_cast<int32_t>(static_cast<uint32_t>(R[B].i) - static_cast<uint32_t>(R[C].i)); NEXT; }
  CASE(MUL32) { R[A].i = static_cast<int32_t>(static_cast<uint32_t>(R[B].i) * static_cast<uint32_t>(R[C].i)); NEXT; }
  CASE(ADDI32) { R[A].i = static_cast<int32_t>(static_cast<uint32_t>(R[B].i) + static_cast<uint32_t>(C)); NEXT; }
  CASE(DIV) {
    int64_t y = R[C].i;
    if (y == 0) THROW(ErrorCode::DivisionByZero, "");
    int64_t x = R[B].i;
    // The smallest int64_t divided by -1 does not fit and traps on some processors, so it is
    // negated with wrapping instead. Other quotients are cut towards zero: -7 / 2 is -3.
    R[A].i = (y == -1) ? SubW(0, x) : x / y;
    NEXT;
  }
  CASE(MOD) {
    int64_t y = R[C].i;
    if (y == 0) THROW(ErrorCode::DivisionByZero, "");
    int64_t x = R[B].i;
    // Anything divided by -1 leaves 0, and the case avoids the same overflow. The sign follows the
    // dividend: -7 % 2 is -1.
    R[A].i = (y == -1) ? 0 : x % y;
    NEXT;
  }
  CASE(NEG) { R[A].i = SubW(0, R[B].i); NEXT; }
  // All 64 bits are flipped, then cut to the type's width: for a byte, 5 becomes -6 and then 250.
  // Booleans have NOTB, since ~1 is -2, which is still not zero.
  CASE(NOT) { R[A].i = WrapInt(~R[B].i, C); NEXT; }
  CASE(AND) { R[A].i = R[B].i & R[C].i; NEXT; }
  CASE(OR) { R[A].i = R[B].i | R[C].i; NEXT; }
  CASE(XOR) { R[A].i = R[B].i ^ R[C].i; NEXT; }
  // The mask keeps the count in 0..63, as a larger shift is undefined in C++; a count of 65 shifts
  // by 1.
  CASE(SHL) { R[A].i = static_cast<int64_t>(static_cast<uint64_t>(R[B].i) << (R[C].i & 63)); NEXT; }
  // A logical shift that fills with zeros, so a negative value turns positive: -1 shifted by 60
  // gives 15.
  CASE(SHR) { R[A].i = static_cast<int64_t>(static_cast<uint64_t>(R[B].i) >> (R[C].i & 63)); NEXT; }
  CASE(NOTB) { R[A].i = R[B].i == 0; NEXT; }
  CASE(EQ) { R[A].i = R[B].i == R[C].i; NEXT; }
  CASE(NE) { R[A].i = R[B].i != R[C].i; NEXT; }
  CASE(LT) { R[A].i = R[B].i < R[C].i; NEXT; }
  CASE(LE) { R[A].i = R[B].i <= R[C].i; NEXT; }
  CASE(GT) { R[A].i = R[B].i > R[C].i; NEXT; }
  CASE(GE) { R[A].i = R[B].i >= R[C].i; NEXT; }

  CASE(FADD) { R[A].f = R[B].f + R[C].f; NEXT; }
  CASE(FSUB) { R[A].f = R[B].f - R[C].f; NEXT; }
  CASE(FMUL) { R[A].f = R[B].f * R[C].f; NEXT; }
  CASE(FDIV) {
    // Negative zero equals 0 as well, so it raises the error too.
    if (R[C].f == 0) THROW(ErrorCode::DivisionByZero, "");
    R[A].f = R[B].f / R[C].f;
    NEXT;
  }
  CASE(FNEG) { R[A].f = -R[B].f; NEXT; }
  CASE(I2F) { R[A].f = static_cast<double>(R[B].i); NEXT; }
  // Follows the IEEE rules: a NaN is unequal even to itself, so FEQ gives 0 and FNE gives 1.
  CASE(FEQ) { R[A].i = R[B].f == R[C].f; NEXT; }
  CASE(FNE) { R[A].i = R[B].f != R[C].f; NEXT; }
  CASE(FLT) { R[A].i = R[B].f < R[C].f; NEXT; }
  CASE(FLE) { R[A].i = R[B].f <= R[C].f; NEXT; }
  CASE(FGT) { R[A].i = R[B].f > R[C].f; NEXT; }
  CASE(FGE) { R[A].i = R[B].f >= R[C].f; NEXT; }

  CASE(SEQ) { R[A].i = StrView(R[B].s) == StrView(R[C].s); NEXT; }
  CASE(SNE) { R[A].i = StrView(R[B].s) != StrView(R[C].s); NEXT; }
  CASE(SLT) { R[A].i = CompareStr(R[B].s, R[C].s) < 0; NEXT; }
  CASE(SLE) { R[A].i = CompareStr(R[B].s, R[C].s) <= 0; NEXT; }
  CASE(SGT) { R[A].i = CompareStr(R[B].s, R[C].s) > 0; NEXT; }
  CASE(SGE) { R[A].i = CompareStr(R[B].s, R[C].s) >= 0; NEXT; }
  CASE(CONCAT) {
    std::string_view x = StrView(R[B].s), y = StrView(R[C].s);
    if (x.size() + y.size() > MaxStringLength()) THROW(ErrorCode::OutOfMemory, "");
    StrObj* s = nullptr;
    if (x.size() + y.size() > 0) {
      // The new string is finished before R[A] is released, since A may be the same register as B
      // or C, and x and y point into those strings.
      s = NewStringUninit(static_cast<uint32_t>(x.size() + y.size()));
      if (!x.empty()) std::memcpy(s->data, x.data(), x.size());
      if (!y.empty()) std::memcpy(s->data + x.size(), y.data(), y.size());
    }
    ReleaseAny(R[A]);
    R[A].s = s;
    NEXT;
  }
  CASE(APPEND) {
    if (!AppendString(R[A], StrView(R[B].s))) THROW(ErrorCode::OutOfMemory, "");
    NEXT;
  }
  CASE(APPENDC) {
    char c = static_cast<char>(R[B].i);
    if (!AppendString(R[A], std::string_view(&c, 1))) THROW(ErrorCode::OutOfMemory, "");
    NEXT;
  }
  CASE(CHR2S) {
    char c = static_cast<char>(R[B].i);
    StrObj* s = NewString(std::string_view(&c, 1));
    ReleaseAny(R[A]);
    R[A].s = s;
    NEXT;
  }
  CASE(SLEN) { R[A].i = StrLen(R[B].s); NEXT; }
  CASE(SGET) {
    int64_t i = R[C].i;
    const StrObj* s = R[B].s;
    // Indexes start at 1. A nil string has length 0, so the test rejects every index and s is not
    // followed when it is null.
    if (i < 1 || i > StrLen(s)) THROW(ErrorCode::RangeError, "string index " + std::to_string(i) + ", length " + std::to_string(StrLen(s)));
    // Through unsigned char a character reads as 0..255, not as a negative number.
    R[A].i = static_cast<unsigned char>(s->data[i - 1]);
    NEXT;
  }
  CASE(SSET) {
    int64_t i = R[B].i;
    if (i < 1 || i > StrLen(R[A].s)) THROW(ErrorCode::RangeError, "string index " + std::to_string(i) + ", length " + std::to_string(StrLen(R[A].s)));
    // The range check above guarantees a string that is not empty, so UniqueString returns a
    // buffer here. Writing without it would change every variable that shares the text, or a
    // constant.
    UniqueString(R[A])->data[i - 1] = static_cast<char>(R[C].i);
    NEXT;
  }
  CASE(SSETP) {
    Slot* p = R[A].ref;
    int64_t i = R[B].i;
    if (i < 1 || i > StrLen(p->s)) THROW(ErrorCode::RangeError, "string index " + std::to_string(i) + ", length " + std::to_string(StrLen(p->s)));
    UniqueString(*p)->data[i - 1] = static_cast<char>(R[C].i);
    NEXT;
  }

  CASE(ALEN) { R[A].i = R[B].a ? R[B].a->h.len : 0; NEXT; }
  CASE(GETE)
  CASE(GETEM) {
    // Both forms share the code and differ only in the counting. For a static array the length
    // comes from the layout, so a nil one still has its full length and every element reads as
    // zero.
    const ArrObj* arr = R[B].a;
    const Layout* l = P.layouts[static_cast<size_t>(D)].get();
    int64_t i = R[C].i;
    uint32_t len = ArrLen(arr, l);
    if (i < 0 || i >= len) THROW(ErrorCode::RangeError, "index " + std::to_string(i) + ", length " + std::to_string(len));
    Slot v;
    v.i = arr ? arr->data[i].i : 0;
    if (I->op == Opcode::GETEM) {
      // Done before R[A] is released, because A may be the register that holds the array, and
      // freeing that could free the element.
      RetainAny(v);
      ReleaseAny(R[A]);
    }
    R[A] = v;
    NEXT;
  }
  CASE(SETE)
  CASE(SETEM) {
    const Layout* l = P.layouts[static_cast<size_t>(D)].get();
    int64_t i = R[B].i;
    uint32_t len = ArrLen(R[A].a, l);
    if (i < 0 || i >= len) THROW(ErrorCode::RangeError, "index " + std::to_string(i) + ", length " + std::to_string(len));
    // A static array gets its private copy here, a dynamic one is changed in place for all who
    // share it. A nil dynamic array has length 0 and was rejected above.
    ArrObj* arr = UniqueArray(R[A], l);
    Slot v = R[C];
    if (I->op == Opcode::SETEM) {
      RetainAny(v);
      ReleaseAny(arr->data[i]);
    }
    arr->data[i] = v;
    NEXT;
  }
  CASE(GETF)
  CASE(GETFM) {
    const ArrObj* rec = R[B].a;
    Slot v;
    // The field number is part of the instruction, so there is no range check. A nil record reads
    // as all zeros.
    v.i = rec ? rec->data[C].i : 0;
    if (I->op == Opcode::GETFM) {
      RetainAny(v);
      ReleaseAny(R[A]);
    }
    R[A] = v;
    NEXT;
  }
  CASE(SETF)
  CASE(SETFM) {
    // Copies a shared record, or creates a nil one, before the write, so that other holders keep
    // their old value.
    ArrObj* rec = UniqueArray(R[A], P.layouts[static_cast<size_t>(D)].get());
    Slot v = R[C];
    if (I->op == Opcode::SETFM) {
      RetainAny(v);
      ReleaseAny(rec->data[B]);
    }
    rec->data[B] = v;
    NEXT;
  }
  CASE(UNIQE) {
    const Layout* l = P.layouts[static_cast<size_t>(D)].get();
    Slot* p = R[B].ref;
    int64_t i = R[C].i;
    uint32_t len = ArrLen(p->a, l);
    if (i < 0 || i >= len) THROW(ErrorCode::RangeError, "index " + std::to_string(i) + ", length " + std::to_string(len));
    // Gives the address of an element so that nested values can be changed in place: a chain of
    // UNIQE and UNIQF makes each level private on the way down. The address is good only until the
    // array is resized or freed.
    R[A].ref = &UniqueArray(*p, l)->data[i];
    NEXT;
  }
  CASE(UNIQF) {
    Slot* p = R[B].ref;
    R[A].ref = &UniqueArray(*p, P.layouts[static_cast<size_t>(D)].get())->data[C];
    NEXT;
  }
  CASE(SETLEN) {
    int64_t n = R[B].i;
    // A negative length counts as 0. Without this the cast to uint64_t would make it huge and
    // report out of memory.
    if (n < 0) n = 0;
    if (!ResizeArray(*R[A].ref, P.layouts[static_cast<size_t>(D)].get(), static_cast<uint64_t>(n)))
      THROW(ErrorCode::OutOfMemory, "");
    NEXT;
  }
  CASE(SETLENS) {
    int64_t n = R[B].i;
    if (n < 0) n = 0;
    if (!ResizeString(*R[A].ref, static_cast<uint64_t>(n))) THROW(ErrorCode::OutOfMemory, "");
    NEXT;
  }
  CASE(SETNEW) {
    ReleaseAny(R[A]);
    // Layout 0 is the one for sets: 4 slots of 64 bits, one bit for each value 0..255.
    R[A].a = NewArray(P.layouts[0].get(), 4);
    NEXT;
  }
  CASE(SETADD)
  CASE(SETDEL) {
    int64_t v = R[B].i;
    // A value outside 0..255 cannot be a member, so adding or removing it does nothing and no copy
    // is made.
    if (v >= 0 && v <= 255) {
      ArrObj* s = UniqueArray(R[A], P.layouts[0].get());
      // The upper bits of the value pick the word and the lower six the bit: 70 is bit 6 of word
      // 1.
      uint64_t bit = 1ULL << (v & 63);
      auto& w = s->data[v >> 6].i;
      if (I->op == Opcode::SETADD) w = static_cast<int64_t>(static_cast<uint64_t>(w) | bit);
      else w = static_cast<int64_t>(static_cast<uint64_t>(w) & ~bit);
    }
    NEXT;
  }
  CASE(SETADDR) {
    // The range is cut to what a set can hold: -3..2 adds 0, 1 and 2. A range with lo above hi
    // adds nothing and leaves the set shared.
    int64_t lo = R[B].i < 0 ? 0 : R[B].i, hi = R[C].i > 255 ? 255 : R[C].i;
    if (lo <= hi) {
      ArrObj* s = UniqueArray(R[A], P.layouts[0].get());
      for (int64_t v = lo; v <= hi; ++v)
        s->data[v >> 6].i = static_cast<int64_t>(static_cast<uint64_t>(s->data[v >> 6].i) | (1ULL << (v & 63)));
    }
    NEXT;
  }
  CASE(IN) {
    int64_t v = R[B].i;
    const ArrObj* s = R[C].a;
    // A nil set is the empty set, and values out of range are members of none.
    R[A].i = (s && v >= 0 && v <= 255) ? (static_cast<uint64_t>(s->data[v >> 6].i) >> (v & 63)) & 1 : 0;
    NEXT;
  }
  CASE(SETOP) {
    const ArrObj* x = R[B].a;
    const ArrObj* y = R[C].a;
    // Built apart from both operands, since R[A] may be one of them and is released only after
    // they have been read.
    ArrObj* r = NewArray(P.layouts[0].get(), 4);
    for (int w = 0; w < 4; ++w) {
      uint64_t a = x ? static_cast<uint64_t>(x->data[w].i) : 0, b = y ? static_cast<uint64_t>(y->data[w].i) : 0;
      // D chooses the operation: 0 is union, 1 difference and any other value intersection.
      r->data[w].i = static_cast<int64_t>(D == 0 ? (a | b) : D == 1 ? (a & ~b) : (a & b));
    }
    ReleaseAny(R[A]);
    R[A].a = r;
    NEXT;
  }
  CASE(SETCMP) {
    const ArrObj* x = R[B].a;
    const ArrObj* y = R[C].a;
    bool eq = true, sub = true, sup = true;
    for (int w = 0; w < 4; ++w) {
      uint64_t a = x ? static_cast<uint64_t>(x->data[w].i) : 0, b = y ? static_cast<uint64_t>(y->data[w].i) : 0;
      if (a != b) eq = false;
      // A bit in a that b lacks means x is no subset of y. For x = [1] and y = [1, 2] the words
      // are 2 and 6: 2 & ~6 is 0, so sub holds, while 6 & ~2 is 4 and sup fails.
      if (a & ~b) sub = false;
      if (b & ~a) sup = false;
    }
    R[A].i = D == 0 ? eq : D == 1 ? !eq : D == 2 ? sub : sup;
    NEXT;
  }

  CASE(JMP) { ip = code + A; NEXT; }
  CASE(LOOP) {
    // This is what sets LOOP apart from JMP, which passes no checkpoint and so must not be used to
    // jump backwards.
    CHECKPOINT();
    ip = code + A;
    NEXT;
  }
  CASE(JT) {
    if (R[A].i) ip = code + B;
    NEXT;
  }
  CASE(JF) {
    if (!R[A].i) ip = code + B;
    NEXT;
  }
  CASE(JEQ) { if (R[A].i == R[B].i) ip = code + C; NEXT; }
  CASE(JNE) { if (R[A].i != R[B].i) ip = code + C; NEXT; }
  CASE(JLT) { if (R[A].i < R[B].i) ip = code + C; NEXT; }
  CASE(JLE) { if (R[A].i <= R[B].i) ip = code + C; NEXT; }
  CASE(JGT) { if (R[A].i > R[B].i) ip = code + C; NEXT; }
  CASE(JGE) { if (R[A].i >= R[B].i) ip = code + C; NEXT; }
  CASE(JEQI) { if (R[A].i == B) ip = code + C; NEXT; }
  CASE(JNEI) { if (R[A].i != B) ip = code + C; NEXT; }
  CASE(JLTI) { if (R[A].i < B) ip = code + C; NEXT; }
  CASE(JLEI) { if (R[A].i <= B) ip = code + C; NEXT; }
  CASE(JGTI) { if (R[A].i > B) ip = code + C; NEXT; }
  CASE(JGEI) { if (R[A].i >= B) ip = code + C; NEXT; }
  CASE(FORINC) {
    // Compares before it steps, so the variable does not pass the limit and cannot overflow even
    // at the largest value. With a limit of 3, the pass with 3 falls through and leaves 3.
    if (R[A].i < R[B].i) {
      // Stands before the increment, because a yield runs the instruction again and would
      // otherwise count twice.
      CHECKPOINT();
      ++R[A].i;
      ip = code + C;
    }
    NEXT;
  }
  CASE(FORDEC) {
    if (R[A].i > R[B].i) {
      CHECKPOINT();
      --R[A].i;
      ip = code + C;
    }
    NEXT;
  }
  CASE(CALL) {
    CHECKPOINT();
    const Routine& r = P.routines[static_cast<size_t>(A)];
    // The callee's frame begins right behind the caller's: base 100 and size 12 put it at 112.
    int32_t base = static_cast<int32_t>(R - stack) + frame_size;
    // Both the number of frames and the stack room are limited. The sum is made in 64 bits so that
    // it cannot wrap around and pass the test.
    if (frames_.size() >= limits_.max_depth ||
        static_cast<uint64_t>(base) + static_cast<uint64_t>(r.frame_size) > limits_.stack_slots)
      THROW(ErrorCode::StackOverflow, "");
    Slot* callee = stack + base;
    Slot* args = R + B;
    // Arguments become the first slots of the callee.
    std::memcpy(callee, args, sizeof(Slot) * static_cast<size_t>(r.param_count));
    // The callee now owns these references, so the caller's copies are cleared without a release;
    // otherwise both frames would release them.
    for (int32_t p : r.managed_params) args[p].i = 0;
    // The slots may still hold bits of an earlier call. Those the routine lists must be cleared,
    // or the first store to a managed one would release a stale pointer.
    for (int32_t z : r.zeroed) callee[z].i = 0;
    frames_.push_back({A, base, PC_OF(ip), C, frame_size});
    R = callee;
    frame_size = r.frame_size;
    ip = code + r.entry;
    NEXT;
  }
  CASE(CALLN) {
    CHECKPOINT();
    // Saved before the host runs, so that an allocation failure inside it is reported at this
    // call.
    pc_ = PC_OF(I);
    if (!CallHost(A, R + B, R + C)) THROW(ErrorCode::HostError, message_);
    if (suspend_after_call_) {
      suspend_after_call_ = false;
      // Points past the call, unlike a yield: the function has done its work and must not run
      // again on Resume.
      pc_ = PC_OF(ip);
      return Status::kSuspended;
    }
    NEXT;
  }
  CASE(RET) {
    const Frame f = frames_.back();
    const Routine& r = P.routines[static_cast<size_t>(f.routine)];
    Slot result{};
    // The result is lifted out and its slot cleared before the frame goes, so that PopFrame cannot
    // release it. The reference then passes to the caller without a change of count.
    if (r.result_slot >= 0) {
      result = R[r.result_slot];
      R[r.result_slot].i = 0;
    }
    if (r.managed.empty()) {
      frames_.pop_back();  // nothing to release: the common case of small routines
    } else {
      PopFrame(false);
    }
    if (frames_.empty()) {
      // The main routine has returned.
      return Status::kEnded;
    }
    R = stack + frames_.back().base;
    frame_size = f.caller_size;
    ip = code + f.ret_pc;
    if (r.result_slot >= 0) {
      // The caller's register may still own an older value.
      if (r.result_managed) ReleaseAny(R[f.result_reg]);
      R[f.result_reg] = result;
    }
    NEXT;
  }
  CASE(BUILTIN) {
    // R[A] receives the result, and message_ carries the detail for the error text when the
    // returned code is not None.
    ErrorCode e = RunBuiltin(static_cast<Builtin>(C), R + B, R[A], D, message_);
    if (e != ErrorCode::None) THROW(e, message_);
    NEXT;
  }
  CASE(TRY) {
    // Remembers how many frames exist now, so that Throw can unwind calls made inside the block
    // down to this one.
    handlers_.push_back({frames_.size(), A, B, C});
    NEXT;
  }
  CASE(ENDTRY) {
    // The block was left without an error. When one was caught, Throw has already removed the
    // handler.
    if (!handlers_.empty()) handlers_.pop_back();
    NEXT;
  }
  CASE(ENDFIN) {
    // Set when the block was entered because of an error, which now continues outwards; otherwise
    // execution simply goes on.
    if (R[A].i) {
      if (!Rethrow(PC_OF(I))) return Status::kFailed;
      RELOAD();
    }
    NEXT;
  }
  // The text is copied first, as unwinding may free the string in R[A].
  CASE(RAISE) { THROW(ErrorCode::ScriptError, std::string(StrView(R[A].s))); }
  CASE(RERAISE) {
    if (!Rethrow(PC_OF(I))) return Status::kFailed;
    RELOAD();
    NEXT;
  }
  CASE(HALT) {
    // Ends the run as a success from any depth. The handlers are dropped, so no cleanup block of
    // the script runs, yet every frame still releases its values.
    handlers_.clear();
    while (!frames_.empty()) PopFrame(true);
    return Status::kEnded;
  }

#ifndef VEYRUNE_PASCAL_COMPUTED_GOTO
    case Opcode::Count: break;
  }
  return Status::kFailed;
#endif
#undef A
#undef B
#undef C
#undef D
}

// ---------------------------------------------------------------- program

Program::~Program() {
  // Release passes constants by because of their negative count, so this is where they are freed.
  // Slots that point to them must have been released by then.
  for (StrObj* s : strings) FreeConstString(s);
}

LineEntry Program::PositionOf(int32_t pc) const {
  LineEntry best{0, 0, 0, 0};
  size_t lo = 0, hi = lines.size();
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (lines[mid].pc <= pc) {
      best = lines[mid];
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return best;
}

std::string Program::Disassemble() const {
  std::string out;
  for (size_t r = 0; r < routines.size(); ++r) {
    out += "; routine " + std::to_string(r) + " " + routines[r].name + " entry " + std::to_string(routines[r].entry) +
           " frame " + std::to_string(routines[r].frame_size) + "\n";
  }
  // Lists the code of all routines in one run with absolute addresses, so the entry numbers
  // printed above show where each routine starts.
  for (size_t pc = 0; pc < code.size(); ++pc) {
    const Instr& i = code[pc];
    LineEntry pos = PositionOf(static_cast<int32_t>(pc));
    out += std::to_string(pc) + "\t" + OpcodeName(i.op) + "\t" + std::to_string(i.a) + " " + std::to_string(i.b) + " " +
           std::to_string(i.c) + " " + std::to_string(i.d) + "\t; " + std::to_string(pos.row) + ":" +
           std::to_string(pos.col) + "\n";
  }
  return out;
}

}  // namespace veyrune::pascal
