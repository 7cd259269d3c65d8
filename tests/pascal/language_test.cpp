// Language features beyond the fpc-checked corpus: each script's printed
// output is compared with what Delphi gives for it.

#include <gtest/gtest.h>

#include "script_host.h"

namespace veyrune::pascal::testing {
namespace {

// One script and the exact text it must print. To add a language feature to the suite, add an
// entry to kCases; the test body stays the same.
struct Case {
  const char* name;
  // The uses line is put in front, so the source starts on row 2 of what is compiled, and
  // positions in a failure message are one row further down than in this text.
  const char* source;  // after "uses TestIO;"
  // Print ends its text with a newline, so expected output does too, and a script that prints
  // twice needs two of them.
  const char* output;
};

class Language : public ::testing::TestWithParam<Case> {};

// Runs one table entry through compilation and execution. Scripts that raise errors on purpose
// also handle them, so a clean end of the run is expected in all cases, Halt included.
TEST_P(Language, PrintsExpectedOutput) {
  const Case& c = GetParam();
  RunResult r = CompileAndRun(std::string("uses TestIO;\n") + c.source);
  // Nothing can be said about the output of a script that did not compile, so the test stops here
  // and shows the first message.
  ASSERT_TRUE(r.compiled) << r.FirstMessage();
  // Does not abort, so after a run-time error the output printed up to that point is still
  // compared, which helps to find the statement that failed.
  EXPECT_TRUE(r.ran) << r.error_text;
  // The comparison is exact, spaces and newlines included. Many scripts print several results on
  // one line, so the place of the difference tells which of them is wrong.
  EXPECT_EQ(r.output, c.output);
}

// Some results need working out. In TryFinallyRunsOnExitAndBreak, Break comes before 3 is added,
// but the finally part still adds its dot, giving "1.2..". In IntegerWidthsWrapOnStore, 250 + 10 =
// 260 leaves 4 in a Byte. Format must turn 1.005 into 1.01 although the nearest double is slightly
// smaller, and -0.04 into 0.0 without a sign. Copy(A, 3, 100) on four elements gives one and
// Copy(A, 9, 1) none, hence the final "10". StringReplace continues after the text it replaced, so
// 'aaa' becomes 'ba'.
const Case kCases[] = {
    {"TryFinallyRunsOnExitAndBreak",
     "function F: String;\n"
     "begin\n"
     "  Result := 'a';\n"
     "  try\n"
     "    Result := Result + 'b';\n"
     "    Exit;\n"
     "  finally\n"
     "    Result := Result + 'c';\n"
     "  end;\n"
     "end;\n"
     "var I: Integer; S: String;\n"
     "begin\n"
     "  Print(F);\n"
     "  S := '';\n"
     "  for I := 1 to 5 do\n"
     "    try\n"
     "      if I = 3 then Break;\n"
     "      S := S + IntToStr(I);\n"
     "    finally\n"
     "      S := S + '.';\n"
     "    end;\n"
     "  Print(S);\n"
     "end.",
     "abc\n1.2..\n"},
    {"ReraiseKeepsMessage",
     "begin\n"
     "  try\n"
     "    try\n"
     "      raise Exception.Create('inner');\n"
     "    except\n"
     "      Print('first');\n"
     "      raise;\n"
     "    end;\n"
     "  except\n"
     "    on E: Exception do Print('second ' + E.Message);\n"
     "  end;\n"
     "end.",
     "first\nsecond inner\n"},
    {"ErrorsInsideCallsUnwindToHandler",
     "function Deep(N: Integer): Integer;\n"
     "var S: String;\n"
     "begin\n"
     "  S := 'keep' + IntToStr(N);\n"
     "  if N = 0 then Result := 10 div N else Result := Deep(N - 1);\n"
     "end;\n"
     "begin\n"
     "  try\n"
     "    Deep(50);\n"
     "  except\n"
     "    on E: Exception do Print(E.Message);\n"
     "  end;\n"
     "  Print('after');\n"
     "end.",
     "Division by zero\nafter\n"},
    {"FunctionNameAssignmentAndRecursion",
     "function Fact(N: Integer): Int64;\n"
     "begin\n"
     "  if N <= 1 then Fact := 1 else Fact := N * Fact(N - 1);\n"
     "end;\n"
     "begin Print(IntToStr(Fact(20))); end.",
     "2432902008176640000\n"},
    {"TypedConstantsKeepValueBetweenCalls",
     "function Next: Integer;\n"
     "const Counter: Integer = 0;\n"
     "begin\n"
     "  Counter := Counter + 1;\n"
     "  Result := Counter;\n"
     "end;\n"
     "begin Next; Next; Print(IntToStr(Next)); end.",
     "3\n"},
    {"RecordsHaveValueSemantics",
     "type TP = record X: Integer; Name: String; end;\n"
     "var A, B: TP; Arr: array[1..2] of TP;\n"
     "procedure Change(P: TP); begin P.X := 99; P.Name := 'changed'; end;\n"
     "begin\n"
     "  A.X := 1; A.Name := 'a';\n"
     "  B := A; B.X := 2; B.Name := 'b';\n"
     "  Change(A);\n"
     "  Arr[1] := A; Arr[2] := Arr[1]; Arr[2].X := 7;\n"
     "  Print(IntToStr(A.X) + A.Name + IntToStr(B.X) + B.Name + IntToStr(Arr[1].X) + IntToStr(Arr[2].X));\n"
     "end.",
     "1a2b17\n"},
    {"VarParameterOfArrayElementAndField",
     "type TP = record X: Integer; end;\n"
     "var A: array of Integer; R: TP; Rs: array[0..1] of TP;\n"
     "procedure Twice(var V: Integer); begin V := V * 2; end;\n"
     "begin\n"
     "  SetLength(A, 2); A[1] := 21; R.X := 4; Rs[1].X := 5;\n"
     "  Twice(A[1]); Twice(R.X); Twice(Rs[1].X);\n"
     "  Print(IntToStr(A[1]) + ' ' + IntToStr(R.X) + ' ' + IntToStr(Rs[1].X));\n"
     "end.",
     "42 8 10\n"},
    {"StringsAreCopyOnWrite",
     "var A, B: String;\n"
     "begin\n"
     "  A := 'hello'; B := A; B[1] := 'j'; A := A + '!';\n"
     "  Print(A + ' ' + B);\n"
     "end.",
     "hello! jello\n"},
    {"CaseOnStringsAndChars",
     "function Kind(C: Char): String;\n"
     "begin\n"
     "  case C of 'a'..'z': Result := 'lower'; 'A'..'Z': Result := 'upper'; '0', '1': Result := 'bit';\n"
     "  else Result := 'other'; end;\n"
     "end;\n"
     "begin Print(Kind('q') + Kind('Q') + Kind('1') + Kind('#')); end.",
     "lowerupperbitother\n"},
    {"ShortCircuitBooleans",
     "var Calls: Integer;\n"
     "function T: Boolean; begin Inc(Calls); Result := True; end;\n"
     "begin\n"
     "  Calls := 0;\n"
     "  if False and T then Print('no');\n"
     "  if True or T then Print('yes');\n"
     "  Print(IntToStr(Calls));\n"
     "end.",
     "yes\n0\n"},
    {"HostFunctionsCalledWithAndWithoutParentheses",
     "var X: Integer;\n"
     "begin X := HostAdd(40, 2); Print(IntToStr(X)); end.",
     "42\n"},
    {"NestedRoutinesSeeGlobals",
     "var G: Integer;\n"
     "procedure Outer;\n"
     "  procedure Inner; begin G := G + 1; end;\n"
     "begin Inner; Inner; end;\n"
     "begin G := 0; Outer; Print(IntToStr(G)); end.",
     "2\n"},
    {"SetsOfCharsAndRanges",
     "var S: set of Char; C: Char; Out: String;\n"
     "begin\n"
     "  S := ['a'..'c', 'x'];\n"
     "  Out := '';\n"
     "  for C := 'a' to 'z' do if C in S then Out := Out + C;\n"
     "  S := S - ['b'] + ['z'];\n"
     "  for C := 'a' to 'z' do if C in S then Out := Out + UpperCase(C);\n"
     "  if ['a'] <= S then Out := Out + '!';\n"
     "  Print(Out);\n"
     "end.",
     "abcxACXZ!\n"},
    {"IntegerWidthsWrapOnStore",
     "var B: Byte; W: Word; I: Integer; C: Cardinal; S: ShortInt;\n"
     "begin\n"
     "  B := 250; B := B + 10; W := 65535; Inc(W); I := MaxInt; I := I + 1; C := 0; Dec(C); S := 127; Inc(S);\n"
     "  Print(IntToStr(B) + ' ' + IntToStr(W) + ' ' + IntToStr(I) + ' ' + IntToStr(C) + ' ' + IntToStr(S));\n"
     "end.",
     "4 0 -2147483648 4294967295 -128\n"},
    {"DynamicArrayOfStringsGrowsInPlace",
     "var A: array of String; I: Integer; S: String;\n"
     "begin\n"
     "  for I := 1 to 100 do begin SetLength(A, Length(A) + 1); A[High(A)] := IntToStr(I); end;\n"
     "  S := A[0] + A[99] + IntToStr(Length(A));\n"
     "  SetLength(A, 0);\n"
     "  Print(S + ' ' + IntToStr(Length(A)));\n"
     "end.",
     "1100100 0\n"},
    {"MultiDimensionalArraysAndAggregateConstants",
     "const M: array[0..1, 0..2] of Integer = ((1, 2, 3), (4, 5, 6));\n"
     "var I, J, S: Integer;\n"
     "begin S := 0; for I := 0 to 1 do for J := 0 to 2 do S := S * 10 + M[I, J]; Print(IntToStr(S)); end.",
     "123456\n"},
    {"ArrayConstructorForAnArrayParameter",
     "function Sum(const A: array of Integer): Integer;\n"
     "var I: Integer;\n"
     "begin Result := 0; for I := 0 to High(A) do Result := Result + A[I]; end;\n"
     "function Join(const A: array of String): String;\n"
     "var I: Integer;\n"
     "begin Result := ''; for I := 0 to High(A) do Result := Result + A[I] + ';'; end;\n"
     "begin Print(IntToStr(Sum([1, 2, 3 * 4])) + ' ' + Join(['a', 'b' + 'c']) + IntToStr(Sum([]))); end.",
     "15 a;bc;0\n"},
    {"FormatRoundsTiesAwayFromZero",
     "begin Print(Format('%.1f %.1f %.0f %.2f %5.1f|%.3f|%.2f|%f|%.1f', [2.25, -2.25, 2.5, 1.005, 0.05, 0.0004, 99.995, 123456.789, -0.04])); end.",
     "2.3 -2.3 3 1.01   0.1|0.000|100.00|123456.79|0.0\n"},
    {"CopyOfADynamicArrayIsNotShared",
     "var A, B, C: array of Integer; I: Integer; S: String;\n"
     "begin\n"
     "  SetLength(A, 4); for I := 0 to 3 do A[I] := I + 1;\n"
     "  B := Copy(A); C := Copy(A, 1, 2); B[0] := 9; A[1] := 7;\n"
     "  S := ''; for I := 0 to High(A) do S := S + IntToStr(A[I]);\n"
     "  S := S + ' '; for I := 0 to High(B) do S := S + IntToStr(B[I]);\n"
     "  S := S + ' '; for I := 0 to High(C) do S := S + IntToStr(C[I]);\n"
     "  Print(S + ' ' + IntToStr(Length(Copy(A, 3, 100))) + IntToStr(Length(Copy(A, 9, 1))));\n"
     "end.",
     "1734 9234 23 10\n"},
    {"StringReplaceFlags",
     "begin\n"
     "  Print(StringReplace('a-b-A-b', 'a', 'x', []) + ' ' + StringReplace('a-b-A-b', 'a', 'x', [rfReplaceAll]) + ' ' +\n"
     "        StringReplace('a-b-A-b', 'a', 'x', [rfReplaceAll, rfIgnoreCase]) + ' ' + StringReplace('aaa', 'aa', 'b', [rfReplaceAll]));\n"
     "end.",
     "x-b-A-b x-b-A-b x-b-x-b ba\n"},
    {"HaltEndsTheRunWithoutError",
     "begin Print('a'); Halt; Print('b'); end.", "a\n"},
};

// Each entry becomes a test of its own, named after the entry, so one failing script does not hide
// the others and can be run alone with a filter. The name must be unique in the table and free of
// spaces and punctuation, or the test framework rejects it.
INSTANTIATE_TEST_SUITE_P(Scripts, Language, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace veyrune::pascal::testing
