#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <thread>

#include "frontend/terminal.h"
#include "mapmaker.h"
#include "frontend/terminal_console.h"
#include "server/log.h"
#include "support/temp_dir.h"

namespace veyrune {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::TempDir;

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
  // A text appended after such a message shows its whole line again.
  log.Append(0, " (again)");
  log.FlushCycle(console);
  EXPECT_THAT(printed.Printed(), ::testing::EndsWith("Server is not active.\n...failed. (again)"));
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
  EXPECT_TRUE(commands.Handle("  start  "));
  EXPECT_TRUE(commands.Handle("path tiledata /data/tiledata.mu"));
  EXPECT_TRUE(commands.Handle("path"));
  EXPECT_TRUE(commands.Handle("frobnicate"));
  EXPECT_TRUE(commands.Handle(""));
  EXPECT_FALSE(commands.Handle("quit"));
  EXPECT_EQ(printed.Printed(),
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

TEST(ServerProgramTest, TerminatesOnSignalWhenInactive) {
  TempDir home;
  std::string command = std::string(VEYRUNE_SERVER_PROGRAM) + " --start --home '" + home.path().string() + "' < /dev/null";
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    execl("/bin/sh", "sh", "-c", ("exec " + command + " > /dev/null").c_str(), nullptr);
    _exit(127);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  kill(child, SIGTERM);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// As a service the server ends on SIGTERM through its shutdown sequence, so
// the world is saved and the console copied to logs/.
TEST(ServerProgramTest, SignalShutsAnActiveServerDownAndSaves) {
  TempDir home;
  mapmaker::WriteMapFiles(mapmaker::MakeDemoWorld().Build(), home.path() / "map");
  for (const char* dir : {"data", "types", "logs"}) std::filesystem::create_directory(home.path() / dir);
  std::ofstream(home.path() / "config.ini") << "[Paths]\nPath to map0.mul=map/map0.mul\n"
                                               "Path to statics0.mul=map/statics0.mul\n"
                                               "Path to tiledata.mul=map/tiledata.mul\n"
                                               "Path to staidx0.mul=map/staidx0.mul\n";
  std::string output_file = (home.path() / "console.txt").string();
  std::string command = std::string(VEYRUNE_SERVER_PROGRAM) + " --start --home '" + home.path().string() +
                        "' < /dev/null > '" + output_file + "'";
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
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
  kill(child, SIGTERM);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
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
  EXPECT_THAT(output, HasSubstr("(guard (NPC), 28).\n"));
  EXPECT_THAT(output, HasSubstr("Script error at " + prefix + "npc/guard.pas:3:3 (line 3, column 3).\n"));
  EXPECT_THAT(output, ::testing::EndsWith("...failed.\n"));
  EXPECT_THAT(output, Not(HasSubstr("misc/onstart.pas")));
  EXPECT_FALSE(std::filesystem::exists(home.path() / "logs"));
}

}  // namespace
}  // namespace veyrune
