// The built-in functions at run time, text formatting, and the host's typed
// access to values (ValueRef, NativeCall).

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "pascal/checker.h"
#include "pascal/executor.h"
#include "pascal/format.h"

namespace veyrune::pascal {

namespace {

// Stands in for the contents of a record or array whose storage pointer is null. Field and Element
// return views of it by casting away const, so they must mark those views read-only: a write would
// change what every other empty value reads.
const Slot kZeroSlot{};

// Builds the new string before releasing the old one, because text may point into the string dst
// holds, as when SetString is given the same value's AsString. dst must already hold a valid or
// null reference, since it gets released.
void SetStr(Slot& dst, std::string_view text) {
  StrObj* s = NewString(text);
  ReleaseAny(dst);
  dst.s = s;
}

// Folds byte by byte, so the length never changes. StringReplace depends on that: it searches the
// folded copy and uses the positions it finds in the original.
std::string Lower(std::string_view s) {
  std::string u(s);
  for (auto& c : u) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return u;
}

// Compares bytes as unsigned values and returns the difference, not just -1, 0 or 1. When one text
// is a prefix of the other the lengths decide: "ab" against "abcd" gives -2.
int CompareBytes(std::string_view a, std::string_view b, bool fold) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    int x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (fold) {
      x = std::tolower(x);
      y = std::tolower(y);
    }
    if (x != y) return x - y;
  }
  return static_cast<int>(a.size()) - static_cast<int>(b.size());
}

}  // namespace

// ---------------------------------------------------------------- texts

bool ParseInteger(std::string_view text, int64_t& out) {
  // Accepts leading blanks, one sign, then decimal digits or hex after $ or 0x. Anything after the
  // digits, a trailing blank included, fails the parse. out is written only on success.
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool neg = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) neg = text[i++] == '-';
  if (i >= text.size()) return false;
  uint64_t v = 0;
  if (text[i] == '$' || ((text[i] == '0') && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X'))) {
    i += text[i] == '$' ? 1 : 2;
    if (i >= text.size()) return false;
    for (; i < text.size(); ++i) {
      int c = std::tolower(static_cast<unsigned char>(text[i]));
      int d = std::isdigit(c) ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
      // The top four bits must be clear before the shift by one hex digit. Sixteen significant
      // digits fit and a seventeenth is refused, while leading zeros cost nothing.
      if (d < 0 || (v >> 60) != 0) return false;
      v = v * 16 + static_cast<uint64_t>(d);
    }
  } else {
    for (; i < text.size(); ++i) {
      if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
      uint64_t d = static_cast<uint64_t>(text[i] - '0');
      // Tests before multiplying, so v * 10 + d never exceeds 2^63. With v = 922337203685477580 a
      // next digit of 8 passes, giving exactly 2^63, and a 9 fails.
      if (v > (static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1 - d) / 10) return false;
      v = v * 10 + d;
    }
  }
  // The loop lets 2^63 through for the sake of the smallest integer, so without a minus sign it
  // has to be refused here.
  if (!neg && v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
  // Negating in unsigned arithmetic turns 2^63 into the smallest int64_t without a signed
  // overflow.
  out = neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
  return true;
}

// Trims blanks on both sides, then needs the whole remainder to be a number. out may be
// overwritten even when the result is false, so callers must check the result before reading it.
bool ParseFloat(std::string_view text, double& out) {
  std::string s(text);
  size_t b = s.find_first_not_of(" \t");
  size_t e = s.find_last_not_of(" \t");
  if (b == std::string::npos) return false;
  s = s.substr(b, e - b + 1);
  // strtod also understands "inf", "nan" and hex floats. Limiting the characters first keeps those
  // spellings out.
  for (char c : s) {
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E'))
      return false;
  }
  errno = 0;
  char* end = nullptr;
  out = std::strtod(s.c_str(), &end);
  // The parse must end at the terminator: "1.5.2" stops at the second dot and fails, and a lone
  // "-" consumes nothing and fails too.
  return end && *end == 0 && end != s.c_str();
}

std::string FloatToText(double v) {
  if (std::isnan(v)) return "Nan";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[64];
  // Fifteen significant digits hide binary noise: 0.1 + 0.2 prints as 0.3 rather than
  // 0.30000000000000004.
  std::snprintf(buf, sizeof buf, "%.15G", v);
  std::string s(buf);
  size_t e = s.find('E');
  if (e == std::string::npos) return s;
  // 1.5E-07 -> 1.5E-7, 1E+20 -> 1E20
  std::string mant = s.substr(0, e);
  std::string exp = s.substr(e + 1);
  bool neg = !exp.empty() && exp[0] == '-';
  if (!exp.empty() && (exp[0] == '-' || exp[0] == '+')) exp = exp.substr(1);
  while (exp.size() > 1 && exp[0] == '0') exp = exp.substr(1);
  return mant + "E" + (neg ? "-" : "") + exp;
}

std::string IntToHexText(int64_t v, int digits) {
  // A negative value that fits 32 bits is shown in its 32-bit form, so -1 gives FFFFFFFF. Smaller
  // values, below -2^31, use all 64 bits and give sixteen digits.
  uint64_t u = (v < 0 && v >= std::numeric_limits<int32_t>::min()) ? static_cast<uint32_t>(v) : static_cast<uint64_t>(v);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(u));
  std::string s(buf);
  // digits is a minimum: it adds leading zeros, at most up to 32 characters in total, and never
  // cuts the number.
  if (digits > 32) digits = 32;
  if (static_cast<int>(s.size()) < digits) s.insert(0, static_cast<size_t>(digits - static_cast<int>(s.size())), '0');
  return s;
}

