#include <string>
#include <utility>

#include <boost/asio/post.hpp>

#include "protocol/connection.h"
#include "protocol/dispatch.h"
#include "protocol/game_port.h"
#include "protocol/handlers.h"
#include "rules/lookup.h"
#include "script/script_host.h"
#include "server/log.h"
#include "world/world.h"

namespace veyrune {

namespace {
// Room for one read. A connection keeps this much while it waits, so ten
// thousand idle ones cost some tens of megabytes; a login (10 KB) comes in
// a few reads.
constexpr size_t kReadSize = 4096;
}  // namespace

void tclientthread::Start() {
  StartLimits();
  // The taker holds the session weakly (the connection must not keep its
  // session alive); a hold itself keeps it alive until released.
  socket_->SetHoldTaker([weak = weak_from_this()]() -> tclient::SessionHold {
    auto self = weak.lock();
    return self ? self->TakeHold() : nullptr;
  });
  ReadMore();
}

std::shared_ptr<void> tclientthread::TakeHold() {
  {
    std::lock_guard guard(hold_lock_);
    ++holds_;
  }
  auto self = shared_from_this();
  return std::shared_ptr<void>(self.get(), [self](void*) {
    boost::asio::post(self->socket_->executor(), [self] { self->HoldReleased(); });
  });
}

bool tclientthread::PauseIfHeld() {
  std::lock_guard guard(hold_lock_);
  if (holds_ == 0) return false;
  paused_ = true;
  return true;
}

void tclientthread::HoldReleased() {
  {
    std::lock_guard guard(hold_lock_);
    --holds_;
    if (holds_ != 0 || !paused_) return;
    paused_ = false;
  }
  HandleBuffered();
}

void tclientthread::ReadMore() {
  socket_->ReadSome(packets_.Space(kReadSize),
                    [self = shared_from_this()](const boost::system::error_code& error, size_t count) {
                      self->Handle(error, count);
                    });
}

void tclientthread::Handle(const boost::system::error_code& error, size_t count) {
  if (error) {
    End();
    return;
  }
  packets_.Commit(count);
  HandleBuffered();
}

void tclientthread::HandleBuffered() {
  // The packets handled together came at one time, as far as the budget
  // goes (those kept while the session was held count when they are
  // handled).
  const auto now = PacketBudget::Clock::now();
  bool garbage = false;
  {
    // Everything the packets send, to this client or any other, goes out
    // once they are all handled (on the game port's loop, once its whole
    // turn is): one write per connection.
    LoopTurn turn;
    std::vector<uint8_t> packet;
    for (;;) {
      protocol::PacketAssembler::Status status = packets_.Next(packet);
      if (status == protocol::PacketAssembler::Status::kNeedMore) break;
      if (status == protocol::PacketAssembler::Status::kBadLength) {
        garbage = true;
        break;
      }
      if (!Admit(packet, now)) {
        if (socket_->Closed()) break;  // over budget for too long
        continue;
      }
      {
        ClientCause::Scope cause(&socket_->cause());
        protocol::Dispatch(*socket_, packet);
      }
      if (PauseIfHeld()) return;  // HoldReleased goes on from the next packet
    }
  }
  if (garbage) {
    End();
    return;
  }
  ReadMore();
}

void tclientthread::End() {
  StopLoginTimer();
  socket_->Finish();
  LogLine(0, "Client (Address: " + socket_->PeerAddress() + ") disconnected.");
  {
    // The client's leaving starts "onlogout".
    ClientCause::Scope cause(&socket_->cause());
    SessionClosed(*socket_);
  }
  if (auto ended = std::exchange(ended_, nullptr)) ended();
}

void SessionClosed(tclient& client) {
  uint32_t index = client.PlayerIndex();
  if (index == 0 || !rules::IsServerActive()) return;
  std::shared_ptr<tplayer> player = TheWorld().data.PlayerAt(index);
  if (player->ID() == 0) return;
  if (player->Dragging() != 0) {
    std::shared_ptr<titem> item = TheWorld().data.ItemAt(player->DraggedItem());
    item->SetBeingDragged(0);
    item->SetDraggedBy(0);
    player->SetDragging(0);
    player->SetDraggedItem(0);
    player->SetDraggedAmount(0);
  }
  protocol::LogoutBegins(index);
  script::TheScriptHost().StartScript(script::ScriptKind::kMisc, "onlogout", {std::to_string(index)});
}

}  // namespace veyrune
