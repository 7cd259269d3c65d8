#pragma once

#include <QElapsedTimer>
#include <QMainWindow>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frontend/desktop/desktop_console.h"
#include "frontend/desktop/player_count_probe.h"
#include "frontend/desktop/script_editor.h"
#include "server/log.h"
#include "server/map_paths.h"
#include "server/server.h"
#include "server/state.h"

class QAction;
class QCloseEvent;
class QMenu;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace veyrune::desktop {

class OperatorDialogs;

// The operator's window: the console, the five commands, the four map-file
// paths with their Browse... buttons, a status bar with the server's state
// and the players online, and the script editor it opens on a compile
// error. Every command goes to the server; a refusal is shown as it comes.
//
// Quitting while the server runs first asks whether to save the world; the
// save runs as the shutdown's, and the program ends only once the server
// has shut down with it. SIGINT and SIGTERM, taken as events, do the same
// without asking.
class MainWindow final : public QMainWindow {
 public:
  MainWindow(Server& server, const ServerStates& states, Log& log, DesktopConsole& console, OperatorDialogs& dialogs);
  ~MainWindow() override;

  // What ends the program, with its exit status; QApplication::exit unless
  // set.
  void SetQuit(std::function<void(int status)> quit) { quit_ = std::move(quit); }
  // Server > Quit: closes the window, which asks first while the server
  // is not inactive.
  void QuitCommand();
  // SIGINT or SIGTERM: shuts down with the save, then quits; a second one
  // while that runs quits at once. A failed save keeps the program (and
  // the world) and the next signal tries again.
  void TerminationSignal(int signal_number);
  // True while a save-and-quit waits for the server.
  bool quit_pending() const { return quit_pending_; }

  // The commands, as the buttons and the menu run them.
  void StartCommand();
  void ShutDownCommand();
  void SaveCommand();
  void KickCommand();
  void ListCommand();
  void ReloadCommand();
  void BrowseCommand(MapFile file);

  // Re-reads the state, the players online and the map-file paths.
  void RefreshStatus();

  // The parts its tests look at.
  ScriptEditor& editor() { return *editor_; }
  QPlainTextEdit* console_view() const { return console_view_; }
  QPushButton* start_button() const { return start_button_; }
  QPushButton* shut_down_button() const { return shut_down_button_; }
  QPushButton* save_button() const { return save_button_; }
  QPushButton* kick_button() const { return kick_button_; }
  QPushButton* list_button() const { return list_button_; }
  QPushButton* browse_button(MapFile file) const { return browse_buttons_[static_cast<size_t>(file)]; }
  QLineEdit* path_field(MapFile file) const { return path_fields_[static_cast<size_t>(file)]; }
  QString status_text() const;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  bool ServerInactive() const;
  void BeginSaveAndQuit();
  void PollSaveAndQuit();
  void SaveAndQuitFailed();
  void Quit(int status);
  void UpdateCommandsEnabled();
  void Report(const std::optional<std::string>& refusal);
  QPushButton* AddCommand(QMenu* menu, const QString& text, void (MainWindow::*command)());

  Server& server_;
  const ServerStates& states_;
  Log& log_;
  DesktopConsole& console_;
  OperatorDialogs& dialogs_;

  QPlainTextEdit* console_view_;
  QPushButton* start_button_;
  QPushButton* shut_down_button_;
  QPushButton* save_button_;
  QPushButton* kick_button_;
  QPushButton* list_button_;
  std::array<QPushButton*, 4> browse_buttons_{};
  std::array<QLineEdit*, 4> path_fields_{};
  // The menu's entries for the five commands, disabled with the buttons.
  std::vector<QAction*> command_actions_;
  // Reload scripts: disabled only while a save-and-quit waits.
  QAction* reload_action_;
  QLabel* state_label_;
  QLabel* players_label_;
  ScriptEditor* editor_;
  PlayerCountProbe player_count_;

  std::function<void(int)> quit_;
  // The script editor holds the commands while it shows an error.
  bool editor_allows_commands_ = true;
  // A save-and-quit: its timer, whether a shutdown was seen (or started)
  // since it began, whether a signal asked for it, and since when the
  // server has been inactive (its last lines still reaching the console).
  QTimer* quit_timer_;
  bool quit_pending_ = false;
  bool shutdown_seen_ = false;
  bool quit_from_signal_ = false;
  QElapsedTimer inactive_since_;
  // The program is ending: a close is let through.
  bool quitting_ = false;
};

}  // namespace veyrune::desktop