// Fixed notation as the dialect's Format gives it: the double taken to 15
// significant digits first, then rounded half away from zero.
std::string FixedText(double v, int prec) {
  if (std::isnan(v)) return "Nan";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[64];
  // One digit before the point and 14 after make the 15 significant digits. This step is what lets
  // 2.675, stored slightly below that value, become 2.67500000000000 and then round to 2.68. prec
  // must not be negative.
  std::snprintf(buf, sizeof buf, "%.14e", std::fabs(v));
  std::string mant;
  const char* p = buf;
  for (; *p && *p != 'e'; ++p)
    if (*p != '.') mant += *p;
  int exp = *p == 'e' ? std::atoi(p + 1) : 0;
  if (std::fabs(v) == 0) exp = 0;
  // mant holds 15 digits d1 d2 ...; the value is 0.d1d2... * 10^point.
  int point = exp + 1;
  // For 1234.5678 with prec 2, exp is 3, point is 4 and keep is 6: digits becomes "123456", the
  // next digit 7 rounds it up to "123457", and the result is 1234.57.
  int keep = point + prec;  // digits before the rounding position
  std::string digits;
  // The first significant digit lies beyond the rounding position, so the value is less than a
  // tenth of the last unit shown and becomes zero. An example is 0.0001 with prec 2, where keep is
  // -1.
  if (keep < 0) {
    digits = "";
    point = 0;
    keep = 0;
  } else if (keep < static_cast<int>(mant.size())) {
    // keep may be 0 here, leaving digits empty while the first digit still decides. 0.006 with
    // prec 2 rounds up: the carry below inserts a "1", point goes from -2 to -1, and the text is
    // 0.01.
    bool up = mant[static_cast<size_t>(keep)] >= '5';
    digits = mant.substr(0, static_cast<size_t>(keep));
    if (up) {
      int i = keep - 1;
      for (; i >= 0; --i) {
        if (digits[static_cast<size_t>(i)] == '9') {
          digits[static_cast<size_t>(i)] = '0';
        } else {
          ++digits[static_cast<size_t>(i)];
          break;
        }
      }
      // The carry ran off the front, so the number gains a digit and the point moves with it.
      // 9.999 with prec 2 goes from "999" to "000" to "1000", with point now 2, and prints 10.00.
      if (i < 0) {
        digits.insert(0, "1");
        ++point;
        ++keep;
      }
    }
  } else {
    // More digits are wanted than the 15 available, so the rest are zeros rather than further
    // binary digits of the double.
    digits = mant + std::string(static_cast<size_t>(keep) - mant.size(), '0');
  }
  // digits now holds the first `keep` digits of the rounded value.
  std::string whole, frac;
  if (point <= 0) {
    whole = "0";
    // -point zeros separate the decimal point from the first digit: 0.05 with prec 2 has point -1
    // and digits "5", giving "05". The cap at prec keeps a tiny value from producing a long run of
    // zeros.
    frac = std::string(static_cast<size_t>(std::min(-point, prec)), '0') + digits;
  } else {
    whole = digits.substr(0, std::min(static_cast<size_t>(point), digits.size()));
    if (whole.size() < static_cast<size_t>(point)) whole.append(static_cast<size_t>(point) - whole.size(), '0');
    frac = digits.size() > static_cast<size_t>(point) ? digits.substr(static_cast<size_t>(point)) : "";
  }
  if (frac.size() < static_cast<size_t>(prec)) frac.append(static_cast<size_t>(prec) - frac.size(), '0');
  frac.resize(static_cast<size_t>(prec));
  std::string out = whole + (prec > 0 ? "." + frac : "");
  // A negative value that rounds to nothing loses its sign: -0.001 with prec 2 prints 0.00.
  bool zero = out.find_first_not_of("0.") == std::string::npos;
  return (v < 0 && !zero ? "-" : "") + out;
}

