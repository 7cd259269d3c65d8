#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "frontend/terminal_console.h"

namespace veyrune {

// What a terminal console printed, read back from a memory stream.
class PrintedConsole {
 public:
  PrintedConsole() : stream_(open_memstream(&buffer_, &size_)) {}
  ~PrintedConsole() {
    console_.reset();
    std::fclose(stream_);
    std::free(buffer_);
  }
  TerminalConsole& console() { return *console_; }
  // The stream the console prints on, for what stands beside it.
  std::FILE* stream() { return stream_; }
  std::string Printed() {
    std::fflush(stream_);
    return std::string(buffer_, size_);
  }

 private:
  char* buffer_ = nullptr;
  size_t size_ = 0;
  std::FILE* stream_;
  std::unique_ptr<TerminalConsole> console_ = std::make_unique<TerminalConsole>(stream_);
};

}  // namespace veyrune
