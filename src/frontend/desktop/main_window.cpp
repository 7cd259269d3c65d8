/*
 * Builds the operator's window and passes its commands to the server, showing a refusal in a
 * message box. A timer re-reads the server's flags, the last player count and the map paths, so
 * the display follows the server without being told of changes. The console hands its lines and
 * its requests to open a script to callbacks, which pass them on to the script editor. The editor
 * works back through hooks that switch the command controls, read the console's lines and reload
 * the scripts.
 */
#include "frontend/desktop/main_window.h"

#include <QAction>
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

}  // namespace

// player_count_ starts its counting thread before this body runs, so its callback uses only the
// server and no widget or other member. Being declared last, it is also the first member
// destroyed, which joins the thread.
MainWindow::MainWindow(Server& server, const ServerStates& states, DesktopConsole& console, OperatorDialogs& dialogs)
    : server_(server),
      states_(states),
      console_(console),
      dialogs_(dialogs),
      player_count_([&server] { return server.OnlinePlayerCount(); }) {
  setWindowTitle(QString::fromLatin1(kMainWindowCaption));
  resize(900, 700);

  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);

  console_view_ = new QPlainTextEdit(central);
  console_view_->setReadOnly(true);
  console_view_->setLineWrapMode(QPlainTextEdit::NoWrap);
  // If no family has this name, the style hint makes Qt look for another typewriter font.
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
  // Added directly rather than through AddCommand, so it has no button and SetCommandsEnabled does
  // not reach it.
  server_menu->addAction("Reload scripts", this, [this] { ReloadCommand(); });
  server_menu->addSeparator();
  server_menu->addAction("Quit", this, [this] { close(); });

  auto* paths = new QGridLayout;
  for (MapFile file : kMapFiles) {
    // The file's number is both its grid row and its index into the two four-element arrays, so
    // the values in kMapFiles must stay within 0 to 3.
    const auto slot = static_cast<size_t>(file);
    const QString name = QString::fromLatin1(MapFileName(file).data(), static_cast<qsizetype>(MapFileName(file).size()));
    paths->addWidget(new QLabel("Path to " + name, central), static_cast<int>(slot), 0);
    path_fields_[slot] = new QLineEdit(central);
    path_fields_[slot]->setReadOnly(true);
    paths->addWidget(path_fields_[slot], static_cast<int>(slot), 1);
    browse_buttons_[slot] = new QPushButton("Browse...", central);
    // The file is captured by value, since the loop variable is gone by the time of a click.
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
  hooks.set_commands_enabled = [this](bool enabled) { SetCommandsEnabled(enabled); };
  hooks.server_active = [this] { return states_.active.Get() && !states_.shutting_down.Get(); };
  hooks.reload_scripts = [this] { return server_.ReloadCommand(); };
  hooks.console_lines = [this]() -> const std::vector<std::string>& { return console_.lines(); };
  editor_ = new ScriptEditor(dialogs_, std::move(hooks), this);

  // The callbacks below dereference editor_, so they are registered only once it exists.
  console_.SetView(console_view_);
  console_.SetEditorOpener([this](const std::string& path, int position) { editor_->Open(path, position); });
  console_.SetLineObserver([this](const std::string& line) { editor_->ConsoleLine(line); });

  auto* timer = new QTimer(this);
  connect(timer, &QTimer::timeout, this, [this] { RefreshStatus(); });
  timer->start(250);
  // Fills the labels and path fields now, not only at the first tick 250 ms later.
  RefreshStatus();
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

// Called by the script editor: false while it holds a script, true once that is saved or closed.
void MainWindow::SetCommandsEnabled(bool enabled) {
  for (QPushButton* button : {start_button_, shut_down_button_, save_button_, kick_button_, list_button_}) {
    button->setEnabled(enabled);
  }
  for (QPushButton* button : browse_buttons_) button->setEnabled(enabled);
  for (QAction* action : command_actions_) action->setEnabled(enabled);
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