// Returns false for a malformed pattern, an argument that is missing or of the wrong kind, or a
// result that grows too long. out may then hold a partial text, so it must not be used.
bool FormatText(std::string_view pattern, const FormatArgs& args, std::string& out) {
  out.clear();
  size_t next = 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c != '%') {
      out += c;
      continue;
    }
    if (++i >= pattern.size()) return false;
    if (pattern[i] == '%') {
      out += '%';
      continue;
    }
    // %[index:][-][width][.prec]type
    size_t save = i;
    int index = -1;
    {
      // Leading digits can be an index or a width, and only a following colon tells which. "%2:5d"
      // gives index 2 and width 5; "%10d" finds no colon, so i goes back to save and the digits
      // are read again as the width.
      size_t j = i;
      int n = 0;
      bool digits = false;
      while (j < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[j]))) {
        n = n * 10 + (pattern[j] - '0');
        if (n > 1000) return false;
        digits = true;
        ++j;
      }
      if (digits && j < pattern.size() && pattern[j] == ':') {
        index = n;
        i = j + 1;
      } else {
        i = save;
      }
    }
    bool left = false;
    if (i < pattern.size() && pattern[i] == '-') {
      left = true;
      ++i;
    }
    // -1 means not given, which differs from 0: "%.0f" prints no decimals, while "%f" falls back
    // to two.
    int width = -1, prec = -1;
    while (i < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[i]))) {
      width = (width < 0 ? 0 : width) * 10 + (pattern[i++] - '0');
      if (width > 1000) return false;
    }
    if (i < pattern.size() && pattern[i] == '.') {
      ++i;
      prec = 0;
      while (i < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[i]))) {
        prec = prec * 10 + (pattern[i++] - '0');
        // Besides stopping overflow in prec, this bound keeps the E notation below within buf.
        if (prec > 100) return false;
      }
    }
    if (i >= pattern.size()) return false;
    char type = static_cast<char>(std::toupper(static_cast<unsigned char>(pattern[i])));
    // Indexes count from zero. An explicit index also moves the running position, so "%1:d %d"
    // takes arguments 1 and 2.
    size_t ai = index >= 0 ? static_cast<size_t>(index) : next;
    if (ai >= args.size()) return false;
    next = ai + 1;
    const FormatValue& a = args[ai];
    std::string piece;
    char buf[512];
    switch (type) {
      case 'D':
      case 'U': {
        if (a.kind != kFmtInt) return false;
        int64_t v = a.i;
        // An unsigned conversion of a negative number keeps its low 32 bits: -1 prints as
        // 4294967295.
        if (type == 'U' && v < 0) v = static_cast<int64_t>(static_cast<uint32_t>(v));
        bool neg = v < 0;
        // The magnitude is computed unsigned so that the smallest int64_t, which has no positive
        // counterpart, still prints correctly.
        std::string digits = std::to_string(neg ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v));
        // Precision is a minimum digit count that leaves out the sign: -5 with precision 3 gives
        // -005.
        if (prec > 0 && static_cast<int>(digits.size()) < prec) digits.insert(0, static_cast<size_t>(prec) - digits.size(), '0');
        piece = (neg ? "-" : "") + digits;
        break;
      }
      case 'X': {
        if (a.kind != kFmtInt) return false;
        piece = IntToHexText(a.i, prec > 0 ? prec : 0);
        break;
      }
      case 'S': {
        if (a.kind == kFmtString) piece = a.s;
        else if (a.kind == kFmtChar) piece = std::string(1, static_cast<char>(a.i));
        else return false;
        // For text the precision is a maximum length in bytes, and 0 yields an empty piece.
        if (prec >= 0 && static_cast<int>(piece.size()) > prec) piece.resize(static_cast<size_t>(prec));
        break;
      }
      case 'F':
      case 'E':
      case 'G':
      case 'N': {
        double v;
        if (a.kind == kFmtFloat) v = a.f;
        else return false;
        if (type == 'F' || type == 'N') {
          piece = FixedText(v, prec < 0 ? 2 : prec);
          if (type == 'N') {
            size_t dot = piece.find('.');
            size_t end = dot == std::string::npos ? piece.size() : dot;
            size_t start = piece[0] == '-' ? 1 : 0;
            // Works from the decimal point leftwards, so an inserted comma never shifts a position
            // still to be visited. 1234567.89 becomes 1234,567.89 and then 1,234,567.89. start
            // keeps a comma from landing right after a minus sign.
            for (size_t k = end; k > start + 3; k -= 3) piece.insert(k - 3, ",");
          }
        } else if (type == 'E') {
          // Precision counts significant digits here, hence the minus one: precision 3 prints two
          // digits after the point, and the default gives 15 digits in all.
          std::snprintf(buf, sizeof buf, "%.*E", prec < 0 ? 14 : (prec > 0 ? prec - 1 : 0), v);
          piece = buf;
          // Three exponent digits with a sign: 1.5E+003.
          size_t e = piece.find('E');
          if (e != std::string::npos) {
            std::string exp = piece.substr(e + 2);
            while (exp.size() < 3) exp.insert(0, "0");
            piece = piece.substr(0, e + 2) + exp;
          }
        } else {
          piece = FloatToText(v);
        }
        break;
      }
      default: return false;
    }
    // Width only pads; a longer piece is kept whole.
    if (width >= 0 && static_cast<int>(piece.size()) < width) {
      size_t pad = static_cast<size_t>(width) - piece.size();
      if (left) piece.append(pad, ' ');
      else piece.insert(0, pad, ' ');
    }
    out += piece;
    if (out.size() > MaxStringLength()) return false;
  }
  return true;
}

