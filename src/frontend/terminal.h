#pragma once

#include <string>
#include <string_view>

#include "frontend/terminal_console.h"
#include "server/server.h"

namespace veyrune {

// The operator's commands typed on the terminal.
class TerminalCommands {
 public:
  TerminalCommands(Server& server, TerminalConsole& console) : server_(server), console_(console) {}

  // Runs one command line. Returns false when the operator asked to quit.
  bool Handle(std::string_view line);

  static std::string HelpText();

 private:
  void Report(const std::optional<std::string>& refusal);
  void Path(std::string_view arguments);
  void Edit();

  Server& server_;
  TerminalConsole& console_;
};

}  // namespace veyrune
