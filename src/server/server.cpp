#include "server/server.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <exception>
#include <system_error>

#include "server/config.h"
#include "server/console_log_file.h"
#include "server/folder_check.h"
#include "server/program_directory.h"

namespace veyrune {

namespace {

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// "1.2 MB", "34 KB", "512 bytes": a size as the backups list shows it.
std::string SizeText(uint64_t bytes) {
  char text[32];
  if (bytes >= 1000000) {
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  } else if (bytes >= 1000) {
    std::snprintf(text, sizeof text, "%.1f KB", static_cast<double>(bytes) / 1e3);
  } else {
    std::snprintf(text, sizeof text, "%u bytes", static_cast<unsigned>(bytes));
  }
  return text;
}

}  // namespace

Server::Server(ServerStates& states, Log& log, Console& console, std::filesystem::path home)
    : states_(states), log_(log), console_(console), home_(std::move(home)) {
  map_paths_ = ReadMapPaths(home_ / "config.ini");
}

Server::~Server() {
  autosave_.Stop();
  WaitForOperations();
  log_.RemoveCopy(&console_copy_);
}

std::string Server::home_text() const { return ProgramDirectoryText(home_); }

// Returns a copy made under the lock, so a sequence works on paths that a later SetMapFilePath
// cannot change under it.
MapPaths Server::map_paths() const {
  std::lock_guard guard(paths_lock_);
  return map_paths_;
}

size_t Server::OnlinePlayerCount() const { return steps_.online_players ? steps_.online_players().size() : 0; }

// A relative path counts from the program directory, not the working directory: "maps/map0.mul"
// under "/srv/game" gives "/srv/game/maps/map0.mul".
std::filesystem::path Server::ResolveMapPath(const std::string& path) const {
  std::filesystem::path p(path);
  return p.is_absolute() ? p : home_ / p;
}

// ---------------------------------------------------------------------------
// Commands

std::optional<std::string> Server::Start() {
  std::lock_guard command(command_lock_);
  if (states_.active.Get()) return "Server is already active.";
  if (states_.shutting_down.Get()) return "Server is shutting down.";
  if (states_.saving.Get()) return "Server is saving world state.";
  if (states_.starting.Get()) return "Server is already starting.";
  MapPaths paths = map_paths();
  for (MapFile file : kMapFiles) {
    if (!IsValidMapPath(file, paths[file])) return InvalidMapPathMessage(file);
    std::error_code error;
    if (!std::filesystem::is_regular_file(ResolveMapPath(paths[file]), error)) return MissingMapFileMessage(file);
  }
  // A world that could not be saved, or a log that could not be kept, is
  // found out now rather than at the first save.
  for (const char* folder : {"data", "logs"}) {
    if (auto problem = FolderWriteProblem(home_ / folder)) {
      return "Cannot write to " + home_text() + folder + "/: " + *problem + ".";
    }
  }
  try {
    WriteMapPaths(home_ / "config.ini", paths);
  } catch (const std::exception& e) {
    // The start does not depend on the file; the operator learns that the
    // choice of paths was not kept.
    log_.Line(kLogPause, std::string("Could not write config.ini: ") + e.what());
  }
  // The console and its copy begin anew in one step, so that no line
  // reaches one of them and not the other.
  std::optional<std::string> copy_problem;
  std::string kept;
  log_.RemoveCopy(&console_copy_);
  console_.RunOnFrontEnd([&] {
    console_.SetText("");
    copy_problem = console_copy_.Open(home_ / "logs", &kept);
    if (!copy_problem) log_.SetCopy(&console_copy_);
  });
  if (copy_problem) {
    std::string problem = *copy_problem;
    problem[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(problem[0])));
    return problem + ".";
  }
  if (!kept.empty()) {
    log_.Line(kLogPause, "The console copy of a run that ended without a shutdown was kept as " + home_text() +
                             "logs/" + kept + ".");
  }
  states_.starting.Set(true);
  RunOperation(&Server::StartServer);
  return std::nullopt;
}

std::optional<std::string> Server::ShutDownCommand(bool save) {
  std::lock_guard command(command_lock_);
  if (states_.shutting_down.Get()) return "Server is already shutting down.";
  if (states_.saving.Get()) return "Server is saving world state.";
  if (states_.starting.Get()) return "Server is starting.";
  if (!states_.active.Get()) return "Server is not active.";
  states_.shutting_down.Set(true);
  RunOperation([this, save] { ShutDown(save); });
  return std::nullopt;
}

