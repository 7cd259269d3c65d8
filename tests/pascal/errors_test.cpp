// Compile errors point at the right place; every run-time error ends the run
// with its code and position, and a script's try/except catches all of them
// except the stop request.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <tuple>

#include "script_host.h"

namespace veyrune::pascal::testing {
namespace {

// One script that must be refused, with the place of its first error. Rows and columns count from
// 1, and text is a fragment, so the rest of the wording may change freely.
struct CompileCase {
  const char* name;
  const char* source;
  uint32_t row, col;
  const char* text;  // part of the message
};

class CompileErrors : public ::testing::TestWithParam<CompileCase> {};

TEST_P(CompileErrors, PointAtTheFault) {
  const CompileCase& c = GetParam();
  std::string src = c.source;
  RunResult r = CompileAndRun(src);
  ASSERT_FALSE(r.compiled);
  // Later checks read messages[0], so an empty list has to end the test here.
  ASSERT_FALSE(r.messages.empty());
  // Further errors may follow the first one, but their order matters: UnterminatedString also uses
  // an undeclared X, and still the open quote must be reported first.
  const Message& m = r.messages[0];
  EXPECT_EQ(m.kind, MessageKind::Error);
  EXPECT_EQ(m.row, c.row) << m.FullText();
  EXPECT_EQ(m.col, c.col) << m.FullText();
  EXPECT_NE(m.text.find(c.text), std::string::npos) << m.FullText();
  // The offset is the same place, counted in characters from 0.
  uint32_t row = 1, col = 1;
  // Walks the source up to the offset and rebuilds row and column. In MissingSemicolon the newline
  // is character 14, so offset 15 gives row 2, column 1. An offset equal to the source length is
  // valid too: MissingEnd points just past its last newline.
  for (uint32_t i = 0; i < m.offset && i < src.size(); ++i) {
    if (src[i] == '\n') {
      ++row;
      col = 1;
    } else {
      ++col;
    }
  }
  EXPECT_EQ(row, m.row);
  EXPECT_EQ(col, m.col);
  EXPECT_EQ(m.FullText(), "[Error] (" + std::to_string(c.row) + ":" + std::to_string(c.col) + "): " + m.text);
}

// The column belongs to the token at fault, which is not always where the construct starts.
// VarArgumentNeedsVariable expects column 7, the '+' of "1 + 2", since the sum as a whole is not a
// variable. WrongArgumentCount points at the routine name, and ConstantIndexOutOfRange at the
// index itself.
const CompileCase kCompileCases[] = {
    {"UnknownIdentifier", "uses TestIO;\nvar X: Integer;\nbegin\n  X := Foo + 1;\nend.", 4, 8, "Unknown identifier 'Foo'"},
    {"MissingSemicolon", "var X: Integer\nbegin\nend.", 2, 1, "';' expected but 'begin' found"},
    {"IncompatibleTypes", "var X: Integer;\nbegin\n  X := 'text';\nend.", 3, 8, "Incompatible types"},
    {"DuplicateIdentifier", "var X: Integer;\n    X: String;\nbegin end.", 2, 5, "Duplicate identifier 'X'"},
    {"WrongArgumentCount", "procedure P(A: Integer); begin end;\nbegin\n  P(1, 2);\nend.", 3, 3, "Wrong number of parameters"},
    {"VarArgumentNeedsVariable", "procedure P(var A: Integer); begin end;\nbegin\n  P(1 + 2);\nend.", 3, 7, "Variable identifier expected"},
    {"BreakOutsideLoop", "begin\n  Break;\nend.", 2, 3, "BREAK not allowed"},
    {"UnterminatedString", "begin\n  X := 'abc\nend.", 2, 8, "unterminated"},
    {"UnknownType", "var X: TNothing;\nbegin end.", 1, 8, "Unknown type 'TNothing'"},
    {"MissingEnd", "begin\n  if True then\n", 3, 1, "expected"},
    {"ForwardNotSolved", "procedure P; forward;\nbegin end.", 1, 11, "Forward declaration not solved"},
    {"ConstantIndexOutOfRange", "var A: array[1..3] of Integer;\nbegin\n  A[4] := 1;\nend.", 3, 5, "out of range"},
    {"AssignToLoopVariable", "var I: Integer;\nbegin\n  for I := 1 to 3 do I := 5;\nend.", 3, 22, "for-loop variable"},
    {"UnknownUnitMember", "uses TestIO;\nbegin\n  TestIO.Print('x');\nend.", 3, 3, "Unknown identifier"},
};

// The case names become test names, so they must be unique and hold just letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Scripts, CompileErrors, ::testing::ValuesIn(kCompileCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Neither A nor B is declared. The compiler has to go on after the first bad assignment, and
// exactly two messages means that a bad operand brings no follow-up error with it.
TEST(CompileErrorsCollect, EverySemanticErrorIsReported) {
  RunResult r = CompileAndRun("var X: Integer;\nbegin\n  X := A;\n  X := B;\nend.");
  ASSERT_EQ(r.messages.size(), 2u);
  EXPECT_EQ(r.messages[0].row, 3u);
  EXPECT_EQ(r.messages[1].row, 4u);
}

TEST(CompileErrorsCollect, DeepNestingIsAnErrorNotACrash) {
  // Four ways to nest an expression: parentheses, unary minus, not, and array indexing. Each has
  // to run into the depth limit.
  for (const char* open : {"(", "-", "not ", "A["}) {
    std::string expr;
    for (int i = 0; i < 100000; ++i) expr += open;
    // The closing brackets are left out, so the depth error must be raised on the way in, before
    // the parser could miss them.
    RunResult r = CompileAndRun("var A: array of Integer; X: Integer;\nbegin X := " + expr + "1; end.");
    ASSERT_FALSE(r.compiled) << open;
    ASSERT_FALSE(r.messages.empty());
    EXPECT_NE(r.messages[0].text.find("nested too deeply"), std::string::npos) << r.messages[0].text;
  }
  // Long flat chains are deep trees too.
  std::string sum = "1";
  // Without parentheses, 1+1+1 still groups as (1+1)+1, so 100000 additions make a tree about that
  // deep for whatever walks it by recursion.
  for (int i = 0; i < 100000; ++i) sum += "+1";
  RunResult r = CompileAndRun("var X: Integer;\nbegin X := " + sum + "; end.");
  EXPECT_FALSE(r.compiled);
  std::string blocks;
  // These blocks are never closed, so a refusal is certain; what counts is that nested statements
  // come back with a result as nested expressions do.
  for (int i = 0; i < 100000; ++i) blocks += "begin ";
  r = CompileAndRun(blocks);
  EXPECT_FALSE(r.compiled);
}

// One statement that compiles but fails when run. Both parameterized tests use it: unguarded,
// message may be any part of the error text; in a handler it must be the whole of E.Message.
struct RuntimeCase {
  const char* name;
  const char* statement;  // runs on line 5 of the script
  ErrorCode code;
  uint32_t row;
  uint32_t col;
  const char* message;    // E.Message in a handler
};

// Puts the statement on row 5 in both forms: three header rows, then "begin" or "begin try" on row
// 4. Changing the number of header rows would shift the expected rows in the table. Deep sits on
// row 3, where the StackOverflow case expects its error.
std::string RuntimeScript(const RuntimeCase& c, bool guarded) {
  std::string s =
      "uses TestIO;\n"
      "var A: array of Integer; S: String; Z: Integer; F: Double;\n"
      "function Deep(N: Integer): Integer; begin Result := Deep(N + 1) + 1; end;\n";
  if (guarded) {
    s += "begin try\n" + std::string(c.statement) +
         "\nexcept on E: Exception do Print('caught: ' + E.Message); end; Print('after'); end.";
  } else {
    s += "begin\n" + std::string(c.statement) + "\nend.";
  }
  return s;
}

class RuntimeErrors : public ::testing::TestWithParam<RuntimeCase> {};

TEST_P(RuntimeErrors, EndTheRunWithCodeAndPosition) {
  const RuntimeCase& c = GetParam();
  RunResult r = CompileAndRun(RuntimeScript(c, false));
  ASSERT_TRUE(r.compiled) << r.FirstMessage();
  EXPECT_FALSE(r.ran);
  EXPECT_EQ(r.error, c.code) << r.error_text;
  EXPECT_EQ(r.error_row, c.row) << r.error_text;
  EXPECT_EQ(r.error_col, c.col) << r.error_text;
  // Searching backwards from position 0 can match at the start alone, so a result of 0 means the
  // text begins with this prefix.
  EXPECT_EQ(r.error_text.rfind("[Runtime error] (" + std::to_string(c.row) + ":" + std::to_string(c.col) + "): ", 0), 0u)
      << r.error_text;
  EXPECT_NE(r.error_text.find(c.message), std::string::npos) << r.error_text;
}

// A handled error leaves the run successful. E.Message must come without the position prefix, and
// the 'after' line proves that execution goes on behind the try statement.
TEST_P(RuntimeErrors, ScriptHandlersCatchThem) {
  const RuntimeCase& c = GetParam();
  RunResult r = CompileAndRun(RuntimeScript(c, true));
  ASSERT_TRUE(r.compiled) << r.FirstMessage();
  EXPECT_TRUE(r.ran) << r.error_text;
  EXPECT_EQ(r.output, "caught: " + std::string(c.message) + "\nafter\n");
}

// Columns follow the operation that fails. "Z := 7 div Z" reports column 16, the div operator.
// Reading A[3] reports the bracket at column 24, while storing to A[-1] reports column 18, where
// the assignment starts. Arrays of length 3 take indexes 0 to 2, and strings count from 1, so S[0]
// and S[4] of 'abc' both fail.
const RuntimeCase kRuntimeCases[] = {
    {"DivisionByZero", "Z := 0; Z := 7 div Z;", ErrorCode::DivisionByZero, 5, 16, "Division by zero"},
    {"ModuloByZero", "Z := 0; Z := 7 mod Z;", ErrorCode::DivisionByZero, 5, 16, "Division by zero"},
    {"FloatDivisionByZero", "F := 0; F := 1 / F;", ErrorCode::DivisionByZero, 5, 16, "Division by zero"},
    {"ArrayIndex", "SetLength(A, 3); Z := A[3];", ErrorCode::RangeError, 5, 24, "Range check error"},
    {"ArrayIndexStore", "SetLength(A, 3); A[-1] := 1;", ErrorCode::RangeError, 5, 18, "Range check error"},
    {"StringPosition", "S := 'abc'; Z := Ord(S[4]);", ErrorCode::RangeError, 5, 23, "Range check error"},
    {"StringPositionStore", "S := 'abc'; S[0] := 'x';", ErrorCode::RangeError, 5, 13, "Range check error"},
    {"InvalidInteger", "Z := StrToInt('12a');", ErrorCode::InvalidInteger, 5, 6, "\"12a\" is an invalid integer"},
    {"StackOverflow", "Z := Deep(0);", ErrorCode::StackOverflow, 3, 53, "Stack overflow"},
    {"HugeSetLength", "SetLength(A, 1000000000);", ErrorCode::OutOfMemory, 5, 1, "Out of memory"},
    {"HugeString", "SetLength(S, 2000000000);", ErrorCode::OutOfMemory, 5, 1, "Out of memory"},
    {"ScriptRaised", "raise Exception.Create('bad thing');", ErrorCode::ScriptError, 5, 1, "bad thing"},
};

INSTANTIATE_TEST_SUITE_P(Scripts, RuntimeErrors, ::testing::ValuesIn(kRuntimeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The position is that of the recursive call on row 3, not of the outer call on row 5 that began
// the chain.
TEST(RuntimeErrorsStackOverflow, ReportsTheRecursingLine) {
  RunResult r = CompileAndRun(
      "function F(N: Integer): Integer;\nbegin\n  Result := F(N + 1);\nend;\nbegin F(0); end.");
  EXPECT_EQ(r.error, ErrorCode::StackOverflow);
  EXPECT_EQ(r.error_row, 3u);
}

// The finally part runs after the division has failed, yet the reported row stays 5: running the
// cleanup must not replace the pending error or its position.
TEST(RuntimeErrorsFinally, FinallyRunsAndTheErrorGoesOn) {
  RunResult r = CompileAndRun(
      "uses TestIO;\nvar Z: Integer;\nbegin\n  try\n    Z := 0; Z := 1 div Z;\n  finally\n    Print('cleanup');\n  end;\n"
      "  Print('not reached');\nend.");
  EXPECT_FALSE(r.ran);
  EXPECT_EQ(r.error, ErrorCode::DivisionByZero);
  EXPECT_EQ(r.error_row, 5u);
  EXPECT_EQ(r.output, "cleanup\n");
}

// A text put together from two files, as a host inserts a shared file (1)
// into a script (0) before the script's main block: positions are each
// file's own.
struct PiecedText {
  std::string text;
  SourceMap pieces;
};
PiecedText InsertBeforeMainBlock(const std::string& script, const std::string& shared) {
  const auto at = static_cast<uint32_t>(script.rfind("begin"));
  uint32_t row = 1, col = 1;
  for (uint32_t i = 0; i < at; ++i) {
    if (script[i] == '\n') {
      ++row;
      col = 1;
    } else {
      ++col;
    }
  }
  return {script.substr(0, at) + shared + script.substr(at),
          {{at, 1, 0, 1, 1}, {static_cast<uint32_t>(at + shared.size()), 0, at, row, col}}};
}

TEST(PiecedText, MessagesStandInTheFileOfTheirPlace) {
  const std::string shared = "procedure Shared;\nbegin\n  Print('s');\nend;\n";
  struct Case {
    const char* name;
    std::string script;
    std::string shared;
    uint16_t file;
    uint32_t row, col, offset;
  };
  const Case cases[] = {
      {"script", "uses TestIO;\nbegin\n  Shared;\n  Foo;\nend.", shared, 0, 4, 3, 31},
      {"shared", "uses TestIO;\nbegin\n  Shared;\nend.", "procedure Shared;\nbegin\n  Bar;\nend;\n", 1, 3, 3, 26},
      // The end of the text is the script's, after the shared text.
      {"end of text", "uses TestIO;\nbegin\n  Shared;\n", shared, 0, 4, 1, 29},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PiecedText pieced = InsertBeforeMainBlock(c.script, c.shared);
    RunResult r = CompileAndRun(pieced.text, 0, pieced.pieces);
    ASSERT_FALSE(r.compiled);
    ASSERT_FALSE(r.messages.empty());
    const Message& m = r.messages[0];
    EXPECT_EQ(std::tuple(m.file, m.row, m.col, m.offset), std::tuple(c.file, c.row, c.col, c.offset)) << m.FullText();
    EXPECT_EQ(m.FullText(), "[Error] (" + std::to_string(c.row) + ":" + std::to_string(c.col) + "): " + m.text);
  }
}

TEST(PiecedText, RunTimeErrorsStandInTheFileOfTheCodeThatRaisedThem) {
  const std::string shared = "procedure Fail(Z: Integer);\nbegin\n  Print(IntToStr(1 div Z));\nend;\n";
  struct Case {
    const char* name;
    std::string script;
    uint16_t file;
    uint32_t row, col;
  };
  const Case cases[] = {
      {"script", "uses TestIO;\nvar Z: Integer;\nbegin\n  Fail(1);\n  Z := 2 div Z;\nend.", 0, 5, 10},
      {"shared routine", "uses TestIO;\nbegin\n  Fail(0);\nend.", 1, 3, 20},
      // Raised again by the script's handler: still where it first happened.
      {"raised again", "uses TestIO;\nbegin\n  try\n    Fail(0);\n  except\n    raise;\n  end;\nend.", 1, 3, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PiecedText pieced = InsertBeforeMainBlock(c.script, shared);
    RunResult r = CompileAndRun(pieced.text, 0, pieced.pieces);
    ASSERT_TRUE(r.compiled) << r.FirstMessage();
    EXPECT_EQ(r.error, ErrorCode::DivisionByZero);
    EXPECT_EQ(std::tuple(r.error_file, r.error_row, r.error_col), std::tuple(c.file, c.row, c.col)) << r.error_text;
    EXPECT_EQ(r.error_text, "[Runtime error] (" + std::to_string(c.row) + ":" + std::to_string(c.col) +
                                "): Division by zero");
  }
}

// A compiled script with one host function that the test controls.
struct StopHost {
  std::shared_ptr<const Program> program;
  // Compiles at once and keeps the program, which is shared and so outlives the local compiler.
  // The check does not abort, because fatal assertions cannot be used in a constructor.
  explicit StopHost(const std::string& source) {
    Compiler c([](Compiler& comp, const std::string& unit) {
      if (unit == "SYSTEM") return true;
      // The chain stops at the first declaration that is refused, and the unit is then refused as
      // well.
      return unit == "HOST" && comp.AddFunction("procedure Tick;") && comp.AddFunction("procedure Mark(N: Integer);");
    });
    EXPECT_TRUE(c.Compile(source)) << (c.messages().empty() ? "" : c.messages()[0].FullText());
    program = c.program();
  }
};

TEST(Stop, EndsAnEndlessLoopFromAnotherThreadAndIsNotCaught) {
  StopHost host(
      "uses Host;\nvar I: Integer;\nbegin\n  try\n    while True do begin Inc(I); Tick; end;\n"
      "  except\n    Mark(1);\n  end;\n  Mark(2);\nend.");
  // Atomic because the stopper thread reads the counter while the running script raises it.
  std::atomic<int> ticks{0};
  std::atomic<int> marks{0};
  Executor ex;
  ex.RegisterFunction("TICK", [&](NativeCall&) { ++ticks; });
  ex.RegisterFunction("MARK", [&](NativeCall&) { ++marks; });
  // Loading is checked before the thread starts: leaving the test with an unjoined thread would
  // terminate the process.
  ASSERT_TRUE(ex.Load(host.program));
  // Waiting for 1000 ticks makes sure the request arrives while the loop is really running, not
  // before Run begins.
  std::thread stopper([&] {
    while (ticks.load() < 1000) std::this_thread::yield();
    ex.Stop();
  });
  bool ok = ex.Run();
  stopper.join();
  EXPECT_FALSE(ok);
  EXPECT_EQ(ex.error_code(), ErrorCode::Stopped);
  // Zero marks shows both that the except part was skipped and that nothing after the try
  // statement ran.
  EXPECT_EQ(marks.load(), 0);
  EXPECT_EQ(ex.error_row(), 5u);
}

// The request comes from inside a host function on the running thread, so plain counters are
// enough.
TEST(Stop, TakesEffectAfterTheHostFunctionReturns) {
  StopHost host("uses Host;\nbegin\n  Tick;\n  Mark(1);\nend.");
  int inside_after_stop = 0;
  int marks = 0;
  Executor ex;
  ex.RegisterFunction("TICK", [&](NativeCall& call) {
    call.executor().Stop();
    ++inside_after_stop;  // the host function itself runs to its end
  });
  ex.RegisterFunction("MARK", [&](NativeCall&) { ++marks; });
  ASSERT_TRUE(ex.Load(host.program));
  EXPECT_FALSE(ex.Run());
  EXPECT_EQ(ex.error_code(), ErrorCode::Stopped);
  EXPECT_EQ(inside_after_stop, 1);
  EXPECT_EQ(marks, 0);
  // The stop is noticed at the next statement, Mark on row 4, which is reported but not carried
  // out.
  EXPECT_EQ(ex.error_row(), 4u);
}

TEST(Stop, ARequestBeforeTheRunStopsItAndALaterLoadClearsIt) {
  StopHost host("uses Host;\nbegin\n  Mark(1);\nend.");
  int marks = 0;
  Executor ex;
  ex.RegisterFunction("TICK", [](NativeCall&) {});
  ex.RegisterFunction("MARK", [&](NativeCall&) { ++marks; });
  ASSERT_TRUE(ex.Load(host.program));
  // A request made between Load and Run is kept, so the script ends before its first call. The
  // second Load below drops it, and the same executor then runs normally.
  ex.Stop();
  EXPECT_FALSE(ex.Run());
  EXPECT_EQ(ex.error_code(), ErrorCode::Stopped);
  EXPECT_EQ(marks, 0);
  ASSERT_TRUE(ex.Load(host.program));
  EXPECT_TRUE(ex.Run());
  EXPECT_EQ(marks, 1);
}

// Loops with empty bodies must use up steps too. The for loop would end by itself, but only after
// about two billion rounds.
TEST(StepLimit, EndsEndlessLoopsAndRecursion) {
  for (const char* src : {"begin while True do ; end.", "begin repeat until False; end.",
                          "procedure P; begin P; end; begin P; end.",
                          "var I: Integer; begin for I := 0 to MaxInt do ; end."}) {
    RunResult r = CompileAndRun(src, 10000);
    ASSERT_TRUE(r.compiled) << src;
    EXPECT_FALSE(r.ran) << src;
    // The endless recursion may fill the call stack before it has used 10000 steps, so either
    // error is accepted.
    EXPECT_TRUE(r.error == ErrorCode::StepLimit || r.error == ErrorCode::StackOverflow) << src << r.error_text;
  }
}

}  // namespace
}  // namespace veyrune::pascal::testing
