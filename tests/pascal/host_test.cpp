// The host interface: declared units, typed arguments and results of host
// functions, var arguments by reference, globals set by the host, binding at
// load, and one program shared by many executors.

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "script_host.h"

namespace veyrune::pascal::testing {
namespace {

// A unit in the style of the server's: a record type, an array of them, a
// byte array, and functions over them.
bool DeclareWorld(Compiler& c, const std::string& unit) {
  // Unit names reach the handler in upper case, whatever the spelling in the script, so the
  // comparisons here use upper case.
  if (unit == "SYSTEM") return true;
  if (unit == "TESTIO") return DeclareTestUnits(c, unit);
  // Refusing a unit fails the compilation without adding a message, which
  // UsesHandlerRefusalFailsWithoutMessage relies on.
  if (unit != "WORLD") return false;
  return c.AddType("TRef", "record pobjref: Cardinal; objtype: Integer; end;") &&
         c.AddType("TRefs", "Array of TRef;") && c.AddType("TBytes", "Array of Byte;") &&
         c.AddFunction("function MakeRef(Kind: Integer; Index: Cardinal): TRef;") &&
         c.AddFunction("function Describe(R: TRef; Tag: String; Small: ShortInt; Flag: Boolean): String;") &&
         c.AddFunction("function ListRefs(Count: Word): TRefs;") &&
         c.AddFunction("procedure AddByte(var Packet: TBytes; Value: Byte);") &&
         c.AddFunction("function Checksum(Packet: TBytes): Cardinal;") &&
         c.AddFunction("procedure Bump(var R: TRef; var Counter: Integer; var Name: String);") &&
         c.AddFunction("function Fails(Message: String): Integer;") &&
         c.AddFunction("function Unbound: Integer;") && c.AddVariable("PARAMETER1", "String") &&
         c.AddVariable("LEVEL", "Integer") && c.AddVariable("SMALLONE", "Byte");
}

// Host bodies for the declarations above. Arguments are numbered from 0 in declared order. Unbound
// is left out on purpose: the load test needs a declared function without a body.
std::shared_ptr<NativeTable> WorldTable() {
  auto t = std::make_shared<NativeTable>();
  t->Add("Print", [](NativeCall& call) {
    // Print writes through the executor's user data, which must point to a live std::string before
    // the run starts; the cast cannot check that.
    auto* out = static_cast<std::string*>(call.executor().user_data());
    out->append(call.Str(0));
    out->push_back('\n');
  });
  // Fields are numbered in declared order, pobjref 0 and objtype 1, so the two arguments cross
  // over: MakeRef(4, 77) gives pobjref 77 and objtype 4.
  t->Add("MakeRef", [](NativeCall& call) {
    ValueRef r = call.Result();
    r.MutableField(0).SetInt(call.Int(1));
    r.MutableField(1).SetInt(call.Int(0));
  });
  t->Add("Describe", [](NativeCall& call) {
    ValueRef r = call.Arg(0);
    // A fatal assertion leaves just this callback, not the test around it; the failure is still
    // recorded.
    ASSERT_EQ(r.FieldCount(), 2u);
    ASSERT_EQ(r.FieldIndex("OBJTYPE"), 1u);
    call.ReturnString(std::string(call.Str(1)) + ":" + std::to_string(r.Field(0).AsInt()) + "/" +
                      std::to_string(r.Field(1).AsInt()) + ":" + std::to_string(call.Int(2)) + ":" +
                      (call.Bool(3) ? "yes" : "no"));
  });
  t->Add("ListRefs", [](NativeCall& call) {
    ValueRef list = call.Result();
    size_t n = static_cast<size_t>(call.Int(0));
    // The result array has to be given its length before its elements can be written.
    ASSERT_TRUE(list.SetLength(n));
    for (size_t i = 0; i < n; ++i) {
      list.MutableElement(i).MutableField(0).SetInt(static_cast<int64_t>(100 + i));
      list.MutableElement(i).MutableField(1).SetInt(4);
    }
  });
  // Packet is a var parameter, so growing it here grows the script's own array. The new element is
  // at the old length n. It is a Byte, so adding 258 stores 2.
  t->Add("AddByte", [](NativeCall& call) {
    ValueRef packet = call.Arg(0);
    size_t n = packet.Length();
    ASSERT_TRUE(packet.SetLength(n + 1));
    packet.MutableElement(n).SetInt(call.Int(1));
  });
  t->Add("Checksum", [](NativeCall& call) {
    ValueRef packet = call.Arg(0);
    int64_t sum = 0;
    // Order matters in this sum, so swapped bytes show up. For 1, 2, 3, 4 it goes 1, 33, 1026,
    // 31810.
    for (size_t i = 0; i < packet.Length(); ++i) sum = sum * 31 + packet.Element(i).AsInt();
    call.ReturnInt(sum);
  });
  // Changes a record field, a number and a string through var parameters, one of each kind, so the
  // test can see all three in the script afterwards.
  t->Add("Bump", [](NativeCall& call) {
    ValueRef r = call.Arg(0);
    r.MutableField(0).SetInt(r.Field(0).AsInt() + 1);
    ValueRef counter = call.Arg(1);
    counter.SetInt(counter.AsInt() + 10);
    ValueRef name = call.Arg(2);
    name.SetString(std::string(name.AsString()) + "!");
  });
  t->Add("Fails", [](NativeCall& call) { call.Fail(std::string(call.Str(0))); });
  return t;
}

// Holds the outcome of compiling one script against DeclareWorld. A failed compilation leaves
// program null, and the messages are copied so that tests can print them after the compiler is
// gone.
struct World {
  std::shared_ptr<const Program> program;
  std::vector<Message> messages;
  explicit World(const std::string& source) {
    Compiler c(DeclareWorld);
    if (c.Compile(source)) program = c.program();
    messages = c.messages();
  }
};

// Loads and runs the program and returns what it printed. Without ok the run must succeed; a
// caller that expects a run-time error passes ok and judges the result itself.
std::string RunWorld(const std::shared_ptr<const Program>& program, Executor& ex, bool* ok = nullptr) {
  std::string out;
  ex.set_user_data(&out);
  EXPECT_TRUE(ex.Load(program)) << ex.load_error();
  bool r = ex.Run();
  if (ok) *ok = r;
  else EXPECT_TRUE(r) << ex.ErrorText();
  return out;
}

TEST(Host, RecordsStringsOrdinalsInAndOut) {
  World w(
      "uses World, TestIO;\n"
      "var R: TRef; L: TRefs; I: Integer;\n"
      "begin\n"
      "  R := MakeRef(4, 77);\n"
      "  Print(IntToStr(R.pobjref) + ' ' + IntToStr(R.objtype));\n"
      "  Print(Describe(R, 'item', -5, True));\n"
      "  L := ListRefs(3);\n"
      "  for I := 0 to High(L) do Print(IntToStr(L[I].pobjref) + '/' + IntToStr(L[I].objtype));\n"
      "end.");
  ASSERT_TRUE(w.program) << w.messages[0].FullText();
  Executor ex(WorldTable());
  EXPECT_EQ(RunWorld(w.program, ex), "77 4\nitem:77/4:-5:yes\n100/4\n101/4\n102/4\n");
}

// Whatever number a host function returns, the script's variable holds it
// as its declared type stores it, as if the script had assigned it; and a
// number argument reads the same whether passed by value, by reference or
// as a float.
TEST(Host, NumbersCrossTheCallAsTheirDeclaredTypesHoldThem) {
  // A result type together with the value its variable must hold once the wide number has been
  // stored in it.
  struct Case {
    const char* type;
    int64_t stored;  // what a variable of that type holds after the call
  };
  // The low 8, 16 and 32 bits are FF, 80FF and 800080FF, each with its top bit set. Signed types
  // therefore turn negative: SmallInt reads 80FF, or 33023, as 33023 - 65536 = -32513.
  const int64_t given = 0x1'8000'80FFLL;  // wider than 32 bits, with high bits in every part
  const Case cases[] = {
      {"Byte", 0xFF},          {"ShortInt", -1},       {"Word", 0x80FF},        {"SmallInt", -32513},
      {"Cardinal", 0x800080FF}, {"Integer", -2147450625}, {"Int64", given},     {"Boolean", 1},
  };
  std::string body;
  for (const Case& c : cases) {
    // Ord lets the Boolean result go through IntToStr like the others.
    body += std::string("  Print(IntToStr(Ord(Echo") + c.type + "(G))));\n";
  }
  Compiler compiler([&](Compiler& comp, const std::string& unit) {
    if (unit == "SYSTEM") return true;
    if (unit == "TESTIO") return DeclareTestUnits(comp, unit);
    if (unit != "ECHO") return false;
    // Declares one Echo function per result type. They all take an Int64, so the argument arrives
    // in full and any narrowing happens to the result.
    for (const Case& c : cases) {
      if (!comp.AddFunction(std::string("function Echo") + c.type + "(V: Int64): " + c.type + ";")) return false;
    }
    return comp.AddFunction("function Sum(A: Byte; var B: Integer; C: Double; D: Int64): Int64;");
  });
  ASSERT_TRUE(compiler.Compile("uses Echo, TestIO;\nvar G: Int64; N: Integer;\nbegin\n  G := " +
                               std::to_string(given) + ";\n" + body +
                               "  N := -7;\n  Print(IntToStr(Sum(200, N, 2.75, G)));\nend."))
      << compiler.messages()[0].FullText();
  // Works on a copy, so the added functions do not end up in the table that TestTable returned.
  auto table = std::make_shared<NativeTable>(*TestTable());
  for (const Case& c : cases) {
    // Returns the full 64-bit number whatever the declared type; cutting it down to size is left
    // to the call.
    table->Add(std::string("Echo") + c.type, [](NativeCall& call) { call.ReturnInt(call.Int(0)); });
  }
  // Reads four kinds of argument in the same way: a Byte, an Integer by reference, a Double and an
  // Int64. The Double 2.75 is read as 2, so the sum is 200 - 7 + 2 + given.
  table->Add("Sum", [](NativeCall& call) { call.ReturnInt(call.Int(0) + call.Int(1) + call.Int(2) + call.Int(3)); });
  Executor ex(table);
  std::string expected;
  for (const Case& c : cases) expected += std::to_string(c.stored) + "\n";
  expected += std::to_string(200 - 7 + 2 + given) + "\n";
  EXPECT_EQ(RunWorld(compiler.program(), ex), expected);
}

TEST(Host, VarArgumentsChangeTheScriptsVariables) {
  World w(
      "uses World, TestIO;\n"
      "var P, Q: TBytes; R: TRef; N: Integer; S: String; Refs: array[0..1] of TRef;\n"
      "begin\n"
      "  AddByte(P, 1); AddByte(P, 258); AddByte(P, 3);\n"
      "  Q := P;  // a copy that the next AddByte must not change\n"
      "  AddByte(P, 4);\n"
      "  Print(IntToStr(Length(P)) + ' ' + IntToStr(P[1]) + ' ' + IntToStr(Length(Q)) + ' ' + IntToStr(Checksum(P)));\n"
      "  R.pobjref := 5; N := 1; S := 'name';\n"
      "  Bump(R, N, S);\n"
      "  Bump(Refs[1], N, S);\n"
      "  Print(IntToStr(R.pobjref) + ' ' + IntToStr(N) + ' ' + S + ' ' + IntToStr(Refs[1].pobjref));\n"
      "end.");
  ASSERT_TRUE(w.program) << w.messages[0].FullText();
  Executor ex(WorldTable());
  // P holds 1, 2, 3, 4 while its copy Q keeps length 3. Two Bump calls take N from 1 to 21 and add
  // two marks to S. Refs[1].pobjref goes from 0 to 1, so an array element can be passed by
  // reference as well.
  EXPECT_EQ(RunWorld(w.program, ex), "4 2 3 31810\n6 21 name!! 1\n");
}

TEST(Host, GlobalsSetByTheHostAreNormalisedAndSeenByTheScript) {
  World w("uses World, TestIO;\nbegin\n  Print(PARAMETER1 + ' ' + IntToStr(LEVEL) + ' ' + IntToStr(SMALLONE));\n  LEVEL := 7;\nend.");
  ASSERT_TRUE(w.program);
  Executor ex(WorldTable());
  std::string out;
  ex.set_user_data(&out);
  // Globals are set between Load and Run, because a load puts them back to their declared values.
  ASSERT_TRUE(ex.Load(w.program));
  // The spellings differ from the declarations on purpose: lookup ignores case, and an unknown
  // name gives an empty result.
  auto p1 = ex.FindGlobal("Parameter1");
  auto level = ex.FindGlobal("LEVEL");
  auto small = ex.FindGlobal("smallone");
  ASSERT_TRUE(p1 && level && small);
  EXPECT_FALSE(ex.FindGlobal("PARAMETER2"));
  EXPECT_TRUE(ex.SetString(*p1, "hello"));
  EXPECT_TRUE(ex.SetInteger(*level, 3));
  // A Byte global keeps the low 8 bits, so 300 is stored as 300 - 256 = 44.
  EXPECT_TRUE(ex.SetInteger(*small, 300));
  // A refused call must leave the old value alone, which the printed "hello 3" confirms.
  EXPECT_FALSE(ex.SetInteger(*p1, 1));   // wrong kind
  EXPECT_FALSE(ex.SetString(*level, "x"));
  ASSERT_TRUE(ex.Run()) << ex.ErrorText();
  EXPECT_EQ(out, "hello 3 44\n");
  // A fresh load starts from the declared values again.
  out.clear();
  ASSERT_TRUE(ex.Load(w.program));
  ASSERT_TRUE(ex.Run());
  // Neither the host's values nor the script's own LEVEL := 7 last beyond the new load.
  EXPECT_EQ(out, " 0 0\n");
}

TEST(Host, IntegerPresetSetsTheOrdinalGlobalsOfItsOwnProgram) {
  const std::string source =
      "uses World, TestIO;\nbegin\n  Print(PARAMETER1 + ' ' + IntToStr(LEVEL) + ' ' + IntToStr(SMALLONE));\nend.";
  World w(source);
  // The same source compiled twice gives two separate programs. A preset belongs to the one it was
  // built from, even though the other has the same globals.
  World other(source);
  ASSERT_TRUE(w.program && other.program);
  // This executor is loaded just to look up the slot numbers and never runs.
  Executor probe(WorldTable());
  ASSERT_TRUE(probe.Load(w.program));
  const int32_t p1 = *probe.FindGlobal("PARAMETER1");
  const int32_t level = *probe.FindGlobal("LEVEL");
  const int32_t small = *probe.FindGlobal("SMALLONE");
  // A string global and slots outside the globals are left out; values are
  // stored as their types hold them (a Byte keeps its low 8 bits).
  const std::vector<std::pair<int32_t, int64_t>> values{
      {level, 3}, {small, 300}, {p1, 1}, {-1, 5}, {w.program->global_count, 5}};
  const IntegerPreset preset(*w.program, values);
  // Of the five pairs, LEVEL and SMALLONE remain. The string global, slot -1 and the slot one past
  // the last global are dropped.
  EXPECT_EQ(preset.size(), 2u);

  Executor ex(WorldTable());
  std::string out;
  ex.set_user_data(&out);
  EXPECT_FALSE(ex.SetIntegers(preset));  // nothing loaded
  ASSERT_TRUE(ex.Load(other.program));
  EXPECT_FALSE(ex.SetIntegers(preset));  // another program's
  ASSERT_TRUE(ex.Run());
  // The refused preset changed nothing, so the other program prints its declared values.
  EXPECT_EQ(out, " 0 0\n");

  out.clear();
  ASSERT_TRUE(ex.Load(w.program));
  EXPECT_TRUE(ex.SetIntegers(preset));
  ASSERT_TRUE(ex.Run()) << ex.ErrorText();
  EXPECT_EQ(out, " 3 44\n");
  EXPECT_FALSE(ex.SetIntegers(preset));  // the run has begun
}

TEST(Host, DrawsWithoutRandomizeRepeatFromExecutorToExecutor) {
  World w("uses World, TestIO;\nvar i: Integer;\nbegin\n  for i := 1 to 8 do Print(IntToStr(Random(1000000)));\n"
          "  Print(FloatToStr(Random));\nend.");
  ASSERT_TRUE(w.program);
  Executor first(WorldTable());
  Executor second(WorldTable());
  const std::string draws = RunWorld(w.program, first);
  // Eight whole numbers and one fraction make nine lines, so both forms of Random are compared
  // below.
  EXPECT_EQ(std::count(draws.begin(), draws.end(), '\n'), 9);
  EXPECT_EQ(RunWorld(w.program, second), draws);
  // One executor's generator goes on from load to load.
  EXPECT_NE(RunWorld(w.program, first), draws);
}

TEST(Host, LoadFailsOnlyForACalledFunctionThatIsNotBound) {
  World uncalled("uses World, TestIO;\nbegin Print('ok'); end.");
  World called("uses World, TestIO;\nbegin Print(IntToStr(Unbound)); end.");
  ASSERT_TRUE(uncalled.program && called.program);
  Executor ex(WorldTable());
  EXPECT_EQ(RunWorld(uncalled.program, ex), "ok\n");
  Executor ex2(WorldTable());
  EXPECT_FALSE(ex2.Load(called.program));
  EXPECT_NE(ex2.load_error().find("UNBOUND"), std::string::npos);
  // A failed load leaves nothing to run, so Run must refuse too.
  EXPECT_FALSE(ex2.Run());
  // A function registered on the executor itself binds it.
  Executor ex3(WorldTable());
  // Registration has to come before the load, which is when calls are bound. The lower-case name
  // still matches the declaration.
  ex3.RegisterFunction("unbound", [](NativeCall& call) { call.ReturnInt(9); });
  EXPECT_EQ(RunWorld(called.program, ex3), "9\n");
}

TEST(Host, HostFailureIsARuntimeErrorTheScriptCanCatch) {
  World w(
      "uses World, TestIO;\n"
      "begin\n"
      "  try Fails('no such object'); except on E: Exception do Print('caught ' + E.Message); end;\n"
      "  Fails('fatal');\n"
      "end.");
  ASSERT_TRUE(w.program);
  Executor ex(WorldTable());
  bool ok = true;
  // Passing ok keeps the helper from failing the test over the second, uncaught failure.
  EXPECT_EQ(RunWorld(w.program, ex, &ok), "caught no such object\n");
  EXPECT_FALSE(ok);
  EXPECT_EQ(ex.error_code(), ErrorCode::HostError);
  // The parameter holds the host's own message without the position that the full error text
  // carries.
  EXPECT_EQ(ex.error_param(), "fatal");
  EXPECT_EQ(ex.error_row(), 4u);
}

TEST(Host, OneProgramRunsInManyExecutorsAtOnce) {
  World w(
      "uses World, TestIO;\n"
      "var I, Sum: Integer; S: String; P: TBytes;\n"
      "begin\n"
      "  Sum := 0; S := PARAMETER1;\n"
      "  for I := 1 to 2000 do begin Sum := Sum + I * LEVEL; S := S + 'x'; if I mod 100 = 0 then AddByte(P, I); end;\n"
      "  Print(PARAMETER1 + ' ' + IntToStr(Sum) + ' ' + IntToStr(Length(S)) + ' ' + IntToStr(Length(P)));\n"
      "end.");
  ASSERT_TRUE(w.program);
  // Program and table are shared by all threads as const objects, while each round has its own
  // executor and output string.
  std::shared_ptr<const NativeTable> table = WorldTable();
  constexpr int kThreads = 8;
  // Sized before the threads start and with one entry per thread, so no lock is needed.
  std::vector<std::string> outputs(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        Executor ex(table);
        std::string out;
        ex.set_user_data(&out);
        if (!ex.Load(w.program)) return;
        ex.SetString(*ex.FindGlobal("PARAMETER1"), "t" + std::to_string(t));
        ex.SetInteger(*ex.FindGlobal("LEVEL"), t);
        if (!ex.Run()) return;
        outputs[static_cast<size_t>(t)] = out;
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    std::string p = "t" + std::to_string(t);
    // The numbers 1 to 2000 add up to 2001000, and each is multiplied by LEVEL, here t. S starts
    // with PARAMETER1 and gains 2000 letters; AddByte runs at each multiple of 100, so 20 times.
    // Thread 3 prints "t3 6003000 2002 20".
    EXPECT_EQ(outputs[static_cast<size_t>(t)], p + " " + std::to_string(2001000 * t) + " " + std::to_string(2000 + p.size()) + " 20\n");
  }
}

TEST(Host, UsesHandlerRefusalFailsWithoutMessage) {
  Compiler c(DeclareWorld);
  EXPECT_FALSE(c.Compile("uses World, Nowhere;\nbegin end."));
  EXPECT_TRUE(c.messages().empty());
  // Unit names ignore case, so this names one unit twice. The same compiler is used for all three
  // sources, which also shows that no message or unit is carried over to the next compilation.
  EXPECT_FALSE(c.Compile("uses World, world;\nbegin end."));
  ASSERT_EQ(c.messages().size(), 1u);
  EXPECT_NE(c.messages()[0].text.find("Duplicate identifier"), std::string::npos);
  EXPECT_TRUE(c.Compile("uses world;\nbegin end."));
}

TEST(Host, BadDeclarationsFailTheCompilationWithAMessage) {
  Compiler c([](Compiler& comp, const std::string& unit) {
    if (unit == "SYSTEM") return true;
    // TMissing is declared nowhere, so the declaration is refused. The handler still returns true,
    // so it is the failed declaration itself that must fail the compilation.
    EXPECT_FALSE(comp.AddFunction("function Broken(X: TMissing): Integer;"));
    return true;
  });
  EXPECT_FALSE(c.Compile("uses Bad;\nbegin end."));
  ASSERT_FALSE(c.messages().empty());
  // The message repeats the declaration as given, and that begins with its own "function", hence
  // the doubled word. The position is the unit's name in the uses clause, column 6.
  EXPECT_EQ(c.messages()[0].text, "Unable to register function function Broken(X: TMissing): Integer;");
  EXPECT_EQ(c.messages()[0].row, 1u);
  EXPECT_EQ(c.messages()[0].col, 6u);
}

}  // namespace
}  // namespace veyrune::pascal::testing
