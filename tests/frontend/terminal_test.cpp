#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>

#include "frontend/terminal.h"
#include "ini/ini.h"
#include "mapmaker.h"
#include "frontend/terminal_console.h"
#include "printed_console.h"
#include "server/log.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace veyrune {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::ChildProcess;
using testing::TempDir;

TEST(TerminalConsoleTest, PrintsLinesAndAppendsAsTheConsoleHoldsThem) {
  PrintedConsole printed;
  Log log;
  TerminalConsole& console = printed.console();
  // Each entry in a cycle of its own, as the callers' pauses make it.
  for (auto [line, text] : {std::pair{true, "Starting..."}, {true, "Loading map0.mul..."}, {false, "done."},
                            {true, "Loading statics0.mul..."}, {false, "failed."}, {true, "...failed."}}) {
    line ? log.Line(0, text) : log.Append(0, text);
    log.FlushCycle(console);
  }
  EXPECT_EQ(console.Text(), "Starting...\nLoading map0.mul...done.\nLoading statics0.mul...failed.\n...failed.");
  EXPECT_EQ(printed.Printed(), "Starting...\nLoading map0.mul...done.\nLoading statics0.mul...failed.\n...failed.");
  // A message for the operator ends the open line and stands on its own.
  console.PrintMessage("Server is not active.");
  EXPECT_EQ(printed.Printed(),
            "Starting...\nLoading map0.mul...done.\nLoading statics0.mul...failed.\n...failed.\n"
            "Server is not active.\n");
  // A text appended after such a message shows its whole line again: the
  // appending thread's own progress line.
  log.Append(0, " (again)");
  log.FlushCycle(console);
  EXPECT_THAT(printed.Printed(), ::testing::EndsWith("Server is not active.\nLoading statics0.mul...failed. (again)"));
  EXPECT_EQ(console.LineCount(), 4u);
}

TEST(TerminalCommandsTest, RefusalsAndUsageArePrinted) {
  TempDir home;
  PrintedConsole printed;
  ServerStates states;
  Log log;
  Server server(states, log, printed.console(), home.path());
  TerminalCommands commands(server, printed.console());
  EXPECT_TRUE(commands.Handle("save"));
  EXPECT_TRUE(commands.Handle("reload"));
  EXPECT_TRUE(commands.Handle("  start  "));
  EXPECT_TRUE(commands.Handle("path tiledata /data/tiledata.mu"));
  EXPECT_TRUE(commands.Handle("path"));
  EXPECT_TRUE(commands.Handle("frobnicate"));
  EXPECT_TRUE(commands.Handle(""));
  EXPECT_FALSE(commands.Handle("quit"));
  EXPECT_EQ(printed.Printed(),
            "Server is not active.\n"
            "Server is not active.\n"
            "Invalid Path to map0.mul.\n"
            "Invalid Path to tiledata.mul.\n"
            "Usage: path <map0|statics0|tiledata|staidx0> <file>\n"
            "Unknown command 'frobnicate'; type 'help' for the list.\n");
}

TEST(TerminalCommandsTest, EditOpensTheEditorAtTheRequestsLine) {
  TempDir home;
  const std::filesystem::path script = home.path() / "guard.pas";
  std::ofstream(script, std::ios::binary) << "uses Basic;\nbegin\n  Oops;\nend.\n";
  PrintedConsole printed;
  ServerStates states;
  Log log;
  Server server(states, log, printed.console(), home.path());
  TerminalCommands commands(server, printed.console());

  EXPECT_TRUE(commands.Handle("edit"));
  EXPECT_EQ(printed.Printed(), "No script is waiting to be corrected.\n");

  // Offsets count two characters per line end, whatever the file has.
  printed.console().ShowScriptEditor(script.string(), 22);
  EXPECT_THAT(printed.Printed(), HasSubstr("Script error at " + script.string() + ":3:3 (line 3, column 3); type "
                                           "'edit' to open it in your editor.\n"));
  const std::filesystem::path arguments = home.path() / "arguments.txt";
  setenv("VISUAL", ("printf '%s %s' >> '" + arguments.string() + "'").c_str(), 1);
  EXPECT_TRUE(commands.Handle("edit"));
  unsetenv("VISUAL");
  std::ifstream in(arguments);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "+3 " + script.string());
}

