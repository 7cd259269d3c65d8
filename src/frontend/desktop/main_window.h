#pragma once

#include <QMainWindow>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frontend/desktop/desktop_console.h"
#include "frontend/desktop/player_count_probe.h"
#include "frontend/desktop/script_editor.h"
#include "server/map_paths.h"
#include "server/server.h"
#include "server/state.h"

class QAction;
class QMenu;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace veyrune::desktop {

class OperatorDialogs;

// The operator's window: the console, the five commands, the four map-file
// paths with their Browse... buttons, a status bar with the server's state
// and the players online, and the script editor it opens on a compile
// error. Every command goes to the server; a refusal is shown as it comes.
class MainWindow final : public QMainWindow {
 public:
  MainWindow(Server& server, const ServerStates& states, DesktopConsole& console, OperatorDialogs& dialogs);
  ~MainWindow() override;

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

 private:
  void Report(const std::optional<std::string>& refusal);
  void SetCommandsEnabled(bool enabled);
  QPushButton* AddCommand(QMenu* menu, const QString& text, void (MainWindow::*command)());

  Server& server_;
  const ServerStates& states_;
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
  QLabel* state_label_;
  QLabel* players_label_;
  ScriptEditor* editor_;
  PlayerCountProbe player_count_;
};

}  // namespace veyrune::desktop
