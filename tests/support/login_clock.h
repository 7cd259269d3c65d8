#pragma once

// A clock for the login's guards (the failed-login limit, the characters
// created an hour, the refusal lines) and for the deadlines of the logins
// waiting for a password check: it stands still but for the test's moves.

#include <atomic>
#include <chrono>
#include <memory>

#include "protocol/handlers.h"

namespace veyrune::testing {

class MovableLoginClock {
 public:
  protocol::LoginClock clock() const {
    return [offset = offset_, base = base_] { return base + offset->load(); };
  }
  void MoveOn(std::chrono::seconds by) { offset_->store(offset_->load() + by); }

 private:
  std::shared_ptr<std::atomic<std::chrono::seconds>> offset_ =
      std::make_shared<std::atomic<std::chrono::seconds>>(std::chrono::seconds(0));
  std::chrono::steady_clock::time_point base_ = std::chrono::steady_clock::now();
};

}  // namespace veyrune::testing
