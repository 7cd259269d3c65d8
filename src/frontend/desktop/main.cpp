// veyrune-desktop: the desktop front end. The operator's window with the
// console, the commands and the script editor, over the same server as the
// terminal program.

#include <signal.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "app/shard.h"
#include "frontend/desktop/desktop_console.h"
#include "frontend/desktop/main_window.h"
#include "frontend/desktop/operator_dialogs.h"
#include "frontend/desktop/termination_signals.h"
#include "server/log.h"
#include "server/server.h"
#include "server/state.h"

int main(int argc, char** argv) {
  using namespace veyrune;
  // SIGINT and SIGTERM reach the window as events: blocked here, before
  // any thread starts, so that every thread inherits the mask.
  desktop::BlockTerminationSignals();
  // Qt takes its own options (-platform, -geometry, ...) out of argv first.
  QApplication application(argc, argv);
  QApplication::setApplicationName(QString::fromLatin1(desktop::kMainWindowCaption));

  CLI::App cli{"veyrune-desktop: a game server for the Veyrune client, in a desktop window"};
  std::string home = ".";
  bool start = false;
  ShardOptions options;
  cli.add_option("--home", home, "The shard's program directory (config.ini, data/, types/, scripts/, logs/)")
      ->check(CLI::ExistingDirectory);
  cli.add_flag("--start", start, "Start the server at launch");
  cli.add_option("--game-port", options.game_port, "TCP port of the game service")->check(CLI::Range(1, 65535));
  CLI11_PARSE(cli, argc, argv);

  std::error_code error;
  std::filesystem::path home_path = std::filesystem::absolute(home, error);
  if (error) home_path = home;

  // A client that closes its socket must not end the server.
  signal(SIGPIPE, SIG_IGN);

  desktop::DesktopConsole console;
  BackgroundThread background(TheLog(), console);
  Server server(TheServerStates(), TheLog(), console, home_path.lexically_normal());
  Shard shard(server, options);
  server.SetSteps(shard.Steps());
  desktop::WidgetDialogs dialogs;
  desktop::MainWindow window(server, TheServerStates(), TheLog(), console, dialogs);
  // The window says when the program ends (once the server has shut down,
  // or when the operator ends it without saving), not its closing.
  QApplication::setQuitOnLastWindowClosed(false);
  window.SetQuit([](int status) { QApplication::exit(status); });
  std::unique_ptr<desktop::TerminationSignals> termination;
  try {
    termination = std::make_unique<desktop::TerminationSignals>(
        [&window](int signal_number) { window.TerminationSignal(signal_number); });
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "veyrune-desktop: SIGINT and SIGTERM end the program without saving: %s\n", e.what());
    desktop::UnblockTerminationSignals();
  }
  window.show();
  if (start) QTimer::singleShot(0, &window, [&window] { window.StartCommand(); });

  const int status = QApplication::exec();
  // The lines still queued reach the console (and its copy in logs/)
  // first; they need this thread, which serves the console.
  QElapsedTimer last_lines;
  last_lines.start();
  while (!TheLog().QueuesEmpty() && last_lines.elapsed() < 2000) {
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  // Threads waiting for the window are let go; operation threads are not
  // waited for (a kick may wait on a client for ever).
  console.Close();
  background.Terminate();
  std::_Exit(status);
}