// Runs the real program with `input` on its standard input.
std::string RunServer(const std::filesystem::path& home, const std::string& input, int* status) {
  std::string command = std::string(VEYRUNE_SERVER_PROGRAM) + " --home '" + home.string() + "'";
  std::string script = "printf '" + input + "' | " + command + " 2>&1";
  std::FILE* pipe = popen(script.c_str(), "r");
  std::string output;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  *status = pclose(pipe);
  return output;
}

TEST(ServerProgramTest, AnswersCommandsOnItsConsole) {
  TempDir home;
  int status = 0;
  std::string output = RunServer(home.path(), "save\\nstart\\nlist\\nquit\\n", &status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_THAT(output, HasSubstr("\nServer is not active.\nInvalid Path to map0.mul.\nServer is not active.\n"));
  // Quitting writes nothing: no config.ini, no log file.
  EXPECT_FALSE(std::filesystem::exists(home.path() / "config.ini"));
}

// A TCP port nothing listens on now, for a server program to take. It is
// chosen below the kernel's range of ephemeral ports (32768 and up): a port
// the kernel hands out there can be taken, before the program binds it, by
// any outgoing connection of the tests running beside this one.
int FreePort() {
  static unsigned next = 20000 + static_cast<unsigned>(getpid()) % 12000;
  for (int tries = 0; tries < 12000; ++tries) {
    const uint16_t port = static_cast<uint16_t>(20000 + (next++ - 20000) % 12000);
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    const bool free = bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(probe);
    if (free) return port;
  }
  return 0;
}

TEST(ServerProgramTest, TerminatesOnSignalWhenInactive) {
  TempDir home;
  std::string command = std::string(VEYRUNE_SERVER_PROGRAM) + " --start --home '" + home.path().string() + "' < /dev/null";
  ChildProcess child(fork());
  ASSERT_GE(child.pid(), 0);
  if (child.pid() == 0) {
    execl("/bin/sh", "sh", "-c", ("exec " + command + " > /dev/null").c_str(), nullptr);
    _exit(127);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  child.Signal(SIGTERM);
  std::optional<int> status = child.Wait();
  ASSERT_TRUE(status && WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
}

// A shard that starts: the demo world's map files and empty world files.
void MakeShard(const std::filesystem::path& home) {
  mapmaker::WriteMapFiles(mapmaker::MakeDemoWorld().Build(), home / "map");
  for (const char* dir : {"data", "types", "logs"}) std::filesystem::create_directory(home / dir);
  std::ofstream(home / "config.ini") << "[Paths]\nPath to map0.mul=map/map0.mul\n"
                                        "Path to statics0.mul=map/statics0.mul\n"
                                        "Path to tiledata.mul=map/tiledata.mul\n"
                                        "Path to staidx0.mul=map/staidx0.mul\n";
}

// As a service the server ends on SIGTERM through its shutdown sequence, so
// the world is saved and the console copied to logs/.
TEST(ServerProgramTest, SignalShutsAnActiveServerDownAndSaves) {
  TempDir home;
  MakeShard(home.path());
  std::string output_file = (home.path() / "console.txt").string();
  std::string command = std::string(VEYRUNE_SERVER_PROGRAM) + " --start --game-port " + std::to_string(FreePort()) +
                        " --home '" + home.path().string() + "' < /dev/null > '" + output_file + "'";
  ChildProcess child(fork());
  ASSERT_GE(child.pid(), 0);
  if (child.pid() == 0) {
    execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), nullptr);
    _exit(127);
  }
  auto console_text = [&] {
    std::ifstream in(output_file);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  for (int waited = 0; waited < 3000 && console_text().find("\n...done.") == std::string::npos; ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_THAT(console_text(), HasSubstr("\n...done.")) << console_text();
  child.Signal(SIGTERM);
  std::optional<int> status = child.Wait();
  ASSERT_TRUE(status && WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  std::string text = console_text();
  EXPECT_THAT(text, HasSubstr("Shutting down..."));
  EXPECT_THAT(text, HasSubstr("data/players.ini...done."));
  EXPECT_THAT(text, ::testing::EndsWith("Erasing memory...done.\n...done.\n"));
  EXPECT_TRUE(std::filesystem::exists(home.path() / "data" / "bbposts.ini"));
  EXPECT_FALSE(std::filesystem::is_empty(home.path() / "logs"));
}

// Operators check a shard's scripts without starting it: the start's lines
// and an exit status.
TEST(ServerProgramTest, ChecksScriptsWithoutStarting) {
  TempDir home;
  std::filesystem::create_directories(home.path() / "scripts" / "misc");
  std::filesystem::create_directories(home.path() / "scripts" / "npc");
  std::ofstream(home.path() / "scripts" / "global.pas") << "procedure Hello;\nbegin PrintServerMessage('hi'); end;\n";
  std::ofstream(home.path() / "scripts" / "misc" / "onstart.pas") << "uses Basic, Vrel;\nbegin Hello; end.\n";
  const std::string run = std::string(VEYRUNE_SERVER_PROGRAM) + " --check-scripts --home '" + home.path().string() + "'";
  auto check = [&](int* status) {
    std::FILE* pipe = popen((run + " < /dev/null 2>&1").c_str(), "r");
    std::string output;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    *status = pclose(pipe);
    return output;
  };
  const std::string prefix = home.path().string() + "/scripts/";
  int status = -1;
  EXPECT_EQ(check(&status), "Loading " + prefix + "global.pas...done.\nChecking " + prefix + "global.pas...done.\n" +
                                "Loading " + prefix + "misc/onstart.pas...done.\nCompiling " + prefix +
                                "misc/onstart.pas...done.\n");
  EXPECT_EQ(WEXITSTATUS(status), 0);

  std::ofstream(home.path() / "scripts" / "npc" / "guard.pas") << "uses Basic, Vrel;\nbegin\n  Oops;\nend.\n";
  std::string output = check(&status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  // Line and column count in guard.pas itself, global.pas in front of its code or not.
  EXPECT_THAT(output, HasSubstr("[Error] (3:3): Unknown identifier 'Oops' (guard (NPC), 28).\n"));
  EXPECT_THAT(output, HasSubstr("Script error at " + prefix + "npc/guard.pas:3:3 (line 3, column 3).\n"));
  EXPECT_THAT(output, ::testing::EndsWith("...failed.\n"));
  EXPECT_THAT(output, Not(HasSubstr("misc/onstart.pas")));
  EXPECT_FALSE(std::filesystem::exists(home.path() / "logs"));
}

// Reads what `fd` gives into `seen` until `done()` holds, the other side
// closes, or a long while passes (the test then fails on what it got).
template <class Done>
void ReadUntil(int fd, std::string& seen, Done done) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done() && std::chrono::steady_clock::now() < give_up) {
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, 100) <= 0) continue;
    char buffer[4096];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    seen.append(buffer, static_cast<size_t>(n));
  }
}

// The real program with pipes on both sides: commands are sent while it
// runs, and its console is read as it comes.
class ServerProgram {
 public:
  explicit ServerProgram(const std::vector<std::string>& arguments) {
    int to_child[2];
    int from_child[2];
    if (pipe(to_child) != 0 || pipe(from_child) != 0) return;
    child_ = std::make_unique<ChildProcess>(fork());
    if (child_->pid() == 0) {
      dup2(to_child[0], STDIN_FILENO);
      dup2(from_child[1], STDOUT_FILENO);
      dup2(from_child[1], STDERR_FILENO);
      for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1]}) close(fd);
      std::vector<char*> argv{const_cast<char*>(VEYRUNE_SERVER_PROGRAM)};
      for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
      argv.push_back(nullptr);
      execv(VEYRUNE_SERVER_PROGRAM, argv.data());
      _exit(127);
    }
    close(to_child[0]);
    close(from_child[1]);
    input_ = to_child[1];
    output_ = from_child[0];
  }
  // Asks the program to quit (it saves an active world first) and gives it
  // a while; one that does not end is killed, so no test leaves it behind.
  ~ServerProgram() {
    if (input_ >= 0) {
      if (child_ && child_->running()) {
        const std::string quit = "quit\n";
        [[maybe_unused]] ssize_t sent = write(input_, quit.data(), quit.size());
      }
      close(input_);
    }
    if (child_) child_->Wait(std::chrono::seconds(60));
    child_.reset();
    if (output_ >= 0) close(output_);
  }

  void Send(const std::string& command) {
    std::string line = command + "\n";
    ASSERT_EQ(write(input_, line.data(), line.size()), ssize_t(line.size()));
  }

  // The console from `from` on, once `expected` stands in it (or after a
  // long while without it, when the test fails on what it got).
  std::string WaitFor(const std::string& expected, size_t from) { return WaitForEither(expected, expected, from); }
  std::string WaitForEither(const std::string& one, const std::string& other, size_t from) {
    ReadUntil(output_, console_, [&] {
      return console_.find(one, from) != std::string::npos || console_.find(other, from) != std::string::npos;
    });
    return console_.substr(std::min(from, console_.size()));
  }
  // Where the console ends now: what is read later comes after it.
  size_t End() const { return console_.size(); }

  // Ends the program as a crash or the kernel's out-of-memory killer would.
  void Kill() { child_->Kill(); }

  // Sends `reload` until it is taken: the thread of the reload before ends
  // a moment after its last line, and until then a reload is refused.
  // Returns where the console stood when the reload was taken.
  // Sends `reload`; where its lines begin. A reload that has said how it
  // ended no longer stands in the way of the next.
  size_t Reload() {
    size_t from = End();
    Send("reload");
    std::string answer = WaitForEither("Reloading scripts...", "Scripts are already being reloaded.", from);
    EXPECT_THAT(answer, HasSubstr("Reloading scripts..."));
    return from;
  }

 private:
  std::unique_ptr<ChildProcess> child_;
  int input_ = -1;
  int output_ = -1;
  std::string console_;
};

