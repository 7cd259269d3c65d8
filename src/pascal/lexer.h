#pragma once
// The Pascal tokenizer: source text to tokens. The host uses it directly (to
// find declaration keywords in a script) and the parser reads its output.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace veyrune::pascal {

// Every keyword is a kind of its own so that callers can test for one
// without comparing texts; keywords are recognised regardless of case.
// Directives (out, forward, on) are identifiers that the parser reads by
// context, so that scripts may use them as names.
#define VEYRUNE_PASCAL_KEYWORDS(X) \
  X(And, "AND") X(Array, "ARRAY") X(Begin, "BEGIN") X(Case, "CASE") X(Const, "CONST") \
  X(Div, "DIV") X(Do, "DO") X(Downto, "DOWNTO") X(Else, "ELSE") X(End, "END") \
  X(Except, "EXCEPT") X(Finally, "FINALLY") X(For, "FOR") X(Function, "FUNCTION") X(If, "IF") X(In, "IN") X(Mod, "MOD") X(Not, "NOT") \
  X(Of, "OF") X(Or, "OR") X(Procedure, "PROCEDURE") X(Program, "PROGRAM") \
  X(Raise, "RAISE") X(Record, "RECORD") X(Repeat, "REPEAT") X(Set, "SET") X(Shl, "SHL") \
  X(Shr, "SHR") X(Then, "THEN") X(To, "TO") X(Try, "TRY") X(Type, "TYPE") \
  X(Until, "UNTIL") X(Uses, "USES") X(Var, "VAR") X(While, "WHILE") X(With, "WITH") \
  X(Xor, "XOR") X(Nil, "NIL")

enum class TokenKind : uint8_t {
  EndOfText,
  Identifier,
  Integer,      // decimal or $hex literal
  Float,        // literal with a fraction or an exponent
  String,       // quoted text and #nn characters, joined: 'ab'#13'c'
  // Symbols.
  Plus, Minus, Star, Slash, Equal, NotEqual, Less, LessEqual, Greater, GreaterEqual,
  LParen, RParen, LBracket, RBracket, Comma, Semicolon, Colon, Assign, Dot, DotDot,
  Caret, At,
  Invalid,      // a character that starts no token, or an unclosed comment/string
#define X(name, text) Kw##name,
  VEYRUNE_PASCAL_KEYWORDS(X)
#undef X
};

// Where a stretch of a text comes from. A host that puts one text together
// from several files (a shared file inserted into each script) says where
// each piece begins, in the text and in its own file; rows and columns then
// count in each piece's own file, and so do the positions of the compiler's
// messages and of run-time errors.
struct SourcePiece {
  uint32_t start = 0;   // offset in the whole text where the piece begins
  uint16_t file = 0;    // the host's number for the file it comes from
  uint32_t offset = 0;  // where the piece begins in that file (0-based)
  uint32_t row = 1;     // and its row and column there (1-based)
  uint32_t col = 1;
};
// Pieces in the order of their starts. The text before the first piece (the
// whole text when there are none) is file 0 from its own start.
using SourceMap = std::vector<SourcePiece>;

// A text offset in its own file: the piece's file, and the piece's offset
// there plus the distance from the piece's start.
struct FilePlace {
  uint16_t file = 0;
  uint32_t offset = 0;
};
FilePlace PlaceInFile(const SourceMap& pieces, uint32_t text_offset);

struct Token {
  TokenKind kind = TokenKind::EndOfText;
  uint32_t offset = 0;  // 0-based character offset of the first character
  uint32_t length = 0;  // characters of source text covered
  uint32_t row = 1;     // 1-based, in the token's own file (see SourcePiece)
  uint32_t col = 1;     // 1-based
};

// Splits a whole text into tokens; comments, blanks and line breaks produce
// none. The list always ends with one EndOfText token. A line break is LF,
// CR LF or a lone CR. Rows and columns start afresh at each piece.
std::vector<Token> Tokenize(std::string_view source, const SourceMap& pieces = {});

// The name of a token kind for messages: "identifier", "'begin'", "';'".
std::string TokenKindName(TokenKind kind);

// The value of a String token: quotes undone, #nn and #$hh decoded. Returns
// false when a character code is above 255.
bool DecodeStringLiteral(std::string_view text, std::string& out);

bool IsKeyword(TokenKind kind);

}  // namespace veyrune::pascal
