#include "pascal/lexer.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cctype>

namespace veyrune::pascal {
namespace {

struct KeywordEntry {
  std::string_view text;
  TokenKind kind;
};

// Built from the same list as the enum's keyword kinds, so a keyword added there reaches both. The
// texts must be upper case, because lookup compares them with an upper-cased word.
constexpr KeywordEntry kKeywords[] = {
#define X(name, text) {text, TokenKind::Kw##name},
    VEYRUNE_PASCAL_KEYWORDS(X)
#undef X
};

bool IsIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

TokenKind KeywordOrIdentifier(std::string_view word) {
  // The longest keyword, PROCEDURE, has 9 letters. This check also keeps the copy below inside its
  // buffer, so a longer keyword needs both numbers raised.
  if (word.size() > 9) return TokenKind::Identifier;
  char upper[10];
  for (size_t i = 0; i < word.size(); ++i) upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[i])));
  std::string_view key(upper, word.size());
  for (const auto& k : kKeywords)
    if (k.text == key) return k.kind;
  return TokenKind::Identifier;
}

class Scanner {
 public:
  Scanner(std::string_view s, const SourceMap& pieces) : src_(s), pieces_(pieces) { EnterPieces(); }

  std::vector<Token> Run() {
    std::vector<Token> out;
    // Guesses one token per four characters; this affects only reallocation, not the result.
    out.reserve(src_.size() / 4 + 1);
    for (;;) {
      if (!SkipBlanksAndComments()) {
        // The skipper has already run to the end of the text, so this token covers the whole
        // unclosed comment from its opening mark. Next then yields EndOfText, which ends the loop.
        out.push_back(Make(TokenKind::Invalid, start_, row_start_, col_start_));
        pos_ = src_.size();
      }
      Token t = Next();
      out.push_back(t);
      if (t.kind == TokenKind::EndOfText) break;
    }
    return out;
  }

 private:
  // Past the end this gives '\0', which is no letter, digit or quote, so loops over those classes
  // stop by themselves. Loops that accept arbitrary characters must test pos_ as well.
  char Peek(size_t ahead = 0) const { return pos_ + ahead < src_.size() ? src_[pos_ + ahead] : '\0'; }

  void Advance() {
    char c = src_[pos_++];
    if (c == '\n' || (c == '\r' && Peek() != '\n')) {
      ++row_;
      col_ = 1;
    } else if (c != '\r') {
      ++col_;
    }
    if (pos_ == next_start_) EnterPieces();
  }

  // Rows and columns go on from where each piece starts in its own file. A
  // piece out of order takes effect where the scan meets it.
  void EnterPieces() {
    while (next_piece_ < pieces_.size() && pieces_[next_piece_].start <= pos_) {
      row_ = pieces_[next_piece_].row;
      col_ = pieces_[next_piece_].col;
      ++next_piece_;
    }
    next_start_ = next_piece_ < pieces_.size() ? pieces_[next_piece_].start : SIZE_MAX;
  }

  Token Make(TokenKind kind, size_t start, uint32_t row, uint32_t col) const {
    Token t;
    t.kind = kind;
    t.offset = static_cast<uint32_t>(start);
    // The current position is taken as the token's end, so call this only after its last character
    // is consumed.
    t.length = static_cast<uint32_t>(pos_ - start);
    t.row = row;
    t.col = col;
    return t;
  }

