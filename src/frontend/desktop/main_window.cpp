#include "frontend/desktop/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

#include "frontend/desktop/operator_dialogs.h"
#include "frontend/desktop/server_state_text.h"

namespace veyrune::desktop {

namespace {

QString FromBytes(std::string_view text) { return ConsoleDisplayText(text); }

// How often a save-and-quit looks at the server's states, and how long it
// lets the shutdown's last lines take to reach the console.
constexpr int kQuitPollMs = 50;
constexpr qint64 kLastLinesLimitMs = 2000;

}  // namespace

MainWindow::MainWindow(Server& server, const ServerStates& states, Log& log, DesktopConsole& console,
                       OperatorDialogs& dialogs)
    : server_(server),
      states_(states),
      log_(log),
      console_(console),
      dialogs_(dialogs),
      player_count_([&server] { return server.OnlinePlayerCount(); }),
      quit_([](int status) { QApplication::exit(status); }) {
  setWindowTitle(QString::fromLatin1(kMainWindowCaption));
  resize(900, 700);

  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);

  console_view_ = new QPlainTextEdit(central);
  console_view_->setReadOnly(true);
  console_view_->setLineWrapMode(QPlainTextEdit::NoWrap);
  QFont console_font("Monospace");
  console_font.setStyleHint(QFont::TypeWriter);
  console_view_->setFont(console_font);
  layout->addWidget(console_view_, 1);

  QMenu* server_menu = menuBar()->addMenu("&Server");
  auto* buttons = new QHBoxLayout;
  start_button_ = AddCommand(server_menu, "Start", &MainWindow::StartCommand);
  shut_down_button_ = AddCommand(server_menu, "Shut down", &MainWindow::ShutDownCommand);
  save_button_ = AddCommand(server_menu, "Save world state", &MainWindow::SaveCommand);
  kick_button_ = AddCommand(server_menu, "Kick online players", &MainWindow::KickCommand);
  list_button_ = AddCommand(server_menu, "List online players", &MainWindow::ListCommand);
  for (QPushButton* button : {start_button_, shut_down_button_, save_button_, kick_button_, list_button_}) {
    buttons->addWidget(button);
  }
  server_menu->addSeparator();
  reload_action_ = server_menu->addAction("Reload scripts", this, [this] { ReloadCommand(); });
  server_menu->addSeparator();
  server_menu->addAction("Quit", this, [this] { QuitCommand(); });

  auto* paths = new QGridLayout;
  for (MapFile file : kMapFiles) {
    const auto slot = static_cast<size_t>(file);
    const QString name = QString::fromLatin1(MapFileName(file).data(), static_cast<qsizetype>(MapFileName(file).size()));
    paths->addWidget(new QLabel("Path to " + name, central), static_cast<int>(slot), 0);
    path_fields_[slot] = new QLineEdit(central);
    path_fields_[slot]->setReadOnly(true);
    paths->addWidget(path_fields_[slot], static_cast<int>(slot), 1);
    browse_buttons_[slot] = new QPushButton("Browse...", central);
    connect(browse_buttons_[slot], &QPushButton::clicked, this, [this, file] { BrowseCommand(file); });
    paths->addWidget(browse_buttons_[slot], static_cast<int>(slot), 2);
  }
  layout->addLayout(paths);
  layout->addLayout(buttons);
  setCentralWidget(central);

  state_label_ = new QLabel(this);
  players_label_ = new QLabel(this);
  statusBar()->addWidget(state_label_);
  statusBar()->addPermanentWidget(players_label_);

  ScriptEditor::Hooks hooks;
  hooks.set_commands_enabled = [this](bool enabled) {
    editor_allows_commands_ = enabled;
    UpdateCommandsEnabled();
  };
  hooks.server_active = [this] { return states_.active.Get() && !states_.shutting_down.Get(); };
  hooks.reload_scripts = [this] { return server_.ReloadCommand(); };
  hooks.console_lines = [this]() -> const std::vector<std::string>& { return console_.lines(); };
  editor_ = new ScriptEditor(dialogs_, std::move(hooks), this);

