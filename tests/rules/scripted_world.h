#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "rules_world.h"
#include "script/script_host.h"
#include "script/script_shard.h"

namespace veyrune::rules::testing {

// The world of RulesWorldTest with a shard folder for scripts: the world
// operations start scripts, and a test reads what they printed on the
// console.
class ScriptedWorldTest : public RulesWorldTest {
 protected:
  ~ScriptedWorldTest() override { WaitForRuns(); }

  static script::ScriptHost& host() { return script::TheScriptHost(); }
  static void WaitForRuns() {
    while (host().LiveRuns() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  // A script that prints its five parameters, after its name when one is
  // given: "name 1|2|3|4|5", so a test reads which ran and with what.
  static std::string PrintingScript(const std::string& name = "") {
    return "uses Basic, Vrel, PrimitiveVrel;\r\nbegin PrintServerMessage(" +
           (name.empty() ? std::string() : "'" + name + " ' + ") +
           "PARAMETER1 + '|' + PARAMETER2 + '|' + PARAMETER3 + '|' + PARAMETER4 + '|' + PARAMETER5); end.";
  }

  // What scripts and the log put on the console since the last call, once
  // every run has ended.
  std::vector<std::string> ScriptLines() {
    WaitForRuns();
    return Fresh(shard_.Lines());
  }
  // The first `count` lines printed since the last call, for an operation
  // that is held up half-way on another thread (so runs may still be
  // starting). Gives up after a long while, so that a test of a broken
  // operation fails instead of hanging.
  std::vector<std::string> AwaitScriptLines(size_t count) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::vector<std::string> lines = shard_.Lines();
    while (lines.size() < seen_ + count && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      lines = shard_.Lines();
    }
    return Fresh(std::move(lines));
  }

  script::testing::ScriptShard shard_;

 private:
  std::vector<std::string> Fresh(std::vector<std::string> lines) {
    std::vector<std::string> fresh(lines.begin() + static_cast<std::ptrdiff_t>(std::min(seen_, lines.size())),
                                   lines.end());
    seen_ = lines.size();
    return fresh;
  }

  size_t seen_ = 0;
};

}  // namespace veyrune::rules::testing