// The operator changes a script on disk and reloads: runs started afterwards
// use the new text; a script that does not compile changes nothing.
TEST(ServerProgramTest, ReloadsChangedScriptsWhileRunning) {
  TempDir home;
  MakeShard(home.path());
  const std::filesystem::path scripts = home.path() / "scripts";
  std::filesystem::create_directories(scripts / "misc");
  std::ofstream(scripts / "global.pas") << "procedure Say(Text: String);\nbegin PrintServerMessage(Text); end;\n";
  // The start's script runs "say" again and again for the whole test.
  std::ofstream(scripts / "misc" / "onstart.pas")
      << "uses Basic, Vrel;\nbegin\n  while True do\n  begin\n"
         "    StartScript(STMISC, 'say', '', '', '', '', '');\n    ScriptSleep(50);\n  end;\nend.\n";
  auto write_say = [&](const std::string& text) {
    std::ofstream(scripts / "misc" / "say.pas", std::ios::trunc) << text;
  };
  write_say("uses Basic, Vrel;\nbegin Say('the old text'); end.\n");

  ServerProgram server({"--home", home.path().string(), "--game-port", std::to_string(FreePort())});
  server.Send("start");
  ASSERT_THAT(server.WaitFor("\nthe old text", 0), HasSubstr("\nthe old text"));

  write_say("uses Basic, Vrel;\nbegin Say('the new text'); end.\n");
  size_t before_reload = server.Reload();
  std::string console = server.WaitFor("\nScripts reloaded", before_reload);
  // (The running scripts' lines come in between the reload's lines.)
  size_t done = console.find("\n...done.\n");
  ASSERT_NE(done, std::string::npos) << console;
  EXPECT_LT(done, console.find("\nScripts reloaded"));
  size_t reloaded = server.End();
  ASSERT_THAT(server.WaitFor("\nthe new text", reloaded), HasSubstr("\nthe new text"));

  write_say("uses Basic, Vrel;\nbegin\n  Say('the broken text');\n  Oops;\nend.\n");
  size_t before_failure = server.Reload();
  console = server.WaitFor("Scripts not reloaded", before_failure);
  ASSERT_THAT(console, HasSubstr("Scripts not reloaded")) << console;
  size_t failed = console.find("\n...failed.");
  ASSERT_NE(failed, std::string::npos) << console;
  // The compiler's error before the end line, and the place for the editor.
  EXPECT_THAT(console.substr(0, failed), HasSubstr("Unknown identifier 'Oops'"));
  const std::string place = "Script error at " + (scripts / "misc" / "say.pas").string() + ":4:3";
  EXPECT_THAT(server.WaitFor(place, before_failure), HasSubstr(place));
  // The old program still runs.
  size_t after_failure = server.End();
  console = server.WaitFor("\nthe new text", after_failure);
  EXPECT_THAT(console, HasSubstr("\nthe new text"));
  EXPECT_THAT(console, Not(HasSubstr("the broken text")));
}