  console_.SetView(console_view_);
  console_.SetEditorOpener([this](const std::string& path, int position) { editor_->Open(path, position); });
  console_.SetLineObserver([this](const std::string& line) { editor_->ConsoleLine(line); });

  auto* timer = new QTimer(this);
  connect(timer, &QTimer::timeout, this, [this] { RefreshStatus(); });
  timer->start(250);
  RefreshStatus();

  quit_timer_ = new QTimer(this);
  connect(quit_timer_, &QTimer::timeout, this, [this] { PollSaveAndQuit(); });
}

// The console is only referenced and can outlive the window. Its callbacks capture this, so they
// are removed before the editor and the console view are destroyed with the window.
MainWindow::~MainWindow() {
  console_.SetEditorOpener({});
  console_.SetLineObserver({});
  console_.SetView(nullptr);
}

// Ties a button and a menu entry to the same member function, so both run the same code. The entry
// is kept in command_actions_ for SetCommandsEnabled; the button is returned for the caller to lay
// out and store.
QPushButton* MainWindow::AddCommand(QMenu* menu, const QString& text, void (MainWindow::*command)()) {
  auto* button = new QPushButton(text, this);
  connect(button, &QPushButton::clicked, this, [this, command] { (this->*command)(); });
  command_actions_.push_back(menu->addAction(text, this, [this, command] { (this->*command)(); }));
  return button;
}

// An empty optional means the server took the command, and then nothing is shown.
void MainWindow::Report(const std::optional<std::string>& refusal) {
  if (refusal) dialogs_.Inform(this, FromBytes(*refusal));
}

void MainWindow::StartCommand() { Report(server_.Start()); }
void MainWindow::ShutDownCommand() { Report(server_.ShutDownCommand()); }
void MainWindow::SaveCommand() { Report(server_.SaveCommand()); }
void MainWindow::KickCommand() { Report(server_.KickCommand()); }
void MainWindow::ListCommand() { Report(server_.ListCommand()); }
void MainWindow::ReloadCommand() { Report(server_.ReloadCommand()); }

void MainWindow::BrowseCommand(MapFile file) {
  // The refusal comes before the dialog, so that the operator does not
  // pick a file only to hear that it cannot be taken: asking the server to
  // keep the path it holds is refused while it runs and changes nothing.
  const std::string current = server_.map_paths()[file];
  if (states_.active.Get()) {
    if (auto refusal = server_.SetMapFilePath(file, current)) {
      Report(refusal);
      return;
    }
  }
  // The dialog starts where the current file lies. With home /srv/shard and the path data/x.mul it
  // opens /srv/shard/data; an absolute path gives its own directory, and an empty one the home
  // directory.
  QString folder = QString::fromStdString(server_.home().string());
  if (!current.empty()) {
    const QFileInfo info(QFile::decodeName(QByteArray::fromStdString(current)));
    folder = info.isAbsolute() ? info.absolutePath() : folder + "/" + QFileInfo(info.filePath()).path();
  }
  const std::string_view name = MapFileName(file);
  auto picked = dialogs_.PickMapFile(this, QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())), folder);
  if (!picked) return;
  // The server may have started while the dialog was open, so the answer to the actual change is
  // reported too.
  Report(server_.SetMapFilePath(file, QFile::encodeName(*picked).toStdString()));
  RefreshStatus();
}

void MainWindow::UpdateCommandsEnabled() {
  const bool enabled = editor_allows_commands_ && !quit_pending_;
  for (QPushButton* button : {start_button_, shut_down_button_, save_button_, kick_button_, list_button_}) {
    button->setEnabled(enabled);
  }
  for (QPushButton* button : browse_buttons_) button->setEnabled(enabled);
  for (QAction* action : command_actions_) action->setEnabled(enabled);
  reload_action_->setEnabled(!quit_pending_);
}

// ---------------------------------------------------------------------------
// Quitting

bool MainWindow::ServerInactive() const {
  return !states_.active.Get() && !states_.starting.Get() && !states_.saving.Get() &&
         !states_.shutting_down.Get() && !server_.world_kept();
}

void MainWindow::QuitCommand() { close(); }

