/*
 * Registers host functions and works out how a twin's arguments feed its primitive. ShapeOf does
 * the name lookups once, at binding, and stores argument positions, so a call needs only
 * PassesTests and the stored plan. Declarations that do not fit together throw std::logic_error at
 * binding, before a script can call the function.
 */
#include "script/bindings/binding.h"

#include <stdexcept>

#include "script/declarations.h"
#include "server/state.h"

namespace veyrune::script::bindings {

namespace {

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

std::vector<ParameterDecl> ParametersOf(std::string_view name) {
  const FunctionDecl* function = FindFunction(name);
  if (function == nullptr) throw std::logic_error("host function " + std::string(name) + " is not declared");
  return Parameters(*function);
}

bool IsReference(const ParameterDecl& parameter) { return EqualsIgnoringCase(parameter.type, "TObjectReference"); }

}  // namespace

void BindAll(ScriptHost& host, std::initializer_list<Binding> bindings) {
  for (const Binding& binding : bindings) host.Bind(binding.name, binding.function);
}

// `next` is the twin's argument being consumed. A type leaves it in place, so the primitive's next
// parameter takes the index from the same reference. A twin (Item reference, Amount) over
// (ObjectType, ObjectIndex, Amount) gives type of 0, index of 0, whole of 1.
std::vector<ArgumentSource> ForwardingPlan(std::string_view twin, std::string_view primitive) {
  const std::vector<ParameterDecl> from = ParametersOf(twin);
  const std::vector<ParameterDecl> to = ParametersOf(primitive);
  std::vector<ArgumentSource> plan;
  size_t next = 0;
  for (const ParameterDecl& parameter : to) {
    // Keeps from[next] in range; the size check after the loop reports the primitive's unfilled
    // parameters.
    if (next >= from.size()) break;
    const auto argument = static_cast<uint8_t>(next);
    if (!IsReference(from[next])) {
      plan.push_back({argument, ArgumentSource::kWhole});
      ++next;
    } else if (StartsWithIgnoringCase(parameter.name, "ObjectType")) {
      plan.push_back({argument, ArgumentSource::kType});
    } else {
      plan.push_back({argument, ArgumentSource::kIndex});
      ++next;
    }
  }
  // The first test catches twin arguments left over, including a reference whose index was not
  // taken.
  if (next != from.size() || plan.size() != to.size()) {
    throw std::logic_error("host functions " + std::string(twin) + " and " + std::string(primitive) +
                           " do not pair up");
  }
  return plan;
}

ForwardShape ShapeOf(std::string_view twin, std::string_view primitive, const ForwardOptions& options) {
  // Fallback text is copied as a view, so its characters must outlive the binding, as a literal's
  // do.
  ForwardShape shape{ForwardingPlan(twin, primitive), {}, options.fallback, options.needs_active};
  const std::vector<ParameterDecl> parameters = ParametersOf(twin);
  for (const TypeTest& test : options.tests) {
    size_t position = 0;
    while (position < parameters.size() && !EqualsIgnoringCase(parameters[position].name, test.parameter)) ++position;
    if (position == parameters.size() || !IsReference(parameters[position])) {
      throw std::logic_error("host function " + std::string(twin) + " has no reference " +
                             std::string(test.parameter));
    }
    shape.tests.emplace_back(static_cast<uint8_t>(position), test.objtype);
  }
  return shape;
}

// True leaves the result unset, for the primitive's call to fill.
bool PassesTests(pascal::NativeCall& call, const ForwardShape& shape) {
  for (auto [argument, objtype] : shape.tests) {
    // Field 1 of a reference is its objtype. The first mismatch decides, whatever the server's
    // state.
    if (call.Arg(argument).Field(1).AsInt() == objtype) continue;
    switch (shape.fallback.kind) {
      case Fallback::kZero:
        ReturnEmpty(call);
        break;
      case Fallback::kInt:
        call.Result().SetInt(shape.fallback.number);
        break;
      case Fallback::kText:
        call.Result().SetString(shape.fallback.text);
        break;
    }
    return false;
  }
  // An inactive server gives the type's zero, not the fallback: with Fallback::Int(5), a wrong
  // type returns 5 but a closed gate returns 0.
  if (shape.needs_active && !IsServerActive()) {
    ReturnEmpty(call);
    return false;
  }
  return true;
}

}  // namespace veyrune::script::bindings
