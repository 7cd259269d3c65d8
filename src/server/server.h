#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "server/console.h"
#include "server/console_copy.h"
#include "server/log.h"
#include "server/map_paths.h"
#include "server/periodic_timer.h"
#include "server/state.h"
#include "server/steps.h"

namespace veyrune {

// The server's control: the operator's commands, with their checks and
// refusal messages, and the start, save and shutdown sequences they run.
//
// A command either refuses with a message and changes nothing, or starts its
// operation on a thread of its own and returns at once. For Start, Shut down
// and Save the checks and the setting of the sequence's flag are one step
// under `command_lock_`, so two commands issued at the same moment cannot
// both pass.
class Server {
 public:
  Server(ServerStates& states, Log& log, Console& console, std::filesystem::path home);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Installs the steps of the subsystems; call before the first command.
  void SetSteps(SequenceSteps steps) { steps_ = std::move(steps); }

  // Operator commands: the refusal message, or nothing when the command passed.
  std::optional<std::string> Start();
  // `save` false ("shutdown discard") ends without saving the world.
  std::optional<std::string> ShutDownCommand(bool save = true);
  std::optional<std::string> SaveCommand();
  std::optional<std::string> KickCommand();
  std::optional<std::string> ListCommand();
  // Compiles every script anew while the server runs (ReloadScripts);
  // refused unless the server is active and neither starting nor shutting
  // down, and while a reload runs.
  std::optional<std::string> ReloadCommand();
  // Logs the backups kept of earlier saves, with their time and size.
  std::optional<std::string> BackupsCommand();
  // Chooses one of the four map files; refused while the server is active.
  std::optional<std::string> SetMapFilePath(MapFile file, std::string path);

  MapPaths map_paths() const;
  // The number of players online now, 0 before the first start. It takes
  // the player table's lock, which a running save holds: a window asks it
  // off its own thread.
  size_t OnlinePlayerCount() const;
  const std::filesystem::path& home() const { return home_; }
  // True after a shutdown whose save failed: the world is still in memory
  // (the server active, nobody online, the game port closed) until a
  // shutdown saves it or one ends it without saving.
  bool world_kept() const { return world_kept_.load(); }
  // The program directory as console lines show it, ending in a separator.
  std::string home_text() const;

  // The sequences, on the caller's thread. The commands above run them on
  // threads of their own.
  void StartServer();
  bool SaveWorldState();
  // The shutdown sequence; with `save` false the world is not saved. When
  // the save fails the sequence stops before it erases anything and the
  // server stays active with the world in memory (see world_kept).
  void ShutDown(bool save = true);
  void KickOnlinePlayers();
  void ReportOnlinePlayers();
  // Compiles global.pas and every script exactly as a start does. When all
  // compile, runs started from then on use the new programs (runs going on
  // finish on theirs); when one fails, nothing changes and the error is
  // reported as at a start. True when the new scripts are in use.
  bool ReloadScripts();

  // Script entry points: run on the worker of the calling run, no messages. A
  // script's ShutDown during a running shutdown (from "onshutdown", say) is
  // ignored, since a second sequence would wait on the first for ever.
  void ScriptSaveWorldState();
  void ScriptShutDown();

  // Waits until every operation thread started by a command has ended.
  void WaitForOperations();
  bool OperationsRunning();

 private:
  void RunOperation(std::function<void()> operation);
  void RunOperation(void (Server::*operation)()) { RunOperation([this, operation] { (this->*operation)(); }); }
  void AutoSave();
  void RunSaveOperation();
  void RunReloadOperation();
  std::optional<std::string> CheckSaveKickList(bool for_save) const;
  void DiscardFailedStart();
  void SetAccepting(bool accept);
  void WriteConsoleLogFile();
  std::filesystem::path ResolveMapPath(const std::string& path) const;

  ServerStates& states_;
  Log& log_;
  Console& console_;
  std::filesystem::path home_;
  SequenceSteps steps_;

  std::mutex command_lock_;
  mutable std::mutex paths_lock_;
  MapPaths map_paths_;
  // Saves from the command, the shutdown and scripts run one at a time.
  std::mutex save_lock_;
  // Held by a reload; the shutdown's erase waits for it, so that no reload
  // brings scripts back into an erased world.
  std::mutex reload_lock_;
  std::atomic<bool> reloading_{false};

  // The "Saves" settings of the running server, read at its start.
  mutable std::mutex settings_lock_;
  SaveSettings save_settings_;
  PeriodicTimer autosave_;
  // Set by a shutdown whose save failed, cleared by the next shutdown.
  std::atomic<bool> world_kept_{false};
  // The console's copy in logs/, from a Start command to its shutdown.
  ConsoleCopy console_copy_;

  struct Operation {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex threads_lock_;
  std::list<Operation> threads_;
};

}  // namespace veyrune
