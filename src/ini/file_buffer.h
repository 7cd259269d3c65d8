#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>

namespace veyrune::ini_detail {

// A whole file in one block that is not zero-filled first: the world files
// are large enough for that to show.
struct FileBuffer {
  std::unique_ptr<char[]> data;
  size_t size = 0;
};

// Throws IniFileError when the file cannot be opened or read.
FileBuffer ReadFileBuffer(const std::filesystem::path& path);

}  // namespace veyrune::ini_detail
