// veyrune-server: the terminal front end. Console lines go to standard
// output; operator commands come from standard input.

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "app/shard.h"
#include "frontend/line_editor.h"
#include "frontend/terminal.h"
#include "frontend/terminal_console.h"
#include "script/compilation.h"
#include "server/log.h"
#include "server/server.h"
#include "server/state.h"

namespace {

using namespace veyrune;

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The terminal's modes before the line editor changed them, for an end that
// cannot wait for the editor to give the terminal back.
termios terminal_modes;
bool terminal_modes_saved = false;

// Ends the program: what is queued for the console still reaches it, then
// the process ends without waiting for operation threads (a kick may wait
// for ever on a client). Nothing is saved here.
[[noreturn]] void Finish(TerminalConsole& console, BackgroundThread& background, int code) {
  TheLog().WaitUntilEmpty(2000);
  background.Terminate();
  console.EndOutput();
  std::_Exit(code);
}

// Set while the program is on its way out through a shutdown; a signal
// then ends it at once.
std::atomic<bool> leaving{false};

// Runs the shutdown with its save for the end of the program: waits for a
// start, save or shutdown under way first. True when the server is inactive
// afterwards (the world saved, or none loaded); false when the save failed
// and the world is still in memory.
bool ShutDownToEnd(Server& server) {
  ServerStates& states = TheServerStates();
  for (;;) {
    if (states.starting.Get() || states.saving.Get()) {
      SleepMs(10);
      continue;
    }
    if (states.shutting_down.Get()) {
      while (states.shutting_down.Get()) SleepMs(10);
      if (!states.active.Get()) return true;
      continue;
    }
    if (!states.active.Get()) return true;
    if (!server.ShutDownCommand()) {
      server.WaitForOperations();
      return !states.active.Get();
    }
  }
}

bool ServerInactive(Server& server) {
  ServerStates& states = TheServerStates();
  return !states.active.Get() && !states.starting.Get() && !states.shutting_down.Get() && !server.world_kept();
}

constexpr const char* kWorldKeptMessage =
    "The world was NOT saved, so the program goes on: mend the cause shown above and try again ('shutdown', or a "
    "signal), or end without saving with 'shutdown discard' and then 'quit'.";

// The way out of the program that keeps the world: an inactive server ends
// at once; an active one is shut down with its save first, and when that
// save fails the program stays (false).
bool EndKeepingTheWorld(Server& server, TerminalConsole& console, BackgroundThread& background, const char* why) {
  if (ServerInactive(server)) Finish(console, background, 0);
  leaving.store(true);
  console.PrintMessage(std::string(why) + ": shutting down, the world is saved first (a signal meanwhile ends the "
                       "program at once).");
  if (ShutDownToEnd(server)) Finish(console, background, 0);
  leaving.store(false);
  // After the lines that say why the save failed, not before them.
  TheLog().WaitUntilEmpty(2000);
  console.PrintMessage(kWorldKeptMessage);
  return false;
}

// SIGINT, SIGTERM and SIGHUP run the shutdown sequence, which saves the
// world, and then end the program, so a service manager's stop or a closed
// session never loses a world. A signal during that shutdown ends the
// program at once; one after a failed save tries again.
void ShutDownOnSignals(Server& server, TerminalConsole& console, BackgroundThread& background, sigset_t signals) {
  for (;;) {
    int signal_number = 0;
    sigwait(&signals, &signal_number);
    if (leaving.exchange(true)) {
      if (terminal_modes_saved) tcsetattr(STDIN_FILENO, TCSANOW, &terminal_modes);
      std::_Exit(128 + signal_number);
    }
    std::thread([&server, &console, &background] {
      EndKeepingTheWorld(server, console, background, "Signal received");
    }).detach();
  }
}

// How the reading of commands ended.
enum class InputEnd { kQuit, kEnd, kHangUp };

// Reads commands with the line editor until the operator quits or ends the
// input, or the terminal hangs up. The editor reads a key only under the
// console's lock, so console lines are printed between keys, never inside
// the library's drawing.
InputEnd ReadWithLineEditor(std::optional<LineEditor>& editor, TerminalConsole& console, TerminalCommands& commands) {
  for (;;) {
    console.HoldOutputWhile([&] { editor->Prompt(); });
    std::optional<std::string> command;
    bool at_end = false;
    while (!command && !at_end) {
      pollfd input{editor->input_fd(), POLLIN, 0};
      int ready = poll(&input, 1, -1);
      if (ready < 0 && errno == EINTR) continue;
      // A terminal that hung up reads nothing for ever.
      if (ready < 0 || (input.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return InputEnd::kHangUp;
      console.HoldOutputWhile([&] {
        command = editor->ReadAvailable();
        at_end = editor->AtEnd();
      });
    }
    if (!command) return InputEnd::kEnd;
    if (!commands.Handle(*command)) return InputEnd::kQuit;
  }
}

// --check-scripts: the compile step of a start alone, with its console
// lines, and the exit status saying whether a start would get past it.
int CheckScripts(const std::filesystem::path& home) {
  TerminalConsole console(stdout, TerminalConsole::OutputFor(stdout));
  console.set_offer_edit(false);
  bool compiled;
  {
    // Its end brings every line and the editor request to the console.
    BackgroundThread background(TheLog(), console);
    script::ScriptCatalogues catalogues;
    compiled = script::CompileAllScripts(home, catalogues);
  }
  console.EndOutput();
  return compiled ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App cli{"veyrune-server: a game server for the Veyrune client"};
  std::string home = ".";
  bool start = false;
  bool check_scripts = false;
  ShardOptions options;
  cli.add_option("--home", home, "The shard's program directory (config.ini, data/, types/, scripts/, logs/)")
      ->check(CLI::ExistingDirectory);
  cli.add_flag("--start", start, "Start the server at launch; end of input then does not stop it");
  cli.add_flag("--check-scripts", check_scripts,
               "Compile every script of the shard as a start would, print the lines and end: status 0 when all "
               "compiled, 1 at the first error");
  cli.add_option("--game-port", options.game_port, "TCP port of the game service")->check(CLI::Range(1, 65535));
  CLI11_PARSE(cli, argc, argv);

  std::error_code error;
  std::filesystem::path home_path = std::filesystem::absolute(home, error);
  if (error) home_path = home;
  // A check starts no server: the default signal actions end it.
  if (check_scripts) return CheckScripts(home_path.lexically_normal());

  // Signals are taken by one thread with sigwait: block them before any
  // other thread exists so that every thread inherits the mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // A session that closes sends SIGHUP; one started with nohup ignores it,
  // and that choice stands.
  struct sigaction hangup {};
  if (sigaction(SIGHUP, nullptr, &hangup) == 0 && hangup.sa_handler != SIG_IGN) sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // A client that closes its socket must not end the server.
  signal(SIGPIPE, SIG_IGN);

  // Line editing when an operator sits at a terminal; commands fed through
  // a pipe are read plainly. The editor outlives the console that draws it.
  const bool interactive = isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
  std::optional<LineEditor> editor;
  TerminalConsole console(stdout, TerminalConsole::OutputFor(stdout));
  if (interactive) {
    terminal_modes_saved = tcgetattr(STDIN_FILENO, &terminal_modes) == 0;
    editor.emplace(stdin, stdout, "> ");
    console.AttachInputLine(&*editor);
  }
  BackgroundThread background(TheLog(), console);
  Server server(TheServerStates(), TheLog(), console, home_path.lexically_normal());
  Shard shard(server, options);
  server.SetSteps(shard.Steps());
  TerminalCommands commands(server, console);

  std::thread signal_thread(ShutDownOnSignals, std::ref(server), std::ref(console), std::ref(background), signals);
  signal_thread.detach();

  console.PrintMessage("Veyrune: Kestrimar Server (Emulator). Type 'help' for the commands.");
  if (start) commands.Handle("start");

  if (interactive) {
    // Ctrl-D (or quit) with the server active shuts it down with its save
    // first; a failed save leaves the prompt to the operator again.
    for (;;) {
      InputEnd end = ReadWithLineEditor(editor, console, commands);
      if (end == InputEnd::kHangUp) break;
      EndKeepingTheWorld(server, console, background, end == InputEnd::kQuit ? "Quit" : "End of input");
      console.HoldOutputWhile([&] { editor->Resume(); });
    }
    // The terminal is gone: the terminal is the shell's again, the console
    // goes on, and a signal ends the program.
    console.HoldOutputWhile([&] {
      console.AttachInputLine(nullptr);
      editor->Close();
    });
    if (!ServerInactive(server)) {
      for (;;) SleepMs(1000);
    }
  } else {
    // Through a pipe the end of input ends the program as it always has
    // (but for a service started with --start); quit keeps the world.
    std::string line;
    while (std::getline(std::cin, line)) {
      if (!commands.Handle(line)) EndKeepingTheWorld(server, console, background, "Quit");
    }
    if (start) {
      // Running as a service: only a signal ends the program.
      for (;;) SleepMs(1000);
    }
  }
  Finish(console, background, 0);
}