std::optional<std::string> Server::BackupsCommand() {
  if (!steps_.list_backups) return "No backups are kept here.";
  std::vector<BackupEntry> backups;
  try {
    backups = steps_.list_backups();
  } catch (const std::exception& e) {
    return std::string("The backups cannot be listed: ") + e.what();
  }
  const std::string folder = home_text() + "data/backups/";
  if (backups.empty()) {
    log_.Line(kLogPause, "No backups in " + folder + ".");
    return std::nullopt;
  }
  log_.Line(kLogPause, "Backups in " + folder + " (" + std::to_string(backups.size()) + ", oldest first):");
  for (const BackupEntry& backup : backups) {
    log_.Line(kLogPause, "  " + backup.name + ": " + std::to_string(backup.files) +
                             (backup.files == 1 ? " file, " : " files, ") + SizeText(backup.bytes));
  }
  return std::nullopt;
}

// Shared by Save, Kick and List; `for_save` changes only the wording for a running save. The
// caller holds `command_lock_`, so that the answer still stands when it acts on it.
std::optional<std::string> Server::CheckSaveKickList(bool for_save) const {
  if (states_.shutting_down.Get()) return "Server is shutting down.";
  if (states_.saving.Get()) return for_save ? "Server is already saving world state." : "Server is saving world state.";
  if (states_.starting.Get()) return "Server is starting.";
  if (!states_.active.Get()) return "Server is not active.";
  return std::nullopt;
}

std::optional<std::string> Server::SaveCommand() {
  std::lock_guard command(command_lock_);
  if (auto refusal = CheckSaveKickList(true)) return refusal;
  states_.saving.Set(true);
  RunOperation(&Server::RunSaveOperation);
  return std::nullopt;
}

// Sets no flag itself: KickOnlinePlayers claims `kick_in_progress`, so a second Kick passes here
// but its thread ends at once without a line.
std::optional<std::string> Server::KickCommand() {
  std::lock_guard command(command_lock_);
  if (auto refusal = CheckSaveKickList(false)) return refusal;
  RunOperation(&Server::KickOnlinePlayers);
  return std::nullopt;
}

std::optional<std::string> Server::ListCommand() {
  std::lock_guard command(command_lock_);
  if (auto refusal = CheckSaveKickList(false)) return refusal;
  RunOperation(&Server::ReportOnlinePlayers);
  return std::nullopt;
}

std::optional<std::string> Server::ReloadCommand() {
  std::lock_guard command(command_lock_);
  if (states_.shutting_down.Get()) return "Server is shutting down.";
  if (states_.starting.Get()) return "Server is starting.";
  if (!states_.active.Get()) return "Server is not active.";
  // `saving` is not among the checks, so a reload may start while a save runs.
  if (reloading_.load()) return "Scripts are already being reloaded.";
  reloading_.store(true);
  RunOperation(&Server::RunReloadOperation);
  return std::nullopt;
}

void Server::RunReloadOperation() {
  ReloadScripts();
  reloading_.store(false);
}

bool Server::ReloadScripts() {
  std::lock_guard one_reload(reload_lock_);
  // Checked again under the lock, because a shutdown may have begun after the command passed or
  // while this call waited for another reload.
  if (!states_.active.Get() || states_.shutting_down.Get()) return false;
  log_.Line(kLogPause, "Reloading scripts...");
  bool ok = false;
  if (steps_.reload_scripts) {
    try {
      ok = steps_.reload_scripts();
    } catch (...) {
      ok = false;
    }
  }
  // The next reload may begin as soon as this one says how it ended.
  reloading_.store(false);
  if (ok) {
    log_.Line(kLogPause, "...done.");
    log_.Line(kLogPause, "Scripts reloaded: runs started from now on use the new scripts; runs already going finish on the old.");
  } else {
    log_.Line(kLogPause, "...failed.");
    log_.Line(kLogPause, "Scripts not reloaded: every script stays as it was.");
  }
  return ok;
}

