#pragma once

// A world built in memory and a script run on it: the test writes a
// Miscellaneous script, the host compiles and runs it, and the test reads
// what it printed with PrintServerMessage.

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "http/service.h"
#include "rules/scripted_world.h"
#include "script/bindings/bindings.h"
#include "script/script_host.h"
#include "script/script_shard.h"

namespace veyrune::script::testing {

class ScriptProbeTest : public rules::testing::ScriptedWorldTest {
 protected:
  ScriptProbeTest() {
    bindings::BindWorldFunctions(host());
    http::BindPageFunctions(host(), http::TheHttpService());
    host().SetServices({});
    shard_.Write("scripts/global.pas", "");
  }

  // Compiles and runs a script made of the units, the declarations and the
  // main block; the console lines it left (the compile step's excluded).
  std::vector<std::string> Run(const std::string& declarations, const std::string& body,
                               const std::string& units = "Basic, Vrel, PrimitiveVrel") {
    shard_.Write("scripts/misc/probe.pas", "uses " + units + ";\r\n" + declarations + "\r\nbegin\r\n" + body +
                                               "\r\nend.\r\n");
    if (!host().CompileScripts(shard_.home())) return shard_.Lines();
    const size_t before = shard_.Lines().size();
    host().StartScript(ScriptKind::kMisc, "probe", {});
    WaitForRuns();
    std::vector<std::string> lines = shard_.Lines();
    return {lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end()};
  }

  // The line a missing Miscellaneous script leaves: a mark a script can
  // leave in any state.
  static std::string MarkLine(const std::string& name) {
    return "The script \"" + name + "\" (Miscellaneous) does not exist!";
  }

  // The same, but the main block starts only once the server is no longer
  // active: the run begins while it is, prints "waiting", and the test then
  // ends the active state (as a shutdown does under running scripts).
  std::vector<std::string> RunInactive(const std::string& declarations, const std::string& body,
                                       const std::string& units = "Basic, Vrel, PrimitiveVrel") {
    shard_.Write("scripts/misc/probe.pas", "uses " + units + ";\r\n" + declarations +
                                               "\r\nbegin\r\nPrintServerMessage('waiting');\r\n"
                                               "while IsServerActive do ScriptSleep(1);\r\n" +
                                               body + "\r\nend.\r\n");
    if (!host().CompileScripts(shard_.home())) return shard_.Lines();
    const size_t before = shard_.Lines().size();
    SetActive(true);
    host().StartScript(ScriptKind::kMisc, "probe", {});
    for (;;) {
      std::vector<std::string> lines = shard_.Lines();
      if (lines.size() > before && lines[before] == "waiting") break;
      if (host().LiveRuns() == 0) return {lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end()};
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Shutting down, as the server is when it stops being active under
    // running scripts: StartScript still works then, so a script can leave
    // a mark (the line of a missing script) where nothing else prints.
    TheServerStates().shutting_down.Set(true);
    SetActive(false);
    WaitForRuns();
    TheServerStates().shutting_down.Set(false);
    std::vector<std::string> lines = shard_.Lines();
    return {lines.begin() + static_cast<std::ptrdiff_t>(before) + 1, lines.end()};
  }
};

}  // namespace veyrune::script::testing
