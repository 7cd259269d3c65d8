#include "protocol/session_limits.h"

#include <algorithm>
#include <string>

#include "protocol/connection.h"
#include "protocol/framing.h"
#include "protocol/game_port.h"

namespace veyrune {

PacketBudget::PacketBudget(uint32_t per_second, uint32_t burst, Clock::duration over_budget_limit,
                           Clock::time_point now)
    : per_second_(per_second),
      burst_(std::max<uint32_t>(burst, 1)),
      over_budget_limit_(over_budget_limit),
      tokens_(burst_),
      filled_(now) {}

PacketBudget::Verdict PacketBudget::Take(Clock::time_point now) {
  if (now > filled_) {
    const double elapsed = std::chrono::duration<double>(now - filled_).count();
    tokens_ = std::min(burst_, tokens_ + elapsed * per_second_);
    filled_ = now;
  }
  // The bucket only fills between packets, so full now means it was full
  // at some time since the last one: the client is within budget again.
  if (tokens_ >= burst_) over_since_.reset();
  if (tokens_ >= 1.0) {
    tokens_ -= 1.0;
    return Verdict::kHandle;
  }
  if (!over_since_) over_since_ = now;
  return now - *over_since_ >= over_budget_limit_ ? Verdict::kDisconnect : Verdict::kDrop;
}

// ---------------------------------------------------------------------------
// The session's limits

void tclientthread::StartLimits() {
  if (!limits_) return;
  socket_->SetCausedLines(limits_->caused_lines);
  const GameLimits& limits = limits_->limits;
  budget_.emplace(limits.packets_per_second, limits.packet_burst, limits.over_budget_time_limit,
                  PacketBudget::Clock::now());
  // A waiting timer costs the loop nothing and the connection some bytes;
  // it holds no thread and does not keep the session alive.
  login_timer_.emplace(socket_->executor(), limits.login_time_limit);
  login_timer_->async_wait([weak = weak_from_this()](const boost::system::error_code& error) {
    if (auto self = weak.lock()) self->LoginTimeOut(error);
  });
}

bool tclientthread::Admit(std::span<const uint8_t> packet, PacketBudget::Clock::time_point now) {
  if (!budget_) return true;
  switch (budget_->Take(now)) {
    case PacketBudget::Verdict::kHandle: break;
    case PacketBudget::Verdict::kDrop: return false;
    case PacketBudget::Verdict::kDisconnect:
      limits_->over_budget->Log(
          socket_->PeerAddress(),
          "Client (Address: " + socket_->PeerAddress() + ") kept sending more packets than its budget; closing the connection.",
          0);
      socket_->Close();
      return false;
  }
  // The login has come, whether or not it then succeeds: the dispatch
  // hands it to the login, and the connection is no longer idle.
  if (packet.size() >= 2 && packet[0] != 0 && packet[1] == protocol::kLoginType) StopLoginTimer();
  return true;
}

void tclientthread::StopLoginTimer() {
  if (!login_timer_ || login_received_.exchange(true)) return;
  login_timer_->cancel();
}

void tclientthread::LoginTimeOut(const boost::system::error_code& error) {
  // The flag covers a login handled just as the timer went off.
  if (error || login_received_.load()) return;
  limits_->login_time_outs->Log(
      socket_->PeerAddress(),
      "Client (Address: " + socket_->PeerAddress() + ") did not log in in time; closing the connection.", 0);
  socket_->Close();
}

}  // namespace veyrune
