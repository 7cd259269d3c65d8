// The server's units (Basic, HTTP, Vrel, PrimitiveVrel) declared through the
// uses handler exactly as the host writes them: every type, header and
// variable is accepted, and the uses-clause edge cases behave.

#include <gtest/gtest.h>

#include "script_host.h"

#ifdef VEYRUNE_HAVE_SCRIPT_DECLARATIONS

#include "script/declarations.h"

namespace veyrune::pascal::testing {
namespace {

// Collects what the compiler refused, so a test can name the declaration at fault and not just see
// the compile fail.
struct Declared {
  int failures = 0;
  std::vector<std::string> failed;
};

// The host's handler, written against the declaration table.
Compiler::UsesHandler TableHandler(Declared* declared) {
  // The handler keeps the pointer, so the Declared object must outlive the compiler that uses it.
  // Unit names are compared in upper case here although scripts may write them in any case.
  return [declared](Compiler& c, const std::string& unit) {
    if (unit == "TESTIO") return DeclareTestUnits(c, unit);
    const script::UnitDecl* u = script::FindUnit(unit);
    // False means the unit is unknown, which ends the compile without a message. A refused
    // declaration returns true instead: the unit was found, and the compiler reports the failure
    // itself.
    if (!u) return false;
    auto check = [&](bool ok, std::string_view what) {
      if (!ok) {
        ++declared->failures;
        declared->failed.emplace_back(what);
      }
      return ok;
    };
    // Types go first because the headers and variables after them may use them. The first refusal
    // ends the unit, so one missing type does not set off a list of further failures.
    for (const auto& t : u->types)
      if (!check(c.AddType(t.name, t.text), t.name)) return true;
    for (const auto& f : u->functions)
      if (!check(c.AddFunction(f.header), f.header)) return true;
    for (const auto& v : u->variables)
      if (!check(c.AddVariable(v.name, v.type), v.name)) return true;
    // Constants are declared as variables without a value; whoever runs the program has to fill
    // them in.
    for (const auto& k : u->constants)
      if (!check(c.AddVariable(k.name, script::kConstantType), k.name)) return true;
    return true;
  };
}

TEST(ServerUnits, EveryTypeHeaderAndVariableIsAccepted) {
  Declared d;
  Compiler c(TableHandler(&d));
  ASSERT_TRUE(c.Compile("uses Basic, HTTP, Vrel, PrimitiveVrel;\nbegin end.")) << c.messages()[0].FullText();
  EXPECT_EQ(d.failures, 0) << (d.failed.empty() ? "" : d.failed[0]);
  size_t functions = 0;
  for (const auto& u : script::Units()) functions += u.functions.size();
  // The units hold 298 headers in total. Adding or removing one in the table means changing this
  // sum.
  EXPECT_EQ(functions, 8u + 3u + 158u + 129u);
}

TEST(ServerUnits, BasicAfterVrelFailsAtTheFirstHeaderNeedingIt) {
  Declared d;
  Compiler c(TableHandler(&d));
  EXPECT_FALSE(c.Compile("uses Vrel, Basic, PrimitiveVrel;\nbegin end."));
  // Vrel's types were accepted without Basic; the failure comes at a function header, and nothing
  // is tried after it.
  ASSERT_EQ(d.failed.size(), 1u);
  EXPECT_NE(d.failed[0].find("GetStaticsGraphics"), std::string::npos);
  ASSERT_FALSE(c.messages().empty());
  EXPECT_NE(c.messages()[0].text.find("Unable to register function"), std::string::npos);
  EXPECT_NE(c.messages()[0].text.find("GetStaticsGraphics"), std::string::npos);
  EXPECT_EQ(c.messages()[0].row, 1u);
  EXPECT_EQ(c.messages()[0].col, 6u);  // at Vrel in the uses clause
}

TEST(ServerUnits, LowerCaseUnitNamesWorkAndUnknownUnitsFailSilently) {
  Declared d;
  Compiler c(TableHandler(&d));
  EXPECT_TRUE(c.Compile("uses basic, vrel, primitivevrel;\nbegin end."));
  EXPECT_FALSE(c.Compile("uses Basic, Graphics;\nbegin end."));
  // An unknown unit leaves the message list empty, so code that reports a failed compile must not
  // assume there is a first message.
  EXPECT_TRUE(c.messages().empty());
  EXPECT_FALSE(c.Compile("uses Basic, Basic;\nbegin end."));
  ASSERT_FALSE(c.messages().empty());
  EXPECT_NE(c.messages()[0].text.find("Duplicate identifier"), std::string::npos);
}

TEST(ServerUnits, ConstantsArePerRunVariables) {
  Declared d;
  Compiler c(TableHandler(&d));
  ASSERT_TRUE(c.Compile(
      "uses Basic, Vrel, TestIO;\n"
      "var R: TObjectReference; P: TArrayOfByte;\n"
      "begin\n"
      "  Print(IntToStr(OTNPC) + ' ' + IntToStr(DEFINSPOS) + ' ' + IntToStr(LSHIRT) + ' ' + PARAMETER1);\n"
      "  OTNPC := 7;\n"
      "  Print(IntToStr(OTNPC));\n"
      "  R := GetObjectReference(OTITEM, 5);\n"
      "  AddWord(P, 258);\n"
      "  Print(IntToStr(GetPrimitiveObjectReference(R)) + ' ' + IntToStr(Length(P)) + ' ' + IntToStr(P[0]) + IntToStr(P[1]));\n"
      "end."))
      << c.messages()[0].FullText();
  // Works on a copy of the test table, so the functions added here do not reach other tests.
  auto table = std::make_shared<NativeTable>(*TestTable());
  // Stores the second argument in field 0 and the first in field 1. The script passes 5 second and
  // reads field 0 back, hence the 5 in the last output line.
  table->Add("GetObjectReference", [](NativeCall& call) {
    call.Result().MutableField(0).SetInt(call.Int(1));
    call.Result().MutableField(1).SetInt(call.Int(0));
  });
  table->Add("GetPrimitiveObjectReference", [](NativeCall& call) { call.ReturnInt(call.Arg(0).Field(0).AsInt()); });
  // Appends the word with its high byte first: 258 becomes 1 and 2, so the script prints length 2
  // and then "12". The old length is read before the array grows, as it is the index of the first
  // new byte.
  table->Add("AddWord", [](NativeCall& call) {
    ValueRef p = call.Arg(0);
    size_t n = p.Length();
    p.SetLength(n + 2);
    p.MutableElement(n).SetInt(call.Int(1) >> 8);
    p.MutableElement(n + 1).SetInt(call.Int(1) & 0xFF);
  });
  // The script sets OTNPC to 7, yet the second run must print 3 again: each run has a new
  // executor, whose globals are filled after Load and before Run.
  for (int run = 0; run < 2; ++run) {
    Executor ex(table);
    std::string out;
    ex.set_user_data(&out);
    ASSERT_TRUE(ex.Load(c.program())) << ex.load_error();
    for (const auto& u : script::Units()) {
      for (const auto& k : u.constants) {
        auto g = ex.FindGlobal(k.name);
        ASSERT_TRUE(g) << k.name;
        if (k.value) ex.SetInteger(*g, *k.value);
      }
    }
    ex.SetString(*ex.FindGlobal("PARAMETER1"), "p1");
    ASSERT_TRUE(ex.Run()) << ex.ErrorText();
    EXPECT_EQ(out, "3 65535 0 p1\n7\n5 2 12\n");
  }
}

TEST(ServerUnits, BasicAloneHasNoConstantsOrParameters) {
  Declared d;
  Compiler c(TableHandler(&d));
  EXPECT_TRUE(c.Compile("uses Basic;\nbegin ScriptSleep(10); end."));
  // OTPLAYER is not among Basic's declarations, so with Basic alone it is an ordinary unknown
  // name.
  EXPECT_FALSE(c.Compile("uses Basic;\nvar X: Integer;\nbegin X := OTPLAYER; end."));
  ASSERT_FALSE(c.messages().empty());
  EXPECT_EQ(c.messages()[0].text, "Unknown identifier 'OTPLAYER'");
}

}  // namespace
}  // namespace veyrune::pascal::testing

#endif
