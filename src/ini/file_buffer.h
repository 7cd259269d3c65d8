#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>

#include "ini/text_block.h"

namespace veyrune::ini_detail {

// A whole file in one block.
struct FileBuffer {
  TextBlock block;
  size_t size = 0;
};

// Throws IniFileError when the file cannot be opened or read.
FileBuffer ReadFileBuffer(const std::filesystem::path& path);

}  // namespace veyrune::ini_detail