  // Returns false for a comment that is never closed.
  bool SkipBlanksAndComments() {
    for (;;) {
      // Recorded anew for each blank or comment, so that on failure these fields point at the
      // opening of the unclosed comment.
      start_ = pos_;
      row_start_ = row_;
      col_start_ = col_;
      char c = Peek();
      if (pos_ >= src_.size()) return true;
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
        Advance();
      } else if (c == '/' && Peek(1) == '/') {
        while (pos_ < src_.size() && Peek() != '\n' && Peek() != '\r') Advance();
      } else if (c == '{') {
        while (pos_ < src_.size() && Peek() != '}') Advance();
        // Brace comments don't nest: the first closing brace ends them, whatever was opened
        // inside.
        if (pos_ >= src_.size()) return false;
        Advance();
      } else if (c == '(' && Peek(1) == '*') {
        // Both opening characters are passed before the search for the end, so the star in "(*)"
        // can't also serve as the closing one.
        Advance();
        Advance();
        while (pos_ < src_.size() && !(Peek() == '*' && Peek(1) == ')')) Advance();
        if (pos_ >= src_.size()) return false;
        Advance();
        Advance();
      } else {
        return true;
      }
    }
  }

  Token Next() {
    size_t start = pos_;
    uint32_t row = row_, col = col_;
    if (pos_ >= src_.size()) return Make(TokenKind::EndOfText, start, row, col);
    char c = Peek();
    if (IsIdentStart(c)) {
      while (IsIdentChar(Peek())) Advance();
      return Make(KeywordOrIdentifier(src_.substr(start, pos_ - start)), start, row, col);
    }
    if (IsDigit(c)) {
      while (IsDigit(Peek())) Advance();
      bool is_float = false;
      // A digit must follow the point, which keeps ranges intact: "1..5" gives Integer, DotDot,
      // Integer.
      if (Peek() == '.' && IsDigit(Peek(1))) {
        is_float = true;
        Advance();
        while (IsDigit(Peek())) Advance();
      }
      // The exponent is taken only if a digit follows, directly or after a sign. "2e+3" is one
      // Float, while "2e" is the Integer 2 and the identifier e.
      if ((Peek() == 'e' || Peek() == 'E') &&
          (IsDigit(Peek(1)) || ((Peek(1) == '+' || Peek(1) == '-') && IsDigit(Peek(2))))) {
        is_float = true;
        Advance();
        if (Peek() == '+' || Peek() == '-') Advance();
        while (IsDigit(Peek())) Advance();
      }
      return Make(is_float ? TokenKind::Float : TokenKind::Integer, start, row, col);
    }
    if (c == '$') {
      Advance();
      if (!IsHex(Peek())) return Make(TokenKind::Invalid, start, row, col);
      while (IsHex(Peek())) Advance();
      return Make(TokenKind::Integer, start, row, col);
    }
    if (c == '\'' || c == '#') {
      // Quoted parts and character codes that touch form one literal.
      while (Peek() == '\'' || Peek() == '#') {
        if (Peek() == '\'') {
          Advance();
          for (;;) {
            // A quoted part can't span lines. The Invalid token stops before the line break, and
            // scanning resumes there.
            if (pos_ >= src_.size() || Peek() == '\n' || Peek() == '\r') return Make(TokenKind::Invalid, start, row, col);
            if (Peek() == '\'') {
              Advance();
              // A doubled quote stands for one quote inside the text, so the part continues; a
              // single one closes it.
              if (Peek() == '\'') {
                Advance();
                continue;
              }
              break;
            }
            Advance();
          }
        } else {
          Advance();
          if (Peek() == '$') {
            Advance();
            if (!IsHex(Peek())) return Make(TokenKind::Invalid, start, row, col);
            while (IsHex(Peek())) Advance();
          } else {
            if (!IsDigit(Peek())) return Make(TokenKind::Invalid, start, row, col);
            while (IsDigit(Peek())) Advance();
          }
        }
      }
      return Make(TokenKind::String, start, row, col);
    }
    // Consuming the character up front gives one-character symbols their length and ensures
    // progress on an unknown character, which becomes an Invalid token of length 1.
    Advance();
    auto two = [&](char next, TokenKind both, TokenKind one) {
      if (Peek() == next) {
        Advance();
        return Make(both, start, row, col);
      }
      return Make(one, start, row, col);
    };
    switch (c) {
      case '+': return Make(TokenKind::Plus, start, row, col);
      case '-': return Make(TokenKind::Minus, start, row, col);
      case '*': return Make(TokenKind::Star, start, row, col);
      case '/': return Make(TokenKind::Slash, start, row, col);
      case '=': return Make(TokenKind::Equal, start, row, col);
      case '<':
        // Less-than has two possible partners, so "<>" is tested here and two() handles "<=".
        if (Peek() == '>') {
          Advance();
          return Make(TokenKind::NotEqual, start, row, col);
        }
        return two('=', TokenKind::LessEqual, TokenKind::Less);
      case '>': return two('=', TokenKind::GreaterEqual, TokenKind::Greater);
      case '(': return Make(TokenKind::LParen, start, row, col);
      case ')': return Make(TokenKind::RParen, start, row, col);
      case '[': return Make(TokenKind::LBracket, start, row, col);
      case ']': return Make(TokenKind::RBracket, start, row, col);
      case ',': return Make(TokenKind::Comma, start, row, col);
      case ';': return Make(TokenKind::Semicolon, start, row, col);
      case ':': return two('=', TokenKind::Assign, TokenKind::Colon);
      case '.': return two('.', TokenKind::DotDot, TokenKind::Dot);
      case '^': return Make(TokenKind::Caret, start, row, col);
      case '@': return Make(TokenKind::At, start, row, col);
      default: return Make(TokenKind::Invalid, start, row, col);
    }
  }

  std::string_view src_;
  const SourceMap& pieces_;
  size_t next_piece_ = 0;
  size_t next_start_ = SIZE_MAX;
  size_t pos_ = 0;
  uint32_t row_ = 1, col_ = 1;
  size_t start_ = 0;
  uint32_t row_start_ = 1, col_start_ = 1;
};

}  // namespace

