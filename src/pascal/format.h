#pragma once
// Text conversions shared by the built-ins: Format, FloatToStr, IntToHex,
// and the readers of StrToInt and StrToFloat.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace veyrune::pascal {

struct FormatValue {
  int kind = 0;  // FormatArg kinds of builtins.h
  int64_t i = 0;
  double f = 0;
  std::string s;
};
using FormatArgs = std::vector<FormatValue>;

// Format's patterns: %d %u %x %s %f %e %g %n with [index:][-][width][.precision].
// False for a bad pattern or an argument of the wrong kind.
bool FormatText(std::string_view pattern, const FormatArgs& args, std::string& out);
// Fixed notation with prec decimals, ties rounded away from zero.
std::string FixedText(double v, int prec);
// 15 significant digits, exponent form as 1.5E-7.
std::string FloatToText(double v);
// Hex digits, upper case; negative Integers as 32-bit patterns.
std::string IntToHexText(int64_t v, int digits);
// Decimal or $hex, optional sign and leading blanks; false when no integer.
bool ParseInteger(std::string_view text, int64_t& out);
bool ParseFloat(std::string_view text, double& out);

}  // namespace veyrune::pascal
