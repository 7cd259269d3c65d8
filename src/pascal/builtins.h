#pragma once
// The engine's own functions (Length, Copy, IntToStr, Format, ...). The
// checker types their calls, the code generator turns the cheap ones into
// instructions and the rest into one BUILTIN instruction whose operand c is
// the id below; the machine runs those in RunBuiltin.

#include <cstdint>
#include <string>
#include <string_view>

namespace veyrune::pascal {

#define VEYRUNE_PASCAL_BUILTINS(X)                                                    \
  X(Length) X(SetLength) X(High) X(Low) X(Copy) X(Pos) X(Delete) X(Insert)             \
  X(IntToStr) X(StrToInt) X(StrToIntDef) X(StrToInt64) X(StrToInt64Def) X(IntToHex) X(UpperCase)        \
  X(LowerCase) X(Trim) X(TrimLeft) X(TrimRight) X(StringOfChar) X(Chr) X(Ord) X(Inc)   \
  X(Dec) X(Succ) X(Pred) X(Abs) X(Odd) X(Sqr) X(Sqrt) X(Round) X(Trunc) X(Int)         \
  X(Frac) X(FloatToStr) X(StrToFloat) X(Format) X(Random) X(Randomize) X(Include)      \
  X(Exclude) X(Sin) X(Cos) X(ArcTan) X(Exp) X(Ln) X(Pi) X(Power) X(Min) X(Max)         \
  X(BoolToStr) X(CompareStr) X(CompareText) X(SameText) X(StrToFloatDef) X(Ceil)       \
  X(Floor) X(Concat) X(QuotedStr) X(AbsInt) X(SqrInt) X(Halt)      \
  X(ReverseString) X(StringReplace) X(CopyArray) \
  X(DupeString) X(LeftStr) X(RightStr)

enum class Builtin : int32_t {
#define X(name) name,
  VEYRUNE_PASCAL_BUILTINS(X)
#undef X
  Count
};

// By upper-case name; Builtin::Count when the name is no built-in.
Builtin FindBuiltin(std::string_view upper_name);

// Kinds of the Format arguments, packed 3 bits each into the instruction's
// operand d (at most 10 arguments).
enum FormatArg : int32_t { kFmtInt = 1, kFmtFloat = 2, kFmtString = 3, kFmtChar = 4, kFmtBool = 5 };
constexpr int kMaxFormatArgs = 10;

}  // namespace veyrune::pascal
