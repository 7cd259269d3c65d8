#pragma once
// Running a compiled script. An executor holds one run's globals and stack
// and a shared pointer to the immutable program; many executors on many
// threads may run the same program at once. Script calls push frames on the
// executor's own stack (never the C++ stack), so deep recursion is a
// run-time error, not a crash.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pascal/program.h"
#include "pascal/builtins.h"
#include "pascal/slot_stack.h"

namespace veyrune::pascal {

class Executor;
class NativeCall;

enum class ErrorCode : uint8_t {
  None,
  DivisionByZero,
  RangeError,       // index or string position out of range
  InvalidInteger,   // StrToInt of a text that is no integer
  InvalidFloat,     // StrToFloat of a text that is no number
  StackOverflow,    // recursion deeper than the executor allows
  OutOfMemory,      // a string or array larger than the engine allows
  ScriptError,      // raised by the script (raise Exception.Create)
  HostError,        // raised by a host function (NativeCall::Fail)
  Stopped,          // Stop() was called; not catchable by the script
  StepLimit,        // the step limit ran out; not catchable
  FormatError,      // Format with a bad pattern or argument
  NotLoaded,        // Run without a successful Load
};

// The name of an error code: "Division by zero".
const char* ErrorCodeName(ErrorCode code);

// A typed view of one value of a running script: an argument, a result, a
// global, or a part of one of them. Reading never copies; the Mutable*
// accessors and the setters make a shared string, array or record private
// to this value first (copy-on-write), so a host function can never change
// another variable that happened to share the buffer.
class ValueRef {
 public:
  ValueRef() = default;
  ValueRef(const Type* type, Slot* slot, bool read_only = false)
      : type_(type), slot_(slot), read_only_(read_only) {}

  bool valid() const { return slot_ != nullptr; }
  const Type* type() const { return type_; }
  TypeKind kind() const { return type_ ? type_->kind : TypeKind::Void; }

  // Ordinals: Integer, Cardinal, Char, Boolean, enumerations. Inline: it is
  // how nearly every host function reads its arguments.
  int64_t AsInt() const {
    if (!slot_ || !type_) return 0;
    if (type_->kind == TypeKind::Float) return static_cast<int64_t>(slot_->f);
    if (type_->IsManaged()) return 0;
    return slot_->i;
  }
  double AsFloat() const;          // floats, and integers converted
  bool AsBool() const { return AsInt() != 0; }
  std::string_view AsString() const;  // String (and Char as one character is not covered)

  // Stores, normalised to the width of the type (a Byte keeps the low 8 bits).
  void SetInt(int64_t v);
  void SetFloat(double v);
  void SetBool(bool v) { SetInt(v ? 1 : 0); }
  // False when the text is longer than the engine allows.
  bool SetString(std::string_view v);

  // Records.
  size_t FieldCount() const;
  ValueRef Field(size_t i) const;          // read-only view
  ValueRef MutableField(size_t i);
  std::optional<size_t> FieldIndex(std::string_view name) const;  // case-insensitive

  // Arrays (dynamic or static): elements numbered from 0.
  size_t Length() const;
  ValueRef Element(size_t i) const;        // read-only view; i < Length()
  ValueRef MutableElement(size_t i);
  // Dynamic arrays only; false past the engine's limit.
  bool SetLength(size_t n);

 private:
  const Type* type_ = nullptr;
  Slot* slot_ = nullptr;
  bool read_only_ = false;  // a view into a shared object: setters do nothing
};

// A host function as the executor holds it once bound: what it calls and
// how it reads the call's result type, resolved at load so that a call
// looks nothing up.
struct BoundFunction {
  void (*entry)(const void* context, NativeCall& call) = nullptr;
  const void* context = nullptr;
  const Import* import = nullptr;
  // Bit i: argument i is an ordinal passed by value, read straight from its
  // slot (values in slots are already normalised to their type).
  uint64_t plain_ordinals = 0;
  // An ordinal result is normalised by shifting its value up and back
  // down by result_shift (64 minus its width), signed or not.
  bool result_ordinal = false;
  bool result_boolean = false;
  bool result_signed = false;
  uint8_t result_shift = 0;
  bool result_managed = false;       // released to nil before the call
};

// The arguments and result of one host function call. Built on the C++
// stack for each call, it holds four pointers and a flag and owns nothing.
class NativeCall {
 public:
  NativeCall(Executor& ex, const BoundFunction& bound, Slot* args, Slot* result)
      : ex_(ex), bound_(bound), args_(args), result_(result) {}