// ---------------------------------------------------------------- built-ins

ErrorCode Executor::RunBuiltin(Builtin b, Slot* a, Slot& dst, int32_t extra, std::string& param) {
  // a points at the argument slots and dst receives the result. What extra means depends on the
  // case: often the argument count, but packed fields for CopyArray and Format and an operand
  // marker for Min and Max. String and array results release what dst held, while numeric results
  // simply overwrite it. param carries the detail of an error.
  switch (b) {
    case Builtin::Copy: {
      std::string_view s = StrView(a[0].s);
      int64_t index = a[1].i;
      // Without a third argument the count is the largest integer, which the clipping below
      // reduces to the rest of the string.
      int64_t count = extra >= 3 ? a[2].i : std::numeric_limits<int64_t>::max();
      // Raising the index does not shorten the count: position -1 with count 2 on "hello" gives
      // "he".
      if (index < 1) index = 1;
      auto len = static_cast<int64_t>(s.size());
      if (index > len || count <= 0) {
        SetStr(dst, {});
        return ErrorCode::None;
      }
      // Compares against the remaining length instead of adding index and count, which could
      // overflow. With length 5 and index 4, a count of 10 becomes 2.
      if (count > len - index + 1) count = len - index + 1;
      SetStr(dst, s.substr(static_cast<size_t>(index - 1), static_cast<size_t>(count)));
      return ErrorCode::None;
    }
    case Builtin::CopyArray: {
      // The low four bits of extra hold the argument count and the bits above them the layout's
      // position in the program: 0x23 means layout 2 with three arguments.
      const Layout* layout = program_->layouts[static_cast<size_t>(extra >> 4)].get();
      int count_args = extra & 15;
      const ArrObj* src = a[0].a;
      int64_t len = src ? src->h.len : 0;
      // Unlike string positions, the start counts from zero. Start and count are clipped to the
      // array, and an empty result stays a null pointer.
      int64_t from = count_args >= 2 ? a[1].i : 0;
      int64_t count = count_args >= 3 ? a[2].i : len;
      if (from < 0) from = 0;
      if (from > len) from = len;
      if (count > len - from) count = len - from;
      if (count < 0) count = 0;
      Slot fresh{};
      if (count > 0) {
        fresh.a = NewArray(layout, static_cast<uint32_t>(count));
        for (int64_t i = 0; i < count; ++i) {
          fresh.a->data[i] = src->data[from + i];
          // The copy shares its managed elements with the source, so each needs a reference of its
          // own; otherwise releasing one array would take away what the other still uses.
          if (layout->elem_managed) RetainAny(fresh.a->data[i]);
        }
      }
      // dst is released only after the copy is finished, so the source stays alive even if dst
      // held it.
      ReleaseAny(dst);
      dst = fresh;
      return ErrorCode::None;
    }
    case Builtin::StringReplace: {
      std::string_view s = StrView(a[0].s), from = StrView(a[1].s), to = StrView(a[2].s);
      // The flags sit in the first slot of an array object, and a null pointer means none are set.
      // Bit 0 replaces every match instead of the first, bit 1 ignores case.
      uint64_t flags = a[3].a ? static_cast<uint64_t>(a[3].a->data[0].i) : 0;
      bool all = flags & 1, fold = flags & 2;
      // An empty search text would match at the same position forever, because pos would never
      // advance.
      if (from.empty()) {
        SetStr(dst, s);
        return ErrorCode::None;
      }
      std::string hay = fold ? Lower(s) : std::string(s);
      std::string needle = fold ? Lower(from) : std::string(from);
      std::string out;
      size_t pos = 0;
      while (pos <= s.size()) {
        size_t hit = hay.find(needle, pos);
        if (hit == std::string::npos) break;
        // Text between matches comes from s, not from hay, so its letter case survives a
        // case-insensitive search.
        out.append(s.substr(pos, hit - pos));
        out.append(to);
        if (out.size() > MaxStringLength()) return ErrorCode::OutOfMemory;
        pos = hit + needle.size();
        if (!all) break;
      }
      out.append(s.substr(std::min(pos, s.size())));
      if (out.size() > MaxStringLength()) return ErrorCode::OutOfMemory;
      SetStr(dst, out);
      return ErrorCode::None;
    }
    case Builtin::Pos: {
      std::string_view sub = StrView(a[0].s), s = StrView(a[1].s);
      int64_t from = extra >= 3 ? a[2].i : 1;
      if (sub.empty() || from < 1 || from > static_cast<int64_t>(s.size())) {
        dst.i = 0;
        return ErrorCode::None;
      }
      size_t p = s.find(sub, static_cast<size_t>(from - 1));
      // Positions count from 1 and from the start of s, whatever the starting point: searching
      // "banana" for "a" from 3 gives 4. Zero means not found.
      dst.i = p == std::string_view::npos ? 0 : static_cast<int64_t>(p) + 1;
      return ErrorCode::None;
    }
    case Builtin::Delete: {
      std::string s(StrView(a[0].s));
      int64_t i = a[2].i, n = a[3].i;
      auto len = static_cast<int64_t>(s.size());
      // The text is in a[0], the position in a[2] and the count in a[3]; a[1] is not read. A
      // position outside the string or a count below 1 leaves the text unchanged, and an excessive
      // count removes everything to the end.
      if (i >= 1 && i <= len && n > 0) {
        if (n > len - i + 1) n = len - i + 1;
        s.erase(static_cast<size_t>(i - 1), static_cast<size_t>(n));
      }
      SetStr(dst, s);
      return ErrorCode::None;
    }
    case Builtin::Insert: {
      std::string s(StrView(a[0].s));
      std::string_view src = StrView(a[1].s);
      int64_t i = a[2].i;
      if (s.size() + src.size() > MaxStringLength()) return ErrorCode::OutOfMemory;
      if (i < 1) i = 1;
      // One past the last character is the furthest position allowed, which makes a large index
      // append.
      if (i > static_cast<int64_t>(s.size()) + 1) i = static_cast<int64_t>(s.size()) + 1;
      s.insert(static_cast<size_t>(i - 1), src);
      SetStr(dst, s);
      return ErrorCode::None;
    }
    case Builtin::IntToStr: SetStr(dst, std::to_string(a[0].i)); return ErrorCode::None;
    case Builtin::StrToInt:
    case Builtin::StrToInt64:
    case Builtin::StrToIntDef:
    case Builtin::StrToInt64Def: {
      int64_t v = 0;
      bool ok = ParseInteger(StrView(a[0].s), v);
      bool narrow = b == Builtin::StrToInt || b == Builtin::StrToIntDef;
      // All four variants parse 64 bits, then the narrow ones apply the 32-bit range. "3000000000"
      // therefore succeeds for StrToInt64 but counts as invalid for StrToInt, or selects the
      // default for StrToIntDef.
      if (ok && narrow && (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())) ok = false;
      if (!ok) {
        if (b == Builtin::StrToIntDef || b == Builtin::StrToInt64Def) {
          dst.i = narrow ? static_cast<int32_t>(a[1].i) : a[1].i;
          return ErrorCode::None;
        }
        // Only the first 200 bytes go into the message, so a huge input cannot produce a huge
        // error text.
        param = std::string(StrView(a[0].s).substr(0, 200));
        return ErrorCode::InvalidInteger;
      }
      dst.i = v;
      return ErrorCode::None;
    }
    case Builtin::IntToHex: SetStr(dst, IntToHexText(a[0].i, extra >= 2 ? static_cast<int>(a[1].i) : 0)); return ErrorCode::None;
    case Builtin::UpperCase: SetStr(dst, UpperName(StrView(a[0].s))); return ErrorCode::None;
    case Builtin::LowerCase: SetStr(dst, Lower(StrView(a[0].s))); return ErrorCode::None;
    case Builtin::Trim:
    case Builtin::TrimLeft:
    case Builtin::TrimRight: {
      std::string_view s = StrView(a[0].s);
      // Strips every byte up to and including the space, so tabs, line breaks and other control
      // characters go too. The lo < hi tests stop a blank string at an empty range.
      size_t lo = 0, hi = s.size();
      if (b != Builtin::TrimRight)
        while (lo < hi && static_cast<unsigned char>(s[lo]) <= ' ') ++lo;
      if (b != Builtin::TrimLeft)
        while (hi > lo && static_cast<unsigned char>(s[hi - 1]) <= ' ') --hi;
      SetStr(dst, s.substr(lo, hi - lo));
      return ErrorCode::None;
    }
    case Builtin::StringOfChar: {
      int64_t n = a[1].i;
      if (n > static_cast<int64_t>(MaxStringLength())) return ErrorCode::OutOfMemory;
      SetStr(dst, n <= 0 ? std::string() : std::string(static_cast<size_t>(n), static_cast<char>(a[0].i)));
      return ErrorCode::None;
    }
    case Builtin::DupeString: {
      std::string_view s = StrView(a[0].s);
      int64_t n = a[1].i;
      if (n <= 0 || s.empty()) {
        SetStr(dst, {});
        return ErrorCode::None;
      }
      if (static_cast<uint64_t>(n) * s.size() > MaxStringLength()) return ErrorCode::OutOfMemory;
      std::string r;
      r.reserve(static_cast<size_t>(n) * s.size());
      for (int64_t i = 0; i < n; ++i) r += s;
      SetStr(dst, r);
      return ErrorCode::None;
    }
    case Builtin::LeftStr:
    case Builtin::RightStr: {
      std::string_view s = StrView(a[0].s);
      int64_t n = a[1].i;
      if (n <= 0) n = 0;
      // Clipping n to the length also keeps the subtraction for RightStr from going below zero.
      if (n > static_cast<int64_t>(s.size())) n = static_cast<int64_t>(s.size());
      SetStr(dst, b == Builtin::LeftStr ? s.substr(0, static_cast<size_t>(n)) : s.substr(s.size() - static_cast<size_t>(n)));
      return ErrorCode::None;
    }
    case Builtin::ReverseString: {
      std::string s(StrView(a[0].s));
      std::reverse(s.begin(), s.end());
      SetStr(dst, s);
      return ErrorCode::None;
    }
    case Builtin::QuotedStr: {
      std::string r = "'";
      for (char c : StrView(a[0].s)) {
        r += c;
        // A quote inside the text is doubled: it's becomes 'it''s'.
        if (c == '\'') r += '\'';
      }
      r += "'";
      SetStr(dst, r);
      return ErrorCode::None;
    }
    case Builtin::Concat: {
      std::string r;
      // Here extra is the number of strings to join, and the limit is checked after each one so
      // that the buffer cannot run far past it.
      for (int32_t i = 0; i < extra; ++i) {
        r += StrView(a[i].s);
        if (r.size() > MaxStringLength()) return ErrorCode::OutOfMemory;
      }
      SetStr(dst, r);
      return ErrorCode::None;
    }
    case Builtin::Odd: dst.i = (a[0].i & 1) != 0; return ErrorCode::None;
    // Negating unsigned avoids a signed overflow; the smallest integer, having no positive
    // counterpart, comes back unchanged.
    case Builtin::AbsInt: dst.i = a[0].i < 0 ? static_cast<int64_t>(0 - static_cast<uint64_t>(a[0].i)) : a[0].i; return ErrorCode::None;
    // Multiplies unsigned so that a large square wraps modulo 2^64 instead of being undefined.
    case Builtin::SqrInt: dst.i = static_cast<int64_t>(static_cast<uint64_t>(a[0].i) * static_cast<uint64_t>(a[0].i)); return ErrorCode::None;
    case Builtin::Abs: dst.f = std::fabs(a[0].f); return ErrorCode::None;
    case Builtin::Sqr: dst.f = a[0].f * a[0].f; return ErrorCode::None;
    case Builtin::Sqrt: dst.f = std::sqrt(a[0].f); return ErrorCode::None;
    case Builtin::Int: dst.f = std::trunc(a[0].f); return ErrorCode::None;
    case Builtin::Frac: dst.f = a[0].f - std::trunc(a[0].f); return ErrorCode::None;
    case Builtin::Sin: dst.f = std::sin(a[0].f); return ErrorCode::None;
    case Builtin::Cos: dst.f = std::cos(a[0].f); return ErrorCode::None;
    case Builtin::ArcTan: dst.f = std::atan(a[0].f); return ErrorCode::None;
    case Builtin::Exp: dst.f = std::exp(a[0].f); return ErrorCode::None;
    case Builtin::Ln: dst.f = std::log(a[0].f); return ErrorCode::None;
    case Builtin::Power: dst.f = std::pow(a[0].f, a[1].f); return ErrorCode::None;
    case Builtin::Round:
    case Builtin::Trunc:
    case Builtin::Ceil:
    case Builtin::Floor: {
      double v = a[0].f;
      // nearbyint follows the current rounding mode, which by default sends halves to the even
      // neighbour: 2.5 gives 2 and 3.5 gives 4.
      double r = b == Builtin::Round ? std::nearbyint(v) : b == Builtin::Trunc ? std::trunc(v) : b == Builtin::Ceil ? std::ceil(v) : std::floor(v);
      // The test is written as a negated range so that NaN, which fails every comparison, is
      // refused too. The upper bound is strict because 2^63 is a valid double but not a valid
      // int64_t.
      if (!(r >= -9.2233720368547758e18 && r < 9.2233720368547758e18)) {
        param = FloatToText(v) + " does not fit an integer";
        return ErrorCode::RangeError;
      }
      dst.i = static_cast<int64_t>(r);
      // Ceil and Floor deliver 32-bit results and keep the low 32 bits: 3000000000.0 gives
      // -1294967296.
      if (b == Builtin::Ceil || b == Builtin::Floor) dst.i = static_cast<int32_t>(dst.i);
      return ErrorCode::None;
    }
    case Builtin::Min:
    case Builtin::Max:
      // An extra of 100 marks float operands. The equality picks the first operand when "is
      // smaller" agrees with "wants the minimum": for Max of 3 and 7 it compares false with true
      // and takes the second, 7.
      if (extra == 100) dst.f = (b == Builtin::Min) == (a[0].f < a[1].f) ? a[0].f : a[1].f;
      else dst.i = (b == Builtin::Min) == (a[0].i < a[1].i) ? a[0].i : a[1].i;
      return ErrorCode::None;
    case Builtin::FloatToStr: SetStr(dst, FloatToText(a[0].f)); return ErrorCode::None;
    case Builtin::StrToFloat:
    case Builtin::StrToFloatDef: {
      double v = 0;
      if (!ParseFloat(StrView(a[0].s), v)) {
        if (b == Builtin::StrToFloatDef) {
          dst.f = a[1].f;
          return ErrorCode::None;
        }
        param = std::string(StrView(a[0].s).substr(0, 200));
        return ErrorCode::InvalidFloat;
      }
      dst.f = v;
      return ErrorCode::None;
    }
    case Builtin::BoolToStr:
      // The words appear only when a second argument is given and true; otherwise the result is -1
      // or 0.
      SetStr(dst, extra >= 2 && a[1].i ? (a[0].i ? "True" : "False") : (a[0].i ? "-1" : "0"));
      return ErrorCode::None;
    case Builtin::CompareStr:
    case Builtin::CompareText:
      dst.i = CompareBytes(StrView(a[0].s), StrView(a[1].s), b == Builtin::CompareText);
      return ErrorCode::None;
    case Builtin::SameText: dst.i = CompareBytes(StrView(a[0].s), StrView(a[1].s), true) == 0; return ErrorCode::None;
    case Builtin::Format: {
      FormatArgs args;
      for (int k = 0; k < kMaxFormatArgs; ++k) {
        // extra packs one three-bit kind per argument, the first in the lowest bits, and a zero
        // kind ends the list. The values start at a[1], after the pattern in a[0].
        int kind = (extra >> (3 * k)) & 7;
        if (!kind) break;
        FormatValue fa;
        fa.kind = kind;
        const Slot& s = a[1 + k];
        if (kind == kFmtFloat) fa.f = s.f;
        else if (kind == kFmtString) fa.s = std::string(StrView(s.s));
        else if (kind == kFmtBool) {
          // FormatText has no boolean conversion, so a boolean is passed on as text and works with
          // %s.
          fa.kind = kFmtString;
          fa.s = s.i ? "True" : "False";
        } else fa.i = s.i;
        args.push_back(std::move(fa));
      }
      std::string out;
      if (!FormatText(StrView(a[0].s), args, out)) {
        param = std::string(StrView(a[0].s).substr(0, 200));
        return ErrorCode::FormatError;
      }
      SetStr(dst, out);
      return ErrorCode::None;
    }
    case Builtin::Random:
      if (extra == 0) {
        dst.f = std::uniform_real_distribution<double>(0.0, 1.0)(Generator());
      } else {
        int64_t n = a[0].i;
        // The distribution needs a range with at least one value, so a limit of zero or less
        // returns 0 without drawing.
        dst.i = n <= 0 ? 0 : std::uniform_int_distribution<int64_t>(0, n - 1)(Generator());
      }
      return ErrorCode::None;
    case Builtin::Randomize:
    {
      const auto seed = static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
      // The generator may not exist yet. Reseeding an existing one keeps the object in place.
      if (random_) random_->seed(seed);
      else random_ = std::make_unique<std::mt19937>(seed);
    }
      return ErrorCode::None;
    default: break;
  }
  // Reached by a built-in that has no case above.
  param = "unknown built-in";
  return ErrorCode::HostError;
}

