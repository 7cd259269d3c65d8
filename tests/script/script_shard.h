#pragma once

// A shard folder of scripts for the host's tests, with a console that
// collects what the log shows and which editor requests it served.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "server/log.h"
#include "server/program_directory.h"
#include "support/memory_console.h"
#include "support/temp_dir.h"

namespace veyrune::script::testing {

class ScriptShard {
 public:
  ScriptShard() { TheLog().Clear(); }
  ~ScriptShard() { background_.Terminate(); }

  const std::filesystem::path& home() const { return home_.path(); }
  std::string home_text() const { return ProgramDirectoryText(home()); }

  // Writes a file below the shard's folder, making its folders.
  void Write(const std::string& relative, const std::string& text) const {
    std::filesystem::path path = home() / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }

  std::vector<std::string> Lines() {
    WaitForLog();
    return console_.Lines();
  }
  // The editor request served last: path and offset.
  std::pair<std::string, int> LastEditorRequest() {
    WaitForLog();
    // The request is served after the queued lines in the same cycle.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::pair<std::string, int> last{"", -1};
    console_.RunOnFrontEnd([&] {
      if (!console_.editor_requests.empty()) last = console_.editor_requests.back();
    });
    return last;
  }

 private:
  static void WaitForLog() {
    while (!TheLog().QueuesEmpty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  veyrune::testing::TempDir home_;
  veyrune::testing::MemoryConsole console_;
  BackgroundThread background_{TheLog(), console_};
};

}  // namespace veyrune::script::testing