  size_t count() const { return bound_.import->params.size(); }
  // The argument i; a var argument is the script's own variable.
  ValueRef Arg(size_t i) const {
    if (i >= count()) return {};
    const ParamInfo& p = bound_.import->params[i];
    return ValueRef(p.type, p.by_ref ? args_[i].ref : &args_[i]);
  }
  int64_t Int(size_t i) const {
    if (i < 64 && (bound_.plain_ordinals >> i & 1) != 0) return args_[i].i;
    return Arg(i).AsInt();
  }
  double Float(size_t i) const { return Arg(i).AsFloat(); }
  bool Bool(size_t i) const { return Arg(i).AsBool(); }
  std::string_view Str(size_t i) const { return Arg(i).AsString(); }

  ValueRef Result() const { return ValueRef(bound_.import->result, result_); }
  void ReturnInt(int64_t v) const {
    if (!bound_.result_ordinal) return Result().SetInt(v);
    const auto shifted = static_cast<uint64_t>(v) << bound_.result_shift;
    if (bound_.result_boolean) result_->i = v != 0;
    else if (bound_.result_signed) result_->i = static_cast<int64_t>(shifted) >> bound_.result_shift;
    else result_->i = static_cast<int64_t>(shifted >> bound_.result_shift);
  }
  void ReturnFloat(double v) const { Result().SetFloat(v); }
  void ReturnBool(bool v) const { ReturnInt(v ? 1 : 0); }
  void ReturnString(std::string_view v) const { Result().SetString(v); }

  // Ends the script's call with a run-time error (HostError) once the
  // function returns; a try/except in the script can catch it.
  void Fail(std::string message);
  bool failed() const { return failed_; }
  // The message given to Fail.
  const std::string& message() const;
  const Import& import() const { return *bound_.import; }
  Executor& executor() const { return ex_; }

 private:
  Executor& ex_;
  const BoundFunction& bound_;
  Slot* args_;
  Slot* result_;
  bool failed_ = false;
};

// A host function: one plain function and the state it was bound with.
// The executor calls the function directly with that state, so a call
// costs one indirect call and no allocation; the state (a copy of the
// callable, built once at binding) is shared by every copy of this object.
class NativeFunction {
 public:
  using Entry = void (*)(const void* context, NativeCall& call);

  NativeFunction() = default;
  // Any callable taking a NativeCall&: a lambda, with or without captures.
  template <class F>
    requires(!std::is_same_v<std::decay_t<F>, NativeFunction> && std::is_invocable_v<std::decay_t<F>&, NativeCall&>)
  NativeFunction(F&& function)  // NOLINT: converts as std::function did
      : NativeFunction(&Invoke<std::decay_t<F>>, std::make_shared<std::decay_t<F>>(std::forward<F>(function))) {}
  // `entry` called with `state`, which this object keeps alive.
  NativeFunction(Entry entry, std::shared_ptr<void> state)
      : entry_(entry), context_(state.get()), state_(std::move(state)) {}

  void operator()(NativeCall& call) const { entry_(context_, call); }
  explicit operator bool() const { return entry_ != nullptr; }
  Entry entry() const { return entry_; }
  const void* context() const { return context_; }

  // The entry of a callable of type F kept as the state.
  template <class F>
  static void Invoke(const void* context, NativeCall& call) {
    (*static_cast<F*>(const_cast<void*>(context)))(call);
  }