// ---------------------------------------------------------------- host view

double ValueRef::AsFloat() const {
  // An unbound view reads as 0, and so does a type that is neither float nor ordinal.
  if (!slot_ || !type_) return 0;
  if (type_->kind == TypeKind::Float) return slot_->f;
  if (type_->IsOrdinal()) return static_cast<double>(slot_->i);
  return 0;
}

std::string_view ValueRef::AsString() const {
  if (!slot_ || !type_) return {};
  // The result points into the string's own storage and holds no reference, so it is usable only
  // while the slot keeps that string.
  if (type_->kind == TypeKind::String) return StrView(slot_->s);
  return {};
}

void ValueRef::SetInt(int64_t v) {
  if (!slot_ || read_only_ || !type_) return;
  // The type decides which member of the slot is live, so an integer for a float variable must be
  // converted and stored through f. Ordinals go through WrapInt with the wrapping that belongs to
  // their type.
  if (type_->kind == TypeKind::Float) slot_->f = static_cast<double>(v);
  else if (type_->IsOrdinal()) slot_->i = WrapInt(v, WrapFor(type_));
}

void ValueRef::SetFloat(double v) {
  if (!slot_ || read_only_ || !type_) return;
  // Other types, ordinals included, are left untouched: no rounding is applied on the host's
  // behalf.
  if (type_->kind == TypeKind::Float) slot_->f = v;
}