// `quit` with the server active shuts it down with its save first. When the
// save fails (here a folder where the new players.ini must go) the program
// stays with the world in memory; once mended, a shutdown saves it.
TEST(ServerProgramTest, QuitKeepsTheWorldAndAFailedSaveKeepsTheProgram) {
  TempDir home;
  MakeShard(home.path());
  std::filesystem::create_directories(home.path() / "scripts" / "misc");
  std::ofstream(home.path() / "scripts" / "global.pas") << "{ nothing }\n";
  std::ofstream(home.path() / "scripts" / "misc" / "onstart.pas")
      << "uses Basic, Vrel;\nbegin SetGProp('mark', 'kept', 0, 0); PrintServerMessage('marked'); end.\n";
  ServerProgram server({"--home", home.path().string(), "--game-port", std::to_string(FreePort())});
  server.Send("start");
  // The mark is made once the start is over, by its script.
  ASSERT_THAT(server.WaitFor("\nmarked", 0), HasSubstr("\nmarked"));
  const std::filesystem::path blocked = home.path() / "data" / "players.ini.new";
  std::filesystem::create_directory(blocked);

  size_t from = server.End();
  server.Send("quit");
  std::string console = server.WaitFor("The world was NOT saved, so the program goes on", from);
  EXPECT_THAT(console, HasSubstr("Quit: shutting down, the world is saved first"));
  EXPECT_THAT(console, HasSubstr("data/players.ini...failed: Is a directory.\n...failed.\n"));
  EXPECT_THAT(console, Not(HasSubstr("Erasing memory")));

  std::filesystem::remove(blocked);
  from = server.End();
  server.Send("shutdown");
  console = server.WaitFor("Erasing memory...done.\n...done.", from);
  EXPECT_THAT(console, HasSubstr("data/gprops.ini...done."));
  EXPECT_THAT(ReadWholeFile(home.path() / "data" / "gprops.ini"), HasSubstr("String value=kept"));
}

