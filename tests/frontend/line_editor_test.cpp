// The line editor on a pseudo-terminal: the operator's keys on one side, the
// screen's bytes on the other.

#include "frontend/line_editor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "frontend/terminal_console.h"

namespace veyrune {
namespace {

using ::testing::HasSubstr;

// A pseudo-terminal of 80 columns. The editing library keeps its streams
// for the life of the process, so the terminal is never closed.
struct PseudoTerminal {
  int screen = -1;  // the side a terminal window would hold
  std::FILE* in = nullptr;
  std::FILE* out = nullptr;

  PseudoTerminal() {
    int program_side = -1;
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 80;
    if (openpty(&screen, &program_side, nullptr, nullptr, &size) != 0) return;
    in = fdopen(dup(program_side), "r");
    out = fdopen(program_side, "w");
  }

  // Keys as the operator types them.
  void Type(const std::string& keys) const { ASSERT_EQ(write(screen, keys.data(), keys.size()), ssize_t(keys.size())); }

  // Reads the screen's bytes until `expected` has shown up after what was
  // read before, or nothing more comes for a long while.
  std::string ReadUntil(const std::string& expected) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    size_t from = seen.size();
    while (seen.find(expected, from) == std::string::npos && std::chrono::steady_clock::now() < give_up) {
      pollfd ready{screen, POLLIN, 0};
      if (poll(&ready, 1, 100) <= 0) continue;
      char buffer[512];
      ssize_t n = read(screen, buffer, sizeof buffer);
      if (n > 0) seen.append(buffer, static_cast<size_t>(n));
    }
    return seen.substr(from);
  }
  std::string seen;
};

// Lets the editor read keys until a command ends (or the keys run out).
std::optional<std::string> ReadCommand(LineEditor& editor, TerminalConsole& console, int keys) {
  std::optional<std::string> command;
  for (int key = 0; key < keys && !command; ++key) {
    pollfd ready{editor.input_fd(), POLLIN, 0};
    if (poll(&ready, 1, 10000) <= 0) break;
    console.HoldOutputWhile([&] { command = editor.ReadAvailable(); });
  }
  return command;
}

TEST(LineEditorTest, EditsCommandsKeepsHistoryAndRedrawsAroundConsoleLines) {
  setenv("TERM", "xterm", 1);
  static PseudoTerminal terminal;
  ASSERT_NE(terminal.out, nullptr);
  TerminalConsole console(terminal.out);
  LineEditor editor(terminal.in, terminal.out, "> ");
  console.AttachInputLine(&editor);
  console.HoldOutputWhile([&] { editor.Prompt(); });
  terminal.ReadUntil("> ");

  // Half a command typed, then a console line and its end arrive.
  terminal.Type("sa");
  EXPECT_FALSE(ReadCommand(editor, console, 2));
  EXPECT_THAT(terminal.ReadUntil("sa"), ::testing::EndsWith("sa"));
  console.AddLine("Loading data/npcs.ini...");
  std::string screen = terminal.ReadUntil("> sa");
  // The prompt's row is cleared, the line printed on it, the prompt and the
  // typed text drawn again below. (The terminal may add a carriage return
  // of its own before each line feed.)
  EXPECT_THAT(screen, ::testing::StartsWith("\r\033[JLoading data/npcs.ini...\r"));
  EXPECT_LT(screen.find("Loading"), screen.find("> sa"));
  console.AppendToLastLine("done.");
  screen = terminal.ReadUntil("> sa");
  EXPECT_THAT(screen, ::testing::StartsWith("\r\033[J\033[1A\r\033[JLoading data/npcs.ini...done.\r"));

  // The command goes on where it was: editing keys and arrows work on it.
  terminal.Type("vx\x7f");
  terminal.Type("e\r");
  EXPECT_EQ(ReadCommand(editor, console, 5), "save");
  console.PrintMessage("Server is not active.");

  console.HoldOutputWhile([&] { editor.Prompt(); });
  terminal.Type("lit");
  terminal.Type("\033[D");
  terminal.Type("s\r");
  EXPECT_EQ(ReadCommand(editor, console, 6), "list");

  // The session's commands come back with the up arrow.
  console.HoldOutputWhile([&] { editor.Prompt(); });
  terminal.Type("\033[A\033[A\r");
  EXPECT_EQ(ReadCommand(editor, console, 3), "save");

  // Ctrl-D on an empty command ends the input.
  console.HoldOutputWhile([&] { editor.Prompt(); });
  terminal.Type("\x04");
  EXPECT_FALSE(ReadCommand(editor, console, 1));
  EXPECT_TRUE(editor.AtEnd());
  console.AttachInputLine(nullptr);
}

}  // namespace
}  // namespace veyrune