std::optional<std::string> Server::SetMapFilePath(MapFile file, std::string path) {
  std::lock_guard command(command_lock_);
  if (states_.active.Get()) return "Not possible while server is active.";
  if (!IsValidMapPath(file, path)) return InvalidMapPathMessage(file);
  // Taken after `command_lock_`, the same order as in Start; readers of the paths need only this
  // second lock.
  std::lock_guard guard(paths_lock_);
  map_paths_[file] = std::move(path);
  return std::nullopt;
}

void Server::RunOperation(std::function<void()> operation) {
  std::lock_guard guard(threads_lock_);
  // Forget the threads that have ended so the list stays short.
  for (auto it = threads_.begin(); it != threads_.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = threads_.erase(it);
    } else {
      ++it;
    }
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  threads_.push_back(Operation{std::thread([operation = std::move(operation), done] {
                                 try {
                                   operation();
                                 } catch (...) {
                                   // Every sequence reports its own failures; nothing may escape a thread.
                                 }
                                 done->store(true);
                               }),
                               done});
}

// Takes the whole list out under the lock and joins outside it, so other threads can still use the
// list meanwhile. It then looks again, since an operation may have been started during the joins,
// and returns only on finding the list empty.
void Server::WaitForOperations() {
  for (;;) {
    std::list<Operation> operations;
    {
      std::lock_guard guard(threads_lock_);
      if (threads_.empty()) return;
      operations.swap(threads_);
    }
    for (auto& operation : operations) {
      // A thread cannot join itself, so an operation that ends up here lets go of its own thread
      // instead.
      if (operation.thread.get_id() == std::this_thread::get_id()) {
        operation.thread.detach();
      } else {
        operation.thread.join();
      }
    }
  }
}

