/*
 * Compares the declared script functions with those the host has bound, then calls the bound ones
 * from generated scripts. The headers and parameters of a unit's declarations become the text of
 * one script, whose last statement starts a script that does not exist. The console line this
 * leaves shows that the run got to its end. Each script runs with the server active and again with
 * it inactive.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "script/declarations.h"
#include "script_probe.h"

namespace veyrune::script {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::IsEmpty;


// Gives the names instead of a count, so a failed match prints which functions lack a binding.
std::vector<std::string> Unbound(const ScriptHost& host) {
  std::vector<std::string> unbound;
  for (const UnitDecl& unit : Units()) {
    for (const FunctionDecl& function : unit.functions) {
      if (!host.IsBound(FunctionName(function))) unbound.emplace_back(FunctionName(function));
    }
  }
  return unbound;
}

class BindingTableTest : public testing::ScriptProbeTest {};

TEST_F(BindingTableTest, EveryDeclaredFunctionIsBound) {
  EXPECT_THAT(Unbound(host()), IsEmpty());
}

// --- Every bound function, called with harmless arguments -------------------------

std::string Upper(std::string_view text) {
  std::string upper(text);
  // The cast to unsigned char matters: toupper is undefined for negative values other than EOF,
  // which a plain char can hold.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

// The result type of a header; empty for a procedure.
std::string ResultType(const FunctionDecl& function) {
  std::string_view header = function.header;
  if (header.substr(0, 9) != "function ") return {};
  const size_t close = header.rfind(')');
  // The search starts at the last closing parenthesis to pass over the colons of the parameters:
  // "function F(A: Integer): String;" gives "String". A header without parameters is searched from
  // its start.
  const size_t colon = header.find(':', close == std::string_view::npos ? 0 : close);
  std::string_view type = header.substr(colon + 1);
  type = type.substr(0, type.find(';'));
  while (!type.empty() && type.front() == ' ') type.remove_prefix(1);
  return std::string(type);
}

// R, E and P are variables that HarmlessCallsOf declares in the script. Types not named here get
// 0, so a new type that cannot take a number needs its own branch, or the unit's script will not
// compile.
std::string HarmlessArgument(const ParameterDecl& parameter) {
  const std::string type = Upper(parameter.type);
  if (type == "STRING") return "'0'";
  if (type == "BOOLEAN") return "False";
  if (type == "TOBJECTREFERENCE") return "R";
  if (type == "TEVENT") return "E";
  if (type == "TARRAYOFBYTE") return "P";
  return "0";
}

// The two parts go to Run or RunInactive, which put the declarations before "begin" and the body
// after it.
struct HarmlessScript {
  std::string declarations;
  std::string body;
};

// Every bound function of the unit, each called once with object 0, OTNONE,
// zeros, '0' and False, its result stored; then a mark.
HarmlessScript HarmlessCallsOf(const UnitDecl& unit, const ScriptHost& host) {
  std::map<std::string, std::string> results;  // type -> variable
  std::string body;
  for (const FunctionDecl& function : unit.functions) {
    // Skipped here because EveryDeclaredFunctionIsBound already reports them.
    if (!host.IsBound(FunctionName(function))) continue;
    std::string call(FunctionName(function));
    const std::vector<ParameterDecl> parameters = Parameters(function);
    if (!parameters.empty()) {
      call += '(';
      for (size_t i = 0; i < parameters.size(); ++i) call += (i == 0 ? "" : ", ") + HarmlessArgument(parameters[i]);
      call += ')';
    }
    const std::string result = ResultType(function);
    if (!result.empty()) {
      // Functions with the same result type share a variable: emplace keeps an existing entry. The
      // first type gets v0, the next new one v1.
      auto [entry, added] = results.emplace(result, "v" + std::to_string(results.size()));
      call = entry->second + " := " + call;
    }
    body += call + ";\r\n";
  }
  // It must stay the last statement, or the mark would no longer show that the calls before it
  // were passed.
  body += "StartScript(STMISC, 'reached_end', '', '', '', '', '');";
  std::string declarations = "var R: TObjectReference; E: TEvent; P: TArrayOfByte;";
  for (const auto& [type, variable] : results) declarations += " " + variable + ": " + type + ";";
  return {declarations, body};
}

// The parameter tells whether the server is active while the calls run.
class HarmlessCallsTest : public testing::ScriptProbeTest, public ::testing::WithParamInterface<bool> {};

TEST_P(HarmlessCallsTest, EveryBoundFunctionOfEachUnitRunsWithoutHarm) {
  const bool active = GetParam();
  for (const UnitDecl& unit : Units()) {
    // The HTTP unit's functions load in page runs only; the page tests call
    // them with connections that name no page.
    if (unit.functions.empty() || unit.name == std::string_view("HTTP")) continue;
    const HarmlessScript script = HarmlessCallsOf(unit, host());
    const std::vector<std::string> lines =
        active ? Run(script.declarations, script.body) : RunInactive(script.declarations, script.body);
    // The mark also catches a script that does not compile: it is never started, so the mark is
    // missing.
    EXPECT_THAT(lines, Contains(MarkLine("reached_end"))) << unit.name;
    EXPECT_THAT(lines, Not(Contains(HasSubstr("runtime error")))) << unit.name;
    EXPECT_THAT(lines, Not(Contains(HasSubstr("Could not start")))) << unit.name;
  }
}

INSTANTIATE_TEST_SUITE_P(ActiveAndInactive, HarmlessCallsTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Active" : "Inactive";
                         });

}  // namespace
}  // namespace veyrune::script