void MainWindow::closeEvent(QCloseEvent* event) {
  if (quitting_) {
    event->accept();
    return;
  }
  event->ignore();
  if (quit_pending_) {
    // The shutdown may wait long (a kick waits for its clients): the
    // operator may give up the save.
    if (dialogs_.Ask(this, "The world is being saved before the program ends. Quit now without waiting for the "
                           "save?")) {
      event->accept();
      Quit(0);
    }
    return;
  }
  if (ServerInactive()) {
    event->accept();
    Quit(0);
    return;
  }
  const OperatorDialogs::Choice choice =
      dialogs_.Choose(this, "Save the world and quit?", "Save and quit", "Quit without saving");
  // A signal taken while the question was open may have settled it.
  if (quitting_) {
    event->accept();
    return;
  }
  switch (choice) {
    case OperatorDialogs::Choice::kFirst:
      BeginSaveAndQuit();
      break;
    case OperatorDialogs::Choice::kSecond:
      event->accept();
      Quit(0);
      break;
    case OperatorDialogs::Choice::kCancel:
      break;
  }
}

void MainWindow::TerminationSignal(int signal_number) {
  if (quitting_) return;
  if (quit_pending_ && quit_from_signal_) {
    Quit(128 + signal_number);
    return;
  }
  if (!quit_pending_ && ServerInactive()) {
    Quit(0);
    return;
  }
  log_.Line(0, "Signal received: saving the world, then the program ends (a second signal ends it at once).");
  quit_from_signal_ = true;
  BeginSaveAndQuit();
}

void MainWindow::BeginSaveAndQuit() {
  if (quit_pending_) return;
  quit_pending_ = true;
  shutdown_seen_ = false;
  inactive_since_.invalidate();
  UpdateCommandsEnabled();
  PollSaveAndQuit();
  if (quit_pending_ && !quitting_) quit_timer_->start(kQuitPollMs);
}

// One look at the server: a start, a save or a shutdown under way is waited
// for; an active server is shut down with its save; an inactive one ends
// the program once the console has its last lines. A shutdown that left
// the server active did not save the world.
void MainWindow::PollSaveAndQuit() {
  if (!quit_pending_ || quitting_) return;
  if (states_.shutting_down.Get()) {
    shutdown_seen_ = true;
    return;
  }
  if (states_.starting.Get() || states_.saving.Get()) return;
  if (!states_.active.Get()) {
    if (!inactive_since_.isValid()) inactive_since_.start();
    if (!log_.QueuesEmpty() && inactive_since_.elapsed() < kLastLinesLimitMs) return;
    Quit(0);
    return;
  }
  if (shutdown_seen_) {
    SaveAndQuitFailed();
    return;
  }
  // Refused when a start, a save or a shutdown began since the look above:
  // the next look waits for it.
  if (!server_.ShutDownCommand(true)) shutdown_seen_ = true;
}

void MainWindow::SaveAndQuitFailed() {
  quit_timer_->stop();
  quit_pending_ = false;
  UpdateCommandsEnabled();
  RefreshStatus();
  if (quit_from_signal_) {
    quit_from_signal_ = false;
    log_.Line(0, "The program goes on with the world in memory; a later signal tries the save again.");
    return;
  }
  dialogs_.Inform(this,
                  "The world was not saved and is still in memory, so the program goes on. The console shows why: "
                  "mend the cause and quit again to save it, or quit without saving.");
}

void MainWindow::Quit(int status) {
  quitting_ = true;
  quit_timer_->stop();
  quit_(status);
}

void MainWindow::RefreshStatus() {
  state_label_->setText("Server: " + ServerStateText(states_));
  players_label_->setText("Players online: " + QString::number(player_count_.last_count()));
  const MapPaths paths = server_.map_paths();
  for (MapFile file : kMapFiles) {
    const QString text = FromBytes(paths[file]);
    QLineEdit* field = path_fields_[static_cast<size_t>(file)];
    // Setting the text moves the cursor and drops the selection, so an unchanged field is left
    // alone; otherwise the operator could not select a path to copy it between two ticks.
    if (field->text() != text) field->setText(text);
  }
}

QString MainWindow::status_text() const { return state_label_->text() + " | " + players_label_->text(); }

}  // namespace veyrune::desktop
