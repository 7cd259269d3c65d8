#pragma once

#include <cstdint>
#include <future>
#include <memory>

#include "protocol/game_port.h"
#include "protocol/handlers.h"
#include "script/script_host.h"
#include "viewer_connection.h"

namespace veyrune::rules::testing {

// A logged-in player's client whose connection a real session serves: what
// the test writes as the client is read, framed and handled as the game
// port would, and when the connection closes the session's closing runs
// ("onlogout", then the logout the host's services name).
class ServedConnection {
 public:
  explicit ServedConnection(uint32_t player) : client_(player) {
    client_.server()->SetPlayerIndex(player);
    std::make_shared<tclientthread>(client_.server(), [this] { ended_.set_value(); })->Start();
  }
  ~ServedConnection() {
    client_.server()->Close();
    WaitForSessionEnd();
  }
  ServedConnection(const ServedConnection&) = delete;
  ServedConnection& operator=(const ServedConnection&) = delete;

  ViewerConnection& client() { return client_; }

  // Returns once the session has ended and its closing has run.
  void WaitForSessionEnd() {
    if (!waited_) ended_.get_future().wait();
    waited_ = true;
  }

 private:
  ViewerConnection client_;
  std::promise<void> ended_;
  bool waited_ = false;
};

// While it lives, the script host logs a player out when his "onlogout"
// script has ended (or at once without one), as the running server does.
class LogoutAfterOnlogout {
 public:
  LogoutAfterOnlogout() { script::TheScriptHost().SetServices({.logout = [](uint32_t p) { protocol::Logout(p); }}); }
  ~LogoutAfterOnlogout() { script::TheScriptHost().SetServices({}); }
  LogoutAfterOnlogout(const LogoutAfterOnlogout&) = delete;
  LogoutAfterOnlogout& operator=(const LogoutAfterOnlogout&) = delete;
};

}  // namespace veyrune::rules::testing
