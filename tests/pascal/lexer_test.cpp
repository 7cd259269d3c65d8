// The tokenizer the host uses to find declaration keywords in a script.

#include <gtest/gtest.h>

#include "pascal/lexer.h"

namespace veyrune::pascal {
namespace {

// Checks token kinds and positions by cutting each token's text out of the source with its offset
// and length, so a wrong span fails like a wrong kind. Other tests cover unclosed input, dots
// beside digits, and the separate decoding of string literals, whose tokens keep their source
// spelling.
TEST(Tokenizer, KindsAndOffsetsSkipCommentsAndBlanks) {
  const std::string src = "uses Basic; { begin } (* var *) // const\r\nBEGIN x := 'it''s'#13 + $1F; End.";
  auto tokens = Tokenize(src);
  struct Want {
    TokenKind kind;
    std::string text;
  };
  const std::vector<Want> want = {
      {TokenKind::KwUses, "uses"},   {TokenKind::Identifier, "Basic"}, {TokenKind::Semicolon, ";"},
      {TokenKind::KwBegin, "BEGIN"}, {TokenKind::Identifier, "x"},     {TokenKind::Assign, ":="},
      {TokenKind::String, "'it''s'#13"}, {TokenKind::Plus, "+"},       {TokenKind::Integer, "$1F"},
      {TokenKind::Semicolon, ";"},   {TokenKind::KwEnd, "End"},        {TokenKind::Dot, "."},
      {TokenKind::EndOfText, ""},
  };
  ASSERT_EQ(tokens.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(tokens[i].kind, want[i].kind) << i;
    EXPECT_EQ(src.substr(tokens[i].offset, tokens[i].length), want[i].text) << i;
  }
  // Rows and columns count CR LF as one line break.
  EXPECT_EQ(tokens[3].row, 2u);
  EXPECT_EQ(tokens[3].col, 1u);
  // Columns start at 1: BEGIN takes 1 to 5 and the blank 6.
  EXPECT_EQ(tokens[4].col, 7u);
}

// A text made of pieces of files: rows and columns start afresh where each
// piece starts in its own file, and a text offset maps into that file.
TEST(Tokenizer, RowsAndColumnsFollowThePieces) {
  // "a\n" of file 0, then "b c\n" of file 1 from its start, then file 0 again
  // at its offset 2, row 2, column 1.
  const std::string src = "a\nb c\nd";
  const SourceMap pieces = {{2, 1, 0, 1, 1}, {6, 0, 2, 2, 1}};
  auto tokens = Tokenize(src, pieces);
  ASSERT_EQ(tokens.size(), 5u);
  struct Want {
    uint32_t row, col;
  };
  const Want want[] = {{1, 1}, {1, 1}, {1, 3}, {2, 1}, {2, 2}};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(tokens[i].row, want[i].row) << i;
    EXPECT_EQ(tokens[i].col, want[i].col) << i;
  }
  struct Place {
    uint32_t text_offset;
    uint16_t file;
    uint32_t offset;
  };
  for (const Place& p : {Place{0, 0, 0}, Place{1, 0, 1}, Place{2, 1, 0}, Place{4, 1, 2}, Place{6, 0, 2}, Place{7, 0, 3}}) {
    const FilePlace place = PlaceInFile(pieces, p.text_offset);
    EXPECT_EQ(place.file, p.file) << p.text_offset;
    EXPECT_EQ(place.offset, p.offset) << p.text_offset;
  }
}

TEST(Tokenizer, UnclosedCommentAndStringAreInvalid) {
  for (const char* src : {"begin { never closed", "x := 'open", "(* open"}) {
    auto tokens = Tokenize(src);
    bool invalid = false;
    // The invalid token may stand anywhere, but the list must still end with EndOfText.
    for (const auto& t : tokens) invalid |= t.kind == TokenKind::Invalid;
    EXPECT_TRUE(invalid) << src;
    EXPECT_EQ(tokens.back().kind, TokenKind::EndOfText) << src;
  }
}

TEST(Tokenizer, NumbersAndRanges) {
  // A dot after digits starts a fraction only if a digit follows, so "7." is an integer and a dot.
  auto tokens = Tokenize("1..10 2.5 3e4 7.");
  EXPECT_EQ(tokens[0].kind, TokenKind::Integer);
  EXPECT_EQ(tokens[1].kind, TokenKind::DotDot);
  EXPECT_EQ(tokens[2].kind, TokenKind::Integer);
  EXPECT_EQ(tokens[3].kind, TokenKind::Float);
  EXPECT_EQ(tokens[4].kind, TokenKind::Float);
  EXPECT_EQ(tokens[5].kind, TokenKind::Integer);
  EXPECT_EQ(tokens[6].kind, TokenKind::Dot);
}

TEST(Tokenizer, StringLiteralDecoding) {
  std::string out;
  // A doubled quote yields one, #65 is A and #$42 (66) is B.
  EXPECT_TRUE(DecodeStringLiteral("'a''b'#65#$42'c'", out));
  EXPECT_EQ(out, "a'bABc");
  // 256 does not fit in one byte.
  EXPECT_FALSE(DecodeStringLiteral("#256", out));
}

}  // namespace
}  // namespace veyrune::pascal