bool ValueRef::SetString(std::string_view v) {
  // Unlike SetInt and SetFloat, a refused write is reported to the caller.
  if (!slot_ || read_only_ || !type_ || type_->kind != TypeKind::String) return false;
  if (v.size() > MaxStringLength()) return false;
  SetStr(*slot_, v);
  return true;
}

// Gives 0 for a missing type or a non-record, so the bounds checks in Field and MutableField also
// protect their use of type_->fields.
size_t ValueRef::FieldCount() const { return type_ && type_->kind == TypeKind::Record ? type_->fields.size() : 0; }

ValueRef ValueRef::Field(size_t i) const {
  if (!slot_ || i >= FieldCount()) return {};
  const ArrObj* a = slot_->a;
  const Type* ft = type_->fields[i].type;
  // A record without storage reads as all zeros.
  if (!a) return ValueRef(ft, const_cast<Slot*>(&kZeroSlot), true);
  return ValueRef(ft, const_cast<Slot*>(&a->data[i]), true);
}

ValueRef ValueRef::MutableField(size_t i) {
  if (!slot_ || read_only_ || i >= FieldCount()) return {};
  // UniqueArray returns the storage to write to, so the field's address has to be taken from its
  // result and not from an earlier slot_->a.
  ArrObj* a = UniqueArray(*slot_, type_->layout_ptr);
  return ValueRef(type_->fields[i].type, &a->data[i]);
}