// Ctrl-D at the terminal with the server active is a way out too: it runs
// the shutdown, which saves the world, and the program ends.
TEST(ServerProgramTest, EndOfInputAtATerminalShutsDownAndSaves) {
  TempDir home;
  MakeShard(home.path());
  int screen = -1;
  winsize size{};
  size.ws_row = 24;
  size.ws_col = 120;
  const std::string port = std::to_string(FreePort());
  ChildProcess child(forkpty(&screen, nullptr, nullptr, &size));
  ASSERT_GE(child.pid(), 0);
  if (child.pid() == 0) {
    execl(VEYRUNE_SERVER_PROGRAM, VEYRUNE_SERVER_PROGRAM, "--home", home.path().c_str(), "--game-port", port.c_str(),
          nullptr);
    _exit(127);
  }
  std::string seen;
  auto read_until = [&](const std::string& expected) {
    ReadUntil(screen, seen, [&] { return seen.find(expected) != std::string::npos; });
    return seen.find(expected) != std::string::npos;
  };
  auto type = [&](const std::string& keys) { ASSERT_EQ(write(screen, keys.data(), keys.size()), ssize_t(keys.size())); };
  ASSERT_TRUE(read_until("> ")) << seen;
  type("start\r");
  ASSERT_TRUE(read_until("...done.")) << seen;
  type("\x04");
  EXPECT_TRUE(read_until("Erasing memory...done.")) << seen;
  std::optional<int> status = child.Wait();
  close(screen);
  ASSERT_TRUE(status && WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  EXPECT_THAT(seen, HasSubstr("End of input: shutting down, the world is saved first"));
  EXPECT_THAT(seen, HasSubstr("data/bbposts.ini...done."));
  EXPECT_TRUE(std::filesystem::exists(home.path() / "data" / "players.ini"));
  bool dated_copy = false;
  for (const auto& entry : std::filesystem::directory_iterator(home.path() / "logs")) {
    dated_copy = dated_copy || entry.path().filename().string().ends_with(").txt");
  }
  EXPECT_TRUE(dated_copy);
}

// A server killed without warning loses at most what came after its last
// automatic save; the next start finds a whole save, keeps the killed run's
// console copy, and lists the earlier saves as backups.
TEST(ServerProgramTest, AKilledServerLosesOnlyWhatCameAfterItsLastAutomaticSave) {
  TempDir home;
  MakeShard(home.path());
  std::ofstream(home.path() / "config.ini", std::ios::app) << "[Saves]\nAutosave Minutes=0.005\nBackups Kept=2\n";
  std::filesystem::create_directories(home.path() / "scripts" / "misc");
  std::ofstream(home.path() / "scripts" / "global.pas") << "{ nothing }\n";
  // Changes the world all the time: a counter in a global property.
  std::ofstream(home.path() / "scripts" / "misc" / "onstart.pas")
      << "uses Basic, Vrel;\nvar I: Integer;\nbegin\n  I := 0;\n  while True do\n  begin\n"
         "    I := I + 1;\n    SetGProp('counter', 'running', 0, I);\n    ScriptSleep(20);\n  end;\nend.\n";
  const std::string port = std::to_string(FreePort());
  {
    ServerProgram server({"--home", home.path().string(), "--game-port", port});
    server.Send("start");
    size_t from = server.End();
    // Four automatic saves, so that backups are made and the oldest go.
    const std::string saved = "Saving " + home.path().string() + "/data/bbposts.ini...done.";
    for (int save = 0; save < 4; ++save) {
      std::string console = server.WaitFor(saved, from);
      ASSERT_THAT(console, HasSubstr(saved)) << console;
      from += console.find(saved) + 1;
    }
    server.Kill();
  }
  EXPECT_THAT(ReadWholeFile(home.path() / "data" / "gprops.ini"), HasSubstr("Name=counter\r\nString value=running"));
  EXPECT_TRUE(std::filesystem::exists(home.path() / "logs" / "current.txt"));

  ServerProgram again({"--home", home.path().string(), "--game-port", port});
  again.Send("start");
  std::string console = again.WaitFor("\n...done.", 0);
  EXPECT_THAT(console, HasSubstr("The console copy of a run that ended without a shutdown was kept as " +
                                 home.path().string() + "/logs/crashed "));
  size_t from = again.End();
  again.Send("backups");
  console = again.WaitFor(" files, ", from);
  EXPECT_THAT(console, HasSubstr("Backups in " + home.path().string() + "/data/backups/ (2, oldest first):"));
  EXPECT_THAT(console, ::testing::ContainsRegex("\n  [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}-[0-9]{2}-[0-9]{2}.*: 5 files, "));
}

}  // namespace
}  // namespace veyrune