 private:
  Entry entry_ = nullptr;
  const void* context_ = nullptr;
  std::shared_ptr<void> state_;
};

// Host functions by upper-case name. Built once by the host, shared by every
// executor (read-only after building, so safe across threads).
class NativeTable {
 public:
  void Add(std::string_view name, NativeFunction fn);  // the name is upper-cased
  const NativeFunction* Find(std::string_view upper_name) const;
  size_t size() const { return functions_.size(); }

 private:
  std::unordered_map<std::string, NativeFunction> functions_;
};

// Values for ordinal globals of one program, checked against the program
// and normalised to their types once, so that an executor that loads the
// program sets them all without a lookup (the constants every run of a
// script begins with). Refers to the program, which must outlive it.
class IntegerPreset {
 public:
  IntegerPreset() = default;
  // Entries naming no ordinal global of `program` are left out.
  IntegerPreset(const Program& program, std::span<const std::pair<int32_t, int64_t>> values);

  size_t size() const { return slots_.size(); }

 private:
  friend class Executor;
  const Program* program_ = nullptr;
  std::vector<std::pair<int32_t, int64_t>> slots_;  // slot, value as stored
};

struct ExecutorLimits {
  uint32_t stack_slots = 1u << 19;  // 4 MiB of 8-byte slots, reserved, touched as used
  uint32_t max_depth = 20000;       // nested script calls
  uint64_t max_string = kMaxStringLength;  // characters in one string
  uint64_t max_array = kMaxArrayLength;    // elements in one dynamic array
};

class Executor {
 public:
  explicit Executor(std::shared_ptr<const NativeTable> table = nullptr, ExecutorLimits limits = {});
  ~Executor();
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  // A function for this executor only, found before the shared table.
  void RegisterFunction(std::string_view name, NativeFunction fn);

  // Loads a program: binds every host function it calls and clears the
  // globals. False when a called function is not bound (load_error names it).
  bool Load(std::shared_ptr<const Program> program);
  const std::string& load_error() const { return load_error_; }
  const Program* program() const { return program_.get(); }

  // Globals of the loaded program, by case-insensitive name.
  std::optional<int32_t> FindGlobal(std::string_view name) const;
  bool SetInteger(int32_t global, int64_t value);
  bool SetString(int32_t global, std::string_view value);
  ValueRef Global(int32_t global);
  // Sets the integers of a preset made for the loaded program, with one
  // store each; false (nothing set) for a preset of another program or
  // once the run has begun.
  bool SetIntegers(const IntegerPreset& preset);

  // Runs the main block once; true when it ended without an error. A run
  // that suspends or is preempted is resumed at once, so a host that never
  // schedules runs need not know of either.
  bool Run();

  // The same run in steps, for hosts that schedule runs on worker threads.
  // Start begins the main block, Resume goes on from where the last step
  // left off; either returns when the run ends or when it stops part-way
  // with its frames, handlers and pc kept (Suspended, Preempted). Between
  // steps the executor may move to another thread.
  enum class Status : uint8_t {
    kEnded,      // the main block ended without an error
    kFailed,     // it ended with error_code()
    kSuspended,  // a host function asked for it; Resume goes on after that call
    kPreempted,  // RequestYield; Resume goes on where it stopped
  };
  Status Start();
  Status Resume();
  // Whether a step left the run part-way (Resume is then the next step).
  bool paused() const { return paused_; }
  // For a host function: the run suspends as soon as the function returns
  // (its result and var arguments are already stored). Ignored when the
  // function fails.
  void SuspendAfterCall() { suspend_after_call_ = true; }
  // Asks the run to give its thread back at its next backward jump or call
  // (Status::kPreempted). Safe from any thread; a request made while no step
  // runs is dropped by the next Resume.
  void RequestYield() { stop_.fetch_or(kYieldRequest, std::memory_order_relaxed); }