std::optional<size_t> ValueRef::FieldIndex(std::string_view name) const {
  if (!type_) return std::nullopt;
  const veyrune::pascal::Field* f = type_->FindField(UpperName(name));
  if (!f) return std::nullopt;
  // FindField returns a pointer into type_->fields, so subtracting the start of the vector gives
  // the index that Field expects.
  return static_cast<size_t>(f - type_->fields.data());
}

size_t ValueRef::Length() const {
  if (!slot_ || !type_) return 0;
  switch (type_->kind) {
    case TypeKind::DynArray: return slot_->a ? slot_->a->h.len : 0;
    // The length of a static array comes from its type, so it holds even while the storage pointer
    // is null; Element then supplies zero slots.
    case TypeKind::StaticArray: return static_cast<size_t>(type_->Length());
    case TypeKind::String: return StrLen(slot_->s);
    default: return 0;
  }
}

ValueRef ValueRef::Element(size_t i) const {
  // Length is 0 when type_ is null, so testing it first guards the type_->kind access. Strings
  // have a length but no element slots, hence their exclusion.
  if (!slot_ || i >= Length() || type_->kind == TypeKind::String) return {};
  const ArrObj* a = slot_->a;
  if (!a) return ValueRef(type_->elem, const_cast<Slot*>(&kZeroSlot), true);
  return ValueRef(type_->elem, const_cast<Slot*>(&a->data[i]), true);
}

ValueRef ValueRef::MutableElement(size_t i) {
  if (!slot_ || read_only_ || i >= Length() || type_->kind == TypeKind::String) return {};
  ArrObj* a = UniqueArray(*slot_, type_->layout_ptr);
  return ValueRef(type_->elem, &a->data[i]);
}

bool ValueRef::SetLength(size_t n) {
  // Only dynamic arrays can be resized; a static array's length is part of its type.
  if (!slot_ || read_only_ || !type_ || type_->kind != TypeKind::DynArray) return false;
  return ResizeArray(*slot_, type_->layout_ptr, n);
}

void NativeCall::Fail(std::string message) {
  // The flag belongs to this call but the text is stored in the executor, which is where message()
  // reads it back.
  failed_ = true;
  ex_.message_ = std::move(message);
}

const std::string& NativeCall::message() const { return ex_.message_; }

}  // namespace veyrune::pascal
