#pragma once

// The host functions as a table. A world operation that a script calls
// as it is becomes one line: its C++ signature says how each argument is
// read from the script and how the result goes back. The object-reference
// functions reach their primitive twins through one adapter that splits
// each reference into the (type, index) pair or the index the twin takes.
//
//   Plain<&rules::PrimitiveGetObjectX>("PrimitiveGetObjectX")
//   Forward<&rules::PrimitiveGetObjectX>("GetObjectX")
//   Forward<&rules::PrimitiveGetAmount>("GetAmount", {{"Item", OTITEM}}, Fallback::Int(0))

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "pascal/executor.h"
#include "script/script_host.h"
#include "world/records.h"

namespace veyrune::script::bindings {

// The script's object reference: the index into the table of its type.
struct TObjectReference {
  uint32_t pobjref = 0;
  int32_t objtype = 0;
  bool operator==(const TObjectReference&) const = default;
};
using TObjectArray = std::vector<TObjectReference>;

// One host function, ready for ScriptHost::Bind: its rules are folded in
// where its type is known, so that the executor reaches it in one call.
struct Binding {
  std::string name;
  RuledFunction function;
};

void BindAll(ScriptHost& host, std::initializer_list<Binding> bindings);

// --- Reading arguments and writing results --------------------------------

template <class T>
T ReadValue(const pascal::ValueRef& value) {
  if constexpr (std::is_same_v<T, bool>) {
    return value.AsInt() != 0;
  } else if constexpr (std::is_integral_v<T>) {
    return static_cast<T>(value.AsInt());
  } else if constexpr (std::is_same_v<T, std::string>) {
    return std::string(value.AsString());
  } else if constexpr (std::is_same_v<T, TObjectReference>) {
    return {static_cast<uint32_t>(value.Field(0).AsInt()), static_cast<int32_t>(value.Field(1).AsInt())};
  } else {
    static_assert(std::is_same_v<T, TEvent>, "no script form for this argument type");
    return {static_cast<int32_t>(value.Field(0).AsInt()), static_cast<int32_t>(value.Field(1).AsInt()),
            std::string(value.Field(2).AsString()), static_cast<uint32_t>(value.Field(3).AsInt())};
  }
}

// False when the engine refuses the value (an array or text past its limits).
template <class T>
bool WriteValue(pascal::ValueRef target, const T& value) {
  if constexpr (std::is_integral_v<T>) {
    target.SetInt(static_cast<int64_t>(value));
    return true;
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
    return target.SetString(value);
  } else if constexpr (std::is_same_v<T, TObjectReference>) {
    target.MutableField(0).SetInt(value.pobjref);
    target.MutableField(1).SetInt(value.objtype);
    return true;
  } else if constexpr (std::is_same_v<T, TEvent>) {
    target.MutableField(0).SetInt(value.evtype);
    target.MutableField(1).SetInt(value.intval);
    target.MutableField(3).SetInt(value.cardval);
    return target.MutableField(2).SetString(value.strval);
  } else {
    // Arrays: TPrimitiveObjectArray, TArrayOfWord, TObjectArray.
    if (!target.SetLength(value.size())) return false;
    for (size_t i = 0; i < value.size(); ++i) {
      if (!WriteValue(target.MutableElement(i), value[i])) return false;
    }
    return true;
  }
}

template <class T>
void Return(pascal::NativeCall& call, const T& value) {
  if (!WriteValue(call.Result(), value)) {
    call.Fail(pascal::Executor::MessageOf(pascal::ErrorCode::OutOfMemory, ""));
  }
}

template <class F>
struct Signature;
template <class R, class... A>
struct Signature<R (*)(A...)> {
  using Result = R;
  using Arguments = std::tuple<std::decay_t<A>...>;
  static constexpr size_t kArity = sizeof...(A);
};

template <auto Fn, size_t... I>
void CallWith(pascal::NativeCall& call, auto&& read, std::index_sequence<I...>) {
  using S = Signature<decltype(Fn)>;
  if constexpr (std::is_void_v<typename S::Result>) {
    Fn(read.template operator()<std::tuple_element_t<I, typename S::Arguments>>(I)...);
  } else {
    Return(call, Fn(read.template operator()<std::tuple_element_t<I, typename S::Arguments>>(I)...));
  }
}

// Passes the script's arguments to `Fn` as they are, and its result back.
template <auto Fn>
void CallPlain(pascal::NativeCall& call) {
  using S = Signature<decltype(Fn)>;
  auto read = [&call]<class T>(size_t i) {
    if constexpr (std::is_same_v<T, bool>) {
      return call.Int(i) != 0;
    } else if constexpr (std::is_integral_v<T>) {
      return static_cast<T>(call.Int(i));  // the numbers: straight from their slots
    } else {
      return ReadValue<T>(call.Arg(i));
    }
  };
  CallWith<Fn>(call, read, std::make_index_sequence<S::kArity>());
}

// A host function that passes the script's arguments to `Fn` as they are.
template <auto Fn>
Binding Plain(std::string_view name, HostFunctionRules rules = {}) {
  return {std::string(name), Ruled([](pascal::NativeCall& call) { CallPlain<Fn>(call); }, rules)};
}

// --- The object-reference unit over the primitive one -----------------------

// Where a primitive's argument comes from in the call of its twin.
struct ArgumentSource {
  enum Part : uint8_t { kWhole, kType, kIndex };
  uint8_t argument = 0;
  Part part = kWhole;
};

// The primitive's arguments, in order, from the twin's: a reference gives
// its type to a parameter named ObjectType and its index to the next one,
// or its index alone where the primitive's type is fixed. Throws
// std::logic_error when the two headers do not pair up that way.
std::vector<ArgumentSource> ForwardingPlan(std::string_view twin, std::string_view primitive);

// A reference argument of the twin that must name an object of one type.
struct TypeTest {
  std::string_view parameter;
  int32_t objtype;
};

// What a twin returns when a type test fails: its type's zero, or a value.
struct Fallback {
  enum Kind : uint8_t { kZero, kInt, kText } kind = kZero;
  int64_t number = 0;
  std::string_view text;
  static Fallback Int(int64_t value) { return {kInt, value, {}}; }
  static Fallback Text(std::string_view value) { return {kText, 0, value}; }
};

struct ForwardOptions {
  std::vector<TypeTest> tests;
  Fallback fallback;
  // The gate: while the server is not active a twin that passed its tests
  // returns its type's zero (only IsContainer answers in any state).
  bool needs_active = true;
};

// Resolved at binding: the plan and the argument positions of the tests.
struct ForwardShape {
  std::vector<ArgumentSource> plan;
  std::vector<std::pair<uint8_t, int32_t>> tests;
  Fallback fallback;
  bool needs_active = true;
};
ForwardShape ShapeOf(std::string_view twin, std::string_view primitive, const ForwardOptions& options);

// Whether the call passes its type tests; when not, the result is set to
// the fallback. Then whether the gate lets it through.
bool PassesTests(pascal::NativeCall& call, const ForwardShape& shape);

template <class T>
T ReadSource(const pascal::NativeCall& call, ArgumentSource source) {
  const pascal::ValueRef argument = call.Arg(source.argument);
  // The parts of a reference go to the primitive's numbers only.
  if constexpr (std::is_integral_v<T>) {
    if (source.part == ArgumentSource::kType) return static_cast<T>(argument.Field(1).AsInt());
    if (source.part == ArgumentSource::kIndex) return static_cast<T>(argument.Field(0).AsInt());
  }
  return ReadValue<T>(argument);
}

// The object-reference function `twin`, forwarding to the primitive `Fn`
// whose declared name is "Primitive" + twin (or `primitive` when given).
template <auto Fn>
Binding Forward(std::string_view twin, ForwardOptions options = {}, std::string_view primitive = {}) {
  const std::string primitive_name = primitive.empty() ? "Primitive" + std::string(twin) : std::string(primitive);
  ForwardShape shape = ShapeOf(twin, primitive_name, options);
  using S = Signature<decltype(Fn)>;
  if (shape.plan.size() != S::kArity) throw std::logic_error("host function " + primitive_name + ": arity differs");
  return {std::string(twin), Ruled(
                                  [shape = std::move(shape)](pascal::NativeCall& call) {
                                    if (!PassesTests(call, shape)) return;
                                    auto read = [&call, &shape]<class T>(size_t i) {
                                      return ReadSource<T>(call, shape.plan[i]);
                                    };
                                    CallWith<Fn>(call, read, std::make_index_sequence<S::kArity>());
                                  },
                                  // The active rule is the adapter's: failed
                                  // tests answer in any state.
                                  HostFunctionRules{.needs_active = false, .reaches_world = true})};
}

// Rules of functions that touch nothing of the world.
inline constexpr HostFunctionRules kPure{.needs_active = false, .reaches_world = false};
// Gated, but touching nothing of the world.
inline constexpr HostFunctionRules kPureWhileActive{.needs_active = true, .reaches_world = false};

}  // namespace veyrune::script::bindings
