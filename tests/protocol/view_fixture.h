#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "map/map_fixture.h"

namespace veyrune::testing {

// Bytes from hex text, blanks ignored: Hex("FE 35 00 15").
inline std::vector<uint8_t> Hex(std::string_view text) {
  std::vector<uint8_t> bytes;
  int high = -1;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::toupper(c) - 'A' + 10;
    if (high < 0) {
      high = digit;
    } else {
      bytes.push_back(static_cast<uint8_t>(high << 4 | digit));
      high = -1;
    }
  }
  EXPECT_EQ(high, -1) << "odd number of hex digits in " << text;
  return bytes;
}

// A fixed-width text field: the text and NUL bytes up to the width.
inline std::vector<uint8_t> Field(std::string_view text, size_t width) {
  std::vector<uint8_t> bytes(text.begin(), text.end());
  bytes.resize(width, 0);
  return bytes;
}

inline std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> bytes;
  for (const auto& part : parts) bytes.insert(bytes.end(), part.begin(), part.end());
  return bytes;
}

// The tile data of the demo world (sword on layer 1, backpack on layer 9 and
// so on), built once per test program: the map is a few megabytes.
inline const std::shared_ptr<const MapData>& DemoTilesMap() {
  static const std::shared_ptr<const MapData> map = MapFrom(mapmaker::MakeDemoTiles().Build());
  return map;
}

}  // namespace veyrune::testing