bool Server::OperationsRunning() {
  std::lock_guard guard(threads_lock_);
  for (const auto& operation : threads_) {
    if (!operation.done->load()) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Script entry points

// NPC scripts already run while the server starts. A save or a shutdown
// from one of them then would write or erase a world that is still being
// built, and the start would go on to open the game port on what is left:
// both wait for the start to end.
void Server::ScriptSaveWorldState() {
  {
    std::lock_guard command(command_lock_);
    if (states_.starting.Get()) {
      log_.Line(kLogPause, "A script asked to save the world state while the server is starting: ignored.");
      return;
    }
    if (!states_.active.Get() && !states_.saving.Get() && !states_.shutting_down.Get()) return;
  }
  // The command lock is released by now, so commands are answered with a refusal during the save
  // instead of blocking until it ends.
  SaveWorldState();
}

void Server::ScriptShutDown() {
  {
    std::lock_guard command(command_lock_);
    if (states_.shutting_down.Get()) return;
    if (states_.starting.Get()) {
      log_.Line(kLogPause, "A script asked to shut down the server while it is starting: ignored.");
      return;
    }
    if (!states_.active.Get() && !states_.saving.Get()) return;
    // Claimed under the command lock, as ShutDownCommand does, so a script and the operator cannot
    // both begin the sequence.
    states_.shutting_down.Set(true);
  }
  ShutDown();
}

// ---------------------------------------------------------------------------
// Sequences

void Server::SetAccepting(bool accept) {
  if (steps_.set_accepting) steps_.set_accepting(accept);
}

// Clears `starting` last: the other way round, a command could see an active server that is not
// starting and act on an erased world.
void Server::DiscardFailedStart() {
  if (steps_.erase_world) {
    try {
      steps_.erase_world();
    } catch (...) {
      // Nothing more can be released; the server is inactive either way.
    }
  }
  states_.active.Set(false);
  states_.starting.Set(false);
}

void Server::StartServer() {
  SetAccepting(false);
  states_.starting.Set(true);
  world_kept_.store(false);
  log_.Line(kLogPause, "Starting...");
  // Read at each start, so what it says belongs to this one.
  for (std::string& warning : ConfigWarnings(home_ / "config.ini")) log_.Line(kLogPause, std::move(warning));
  bool http_started = false;
  try {
    if (steps_.create_world) steps_.create_world();
    states_.active.Set(true);

    MapPaths paths = map_paths();
    for (MapFile file : kMapFiles) paths[file] = ResolveMapPath(paths[file]).string();
    for (const LoadStep& step : steps_.load_steps) {
      if (!step.run(paths)) {
        log_.Line(kLogPause, "...failed.");
        DiscardFailedStart();
        SetAccepting(true);
        return;
      }
    }

    if (steps_.open_game_port) {
      const uint16_t port = steps_.open_game_port();
      log_.Line(kLogPause, "Game port " + std::to_string(port) + " open.");
    }

    HttpSettings http = ReadHttpSettings(home_ / "config.ini");
    SaveSettings saves = ReadSaveSettings(home_ / "config.ini");
    {
      std::lock_guard guard(settings_lock_);
      save_settings_ = saves;
    }
    if (http.use && steps_.start_http) {
      log_.Line(kLogPause, "Starting HTTP Service...");
      try {
        const uint16_t port = steps_.start_http(http);
        http_started = true;
        log_.Append(kLogPause, "done.");
        log_.Line(kLogPause, "HTTP Service on port " + std::to_string(port) + ".");
      } catch (const std::exception& e) {
        log_.Append(kLogPause, FailedText(e.what()));
      } catch (...) {
        log_.Append(kLogPause, "failed.");
      }
    }

    log_.Line(kLogPause, "...done.");
    states_.starting.Set(false);
    SetAccepting(true);
    if (saves.autosave_minutes > 0) {
      auto interval = std::chrono::milliseconds(static_cast<int64_t>(saves.autosave_minutes * 60000.0));
      autosave_.Start(std::max(interval, std::chrono::milliseconds(100)), [this] { AutoSave(); });
    }
    if (steps_.seed_random) steps_.seed_random();
    if (steps_.start_misc_script) steps_.start_misc_script("onstart");
  } catch (...) {
    // The step's own words say what failed and why; anything else is
    // named as the unexpected error it is.
    try {
      throw;
    } catch (const StartStepError& e) {
      log_.Line(kLogPause, std::string(e.what()) + ".");
    } catch (const std::exception& e) {
      log_.Line(kLogPause, std::string("The start failed on an unexpected error: ") + e.what() + ".");
    } catch (...) {
    }
    log_.Line(kLogPause, "...failed.");
    if (http_started && steps_.stop_http) {
      try {
        steps_.stop_http();
      } catch (...) {
      }
    }
    if (steps_.close_game_port) {
      try {
        steps_.close_game_port();
      } catch (...) {
      }
    }
    DiscardFailedStart();
    SetAccepting(true);
  }
}

// The timer's save: as the Save command, but a save, start or shutdown
// under way lets this turn pass.
void Server::AutoSave() {
  {
    std::lock_guard command(command_lock_);
    if (CheckSaveKickList(true)) return;
    states_.saving.Set(true);
  }
  SaveWorldState();
}

void Server::RunSaveOperation() {
  // The Save command set ServerSaving already; the sequence sets it again.
  SaveWorldState();
}

bool Server::SaveWorldState() {
  std::lock_guard one_save(save_lock_);
  SetAccepting(false);
  states_.saving.Set(true);
  log_.Line(kLogPause, "Saving world state...");
  SaveResult result;
  if (steps_.write_world_state) {
    SaveSettings settings;
    {
      std::lock_guard guard(settings_lock_);
      settings = save_settings_;
    }
    try {
      result = steps_.write_world_state(settings);
    } catch (const std::exception& e) {
      result = SaveResult::Failed(e.what());
    } catch (...) {
      result = SaveResult::Failed("");
    }
  }
  if (result.saved) {
    log_.Line(kLogPause, "...done.");
  } else {
    log_.Append(kLogPause, FailedText(result.reason));
    log_.Line(kLogPause, "...failed.");
  }
  states_.saving.Set(false);
  SetAccepting(true);
  return result.saved;
}

void Server::ShutDown(bool save) {
  autosave_.Stop();
  SetAccepting(false);
  states_.shutting_down.Set(true);
  log_.Line(kLogPause, "Shutting down...");

  // After a shutdown whose save failed, the script, the HTTP service and
  // the players are done with already: this one goes on at the save.
  const bool resumed = world_kept_.exchange(false);
  if (resumed) {
    states_.active.Set(false);
  } else {
    if (steps_.start_misc_script) {
      states_.shutdown_script_finished.Set(false);
      steps_.start_misc_script("onshutdown");
      while (!states_.shutdown_script_finished.Get()) SleepMs(1);
    }

    while (!log_.QueuesEmpty()) SleepMs(20);

    if (steps_.stop_http) {
      log_.Line(kLogPause, "Stopping HTTP Service...");
      try {
        steps_.stop_http();
        log_.Append(kLogPause, "done.");
      } catch (...) {
        log_.Append(kLogPause, "failed.");
      }
    }

    log_.Line(kLogPause, "Stopping server activity...");
    try {
      KickOnlinePlayers();
      if (steps_.close_game_port) steps_.close_game_port();
      states_.active.Set(false);
      log_.Line(kLogPause, "...done.");
    } catch (...) {
      log_.Line(kLogPause, "...failed.");
      log_.Line(kLogPause, "...failed.");
      states_.shutting_down.Set(false);
      SetAccepting(true);
      return;
    }
  }

  if (save) {
    if (!SaveWorldState()) {
      // Nothing is erased: the world stays in memory, with nobody online
      // and the game port closed, until the operator has mended the cause.
      SetAccepting(false);
      world_kept_.store(true);
      states_.active.Set(true);
      states_.shutting_down.Set(false);
      log_.Line(kLogPause,
                "The world was NOT saved and is still in memory: mend the cause above, then 'shutdown' again to "
                "save it, or 'shutdown discard' to end without saving.");
      return;
    }
  } else {
    log_.Line(kLogPause, "The world was not saved, as asked: every change since the last save is gone.");
  }
  SetAccepting(false);

  WriteConsoleLogFile();

  log_.Line(kLogPause, "Erasing memory...");
  std::lock_guard no_reload(reload_lock_);
  if (steps_.erase_world) {
    try {
      steps_.erase_world();
    } catch (...) {
      // The world is gone either way; the next start rebuilds it from nothing.
    }
  }
  log_.Append(kLogPause, "done.");
  log_.Line(kLogPause, "...done.");
  states_.shutting_down.Set(false);
}

void Server::WriteConsoleLogFile() {
  std::string stamp = ConsoleLogStampNow();
  log_.Line(kLogPause, "Saving " + home_text() + "logs/" + stamp + ".txt...");
  // The file holds the console as it reads with that line on it, so wait
  // (briefly) for the background thread to put it there.
  log_.WaitUntilEmpty(2000);
  const std::filesystem::path file = home_ / "logs" / (stamp + ".txt");
  // The copy kept since the start becomes the file; without one (a start
  // that did not come from the Start command) the console's text is.
  bool from_copy = false;
  bool written = false;
  std::string text;
  console_.RunOnFrontEnd([&] {
    if (console_copy_.is_open()) {
      log_.RemoveCopy(&console_copy_);
      from_copy = true;
      written = console_copy_.Finish(file, "done.\n...done.\n");
    } else {
      text = console_.Text();
    }
  });
  if (!from_copy) written = veyrune::WriteConsoleLogFile(file, text);
  log_.Append(kLogPause, written ? "done." : "failed.");
}

void Server::KickOnlinePlayers() {
  // Test and claim are one step, so of two callers at the same moment just one does the kicking.
  if (states_.kick_in_progress.TestAndSet()) return;
  log_.Line(kLogPause, "Kicking online players...");
  if (steps_.online_players) {
    // The step returns the players by value, so the loop is not disturbed when the table shrinks
    // as they leave. Each is kicked and then polled every 100 ms until gone before the next one's
    // turn.
    for (const OnlinePlayer& player : steps_.online_players()) {
      if (steps_.kick_player) {
        try {
          steps_.kick_player(player.index);
        } catch (...) {
          // A connection that is already going away is not an error here.
        }
      }
      if (steps_.player_online) {
        while (steps_.player_online(player.index)) SleepMs(100);
      }
    }
  }
  log_.Line(kLogPause, "...done.");
  states_.kick_in_progress.Set(false);
}

void Server::ReportOnlinePlayers() {
  if (states_.list_in_progress.TestAndSet()) return;
  std::vector<OnlinePlayer> players;
  if (steps_.online_players) players = steps_.online_players();
  // Two players with IDs 7 and 9 named A and B give "Online players (2): A (ID: 7), B (ID: 9).";
  // with none the line ends after the colon and space.
  std::string line = "Online players (" + std::to_string(players.size()) + "): ";
  for (size_t i = 0; i < players.size(); ++i) {
    line += players[i].name + " (ID: " + std::to_string(players[i].id) + ")";
    line += (i + 1 < players.size()) ? ", " : ".";
  }
  log_.Line(kLogPause, line);
  states_.list_in_progress.Set(false);
}

}  // namespace veyrune