  ErrorCode error_code() const { return error_.code; }
  const std::string& error_param() const { return error_.param; }
  uint32_t error_row() const { return error_.row; }
  uint32_t error_col() const { return error_.col; }
  // The host's number of the file the row and column count in (see
  // SourcePiece): the file of the code that raised the error.
  uint16_t error_file() const { return error_.file; }
  // "[Runtime error] (12:5): Division by zero", or "" when there was none.
  std::string ErrorText() const;

  // Asks a run to end: it ends at its next backward jump, script call or
  // host call with the Stopped error, which no script handler catches. Safe
  // from any thread; a host function that is running finishes first.
  void Stop() { stop_.fetch_or(kStopRequest, std::memory_order_relaxed); }
  // Ends the run with StepLimit after this many backward jumps and calls
  // (for fuzzing and for hosts that bound a run; 0 = no limit).
  void SetStepLimit(uint64_t steps) { step_limit_ = steps; }

  // For host functions: anything the host wants to reach from a NativeCall.
  void set_user_data(void* p) { user_data_ = p; }
  void* user_data() const { return user_data_; }

  // The text of an error as a script's except handler sees it (E.Message).
  static std::string MessageOf(ErrorCode code, const std::string& param);

 private:
  struct Frame {
    int32_t routine;
    int32_t base;
    int32_t ret_pc;      // in the caller
    int32_t result_reg;  // in the caller's frame
    int32_t caller_size; // the caller's frame size, restored on return
  };
  struct Handler {
    size_t depth;        // frames.size() when the handler was pushed
    int32_t pc;
    int32_t msg_reg;
    int32_t flag_reg;
  };
  struct Error {
    ErrorCode code = ErrorCode::None;
    std::string param;
    uint32_t row = 0, col = 0;
    uint16_t file = 0;
  };

  Status Execute();
  // One step of Start or Resume: Execute, with what it may throw turned into
  // the run's error.
  Status Step();
  // Starts unwinding for an error raised at pc. Returns true when a script
  // handler takes it (frames_ and pc_ then point at the handler).
  bool Throw(ErrorCode code, std::string param, int32_t pc);
  // Raises the error being handled again, where it first happened.
  bool Rethrow(int32_t pc);
  void PopFrame(bool unwinding);
  void ReleaseAll();
  ErrorCode RunBuiltin(Builtin b, Slot* args, Slot& dst, int32_t extra, std::string& param);
  bool CallHost(int32_t import, Slot* args, Slot* result);
  friend class NativeCall;  // keeps a failed call's message in message_

  std::shared_ptr<const NativeTable> table_;
  std::unordered_map<std::string, NativeFunction> own_;
  std::vector<NativeFunction> retired_;  // replaced in own_ while bound
  std::shared_ptr<const Program> program_;
  std::vector<BoundFunction> bound_;
  ExecutorLimits limits_;
  std::unique_ptr<Slot[], SlotStackRelease> stack_;
  uint32_t stack_used_ = 0;  // high-water mark of zeroed slots
  std::vector<Frame> frames_;
  std::vector<Handler> handlers_;
  int32_t pc_ = 0;
  bool loaded_ = false;
  bool ran_ = false;
  Error error_;
  Error pending_;  // the error an except or finally part is handling
  std::string load_error_;
  std::string message_;  // of the error a built-in or host function reports
  // The stop and yield requests in one word, so that the checkpoint of the
  // machine's loop stays a single load.
  static constexpr uint32_t kStopRequest = 1;
  static constexpr uint32_t kYieldRequest = 2;
  std::atomic<uint32_t> stop_{0};
  bool suspend_after_call_ = false;
  bool paused_ = false;
  uint64_t step_limit_ = 0;
  uint64_t steps_ = 0;
  void* user_data_ = nullptr;
  // Random's generator, made on first use: most runs never draw, and the
  // generator's state is larger than the rest of the executor.
  std::unique_ptr<std::mt19937> random_;
  std::mt19937& Generator();
};

}  // namespace veyrune::pascal