std::vector<Token> Tokenize(std::string_view source, const SourceMap& pieces) { return Scanner(source, pieces).Run(); }

FilePlace PlaceInFile(const SourceMap& pieces, uint32_t text_offset) {
  // The last piece that starts at or before the offset.
  auto after = std::upper_bound(pieces.begin(), pieces.end(), text_offset,
                                [](uint32_t offset, const SourcePiece& piece) { return offset < piece.start; });
  if (after == pieces.begin()) return {0, text_offset};
  const SourcePiece& piece = *(after - 1);
  return {piece.file, piece.offset + (text_offset - piece.start)};
}

// Relies on the keyword kinds closing the enum with And as the first; a kind added after them
// would count as a keyword.
bool IsKeyword(TokenKind kind) { return kind >= TokenKind::KwAnd; }

std::string TokenKindName(TokenKind kind) {
  switch (kind) {
    case TokenKind::EndOfText: return "end of file";
    case TokenKind::Identifier: return "identifier";
    case TokenKind::Integer: return "integer constant";
    case TokenKind::Float: return "real constant";
    case TokenKind::String: return "string constant";
    case TokenKind::Plus: return "'+'";
    case TokenKind::Minus: return "'-'";
    case TokenKind::Star: return "'*'";
    case TokenKind::Slash: return "'/'";
    case TokenKind::Equal: return "'='";
    case TokenKind::NotEqual: return "'<>'";
    case TokenKind::Less: return "'<'";
    case TokenKind::LessEqual: return "'<='";
    case TokenKind::Greater: return "'>'";
    case TokenKind::GreaterEqual: return "'>='";
    case TokenKind::LParen: return "'('";
    case TokenKind::RParen: return "')'";
    case TokenKind::LBracket: return "'['";
    case TokenKind::RBracket: return "']'";
    case TokenKind::Comma: return "','";
    case TokenKind::Semicolon: return "';'";
    case TokenKind::Colon: return "':'";
    case TokenKind::Assign: return "':='";
    case TokenKind::Dot: return "'.'";
    case TokenKind::DotDot: return "'..'";
    case TokenKind::Caret: return "'^'";
    case TokenKind::At: return "'@'";
    case TokenKind::Invalid: return "invalid character";
    default: break;
  }
  // Keywords are shown in lower case and quoted, as in 'begin'.
  for (const auto& k : kKeywords) {
    if (k.kind == kind) {
      std::string s = "'";
      for (char c : k.text) s += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return s + "'";
    }
  }
  return "token";
}

bool DecodeStringLiteral(std::string_view text, std::string& out) {
  // On a false return, out holds whatever was decoded before the fault.
  out.clear();
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '\'') {
      ++i;
      while (i < text.size()) {
        if (text[i] == '\'') {
          // For 'it''s' the pair adds one quote and both characters are skipped, giving it's. The
          // last quote has no partner and ends the part.
          if (i + 1 < text.size() && text[i + 1] == '\'') {
            out += '\'';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        out += text[i++];
      }
    } else if (text[i] == '#') {
      ++i;
      uint32_t code = 0;
      if (i < text.size() && text[i] == '$') {
        ++i;
        while (i < text.size() && IsHex(text[i])) {
          char h = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i++])));
          // For #$41 the code goes 4, then 4 * 16 + 1 = 65, which is the letter A.
          code = code * 16 + static_cast<uint32_t>(h <= '9' ? h - '0' : h - 'a' + 10);
          // Testing after each digit also keeps code from overflowing, however many digits follow.
          if (code > 255) return false;
        }
      } else {
        while (i < text.size() && IsDigit(text[i])) {
          code = code * 10 + static_cast<uint32_t>(text[i++] - '0');
          if (code > 255) return false;
        }
      }
      out += static_cast<char>(code);
    } else {
      // Text outside quotes that doesn't start with # isn't part of a literal.
      return false;
    }
  }
  return true;
}

}  // namespace veyrune::pascal
