#pragma once

// A started shard with its HTTP service on a free port and the pages the
// tests ask for. Every page logs "page <name> in slot <PARAMETER1>" when it
// begins, so a test can tell which requests ran a script.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "http/service.h"
#include "support/running_shard.h"

namespace veyrune::http::testing {

inline constexpr const char* kPageUnits = "uses Basic, HTTP, Vrel;\r\n";

// A page whose main block is `body`, with C the page's connection.
inline std::string PageScript(const std::string& name, const std::string& declarations, const std::string& body) {
  return std::string(kPageUnits) + "var C: Cardinal;\r\n" + declarations + "\r\nbegin\r\n  C := StrToCard(PARAMETER1);\r\n" +
         "  PrintServerMessage('page " + name + " in slot ' + PARAMETER1);\r\n" + body + "\r\nend.\r\n";
}

class PageShardTest : public ::testing::Test {
 protected:
  PageShardTest() {
    AddPage("status", "", "  WriteHTML(C, '<p>slot ' + PARAMETER1 + '</p>');");
    AddPage("empty", "", "");
    AddPage("query", "",
            "  WriteHTML(C, '[' + QueryParameter(C, 'a') + '][' + QueryParameter(C, 'b') + '][' +\r\n"
            "    QueryParameter(C, 'B') + '][' + QueryParameter(C, 'c') + '][' + QueryParameter(C, 'x') + '][' +\r\n"
            "    QueryParameter(C, '') + ']');");
    AddPage("ip", "", "  WriteHTML(C, QueryIP(C));");
    // Sleeps for ?ms= milliseconds, then writes its slot.
    AddPage("slow", "", "  ScriptSleep(StrToCard(QueryParameter(C, 'ms')));\r\n  WriteHTML(C, PARAMETER1);");
    AddPage("broken", "var Zero: Integer;", "  WriteHTML(C, 'before');\r\n  Zero := 0;\r\n  Zero := 10 div Zero;\r\n  WriteHTML(C, 'after');");
    AddPage("big", "var S: String; I: Integer;",
            "  S := StringOfChar('x', 65536);\r\n  for I := 1 to 256 do WriteHTML(C, S);");
    AddPage("endless", "", "  WriteHTML(C, 'early');\r\n  while True do ScriptSleep(10);");
    AddPage("noslot", "",
            "  WriteHTML(99, 'lost');\r\n  WriteHTML(C, '[' + QueryParameter(99, 'a') + '][' + QueryIP(99) + ']');");
  }

  void AddPage(const std::string& name, const std::string& declarations, const std::string& body) {
    shard_.Write("scripts/http/" + name + ".pas", PageScript(name, declarations, body));
  }

  // Starts the server with these "HTTP Service" keys (Port=0: a free port).
  bool Start(const std::string& http_keys = "Use=1\r\nPort=0\r\n") {
    shard_.Write("config.ini",
                 "[Paths]\r\nPath to map0.mul=map/map0.mul\r\nPath to statics0.mul=map/statics0.mul\r\n"
                 "Path to tiledata.mul=map/tiledata.mul\r\nPath to staidx0.mul=map/staidx0.mul\r\n"
                 "[HTTP Service]\r\n" + http_keys);
    return shard_.Start();
  }

  uint16_t port() const { return TheHttpService().port(); }

  // How many pages of that name began so far.
  size_t PagesBegun(const std::string& name) {
    const std::string prefix = "page " + name + " in slot ";
    auto lines = shard_.Lines();
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.rfind(prefix, 0) == 0;
    }));
  }

  veyrune::testing::RunningShard shard_;
};

}  // namespace veyrune::http::testing
