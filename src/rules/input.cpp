#include "rules/input.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "protocol/connection.h"
#include "rules/lookup.h"
#include "world/world.h"

namespace veyrune::rules {

namespace {

// A waiting request wakes at once for a line or a logout. What nobody tells
// it of (a connection closing, the server's state, its run being stopped)
// it looks at again after this long.
constexpr auto kRecheck = std::chrono::milliseconds(20);

struct Request {
  enum class State { kWaiting, kAnswered, kEnded } state = State::kWaiting;
  std::string line;
  std::condition_variable wake;
};

// The waiting requests of every player, keyed by the player's record rather
// than his index, so that a request left from an erased world never takes a
// line of the next one. Each request holds the record while it waits, so
// the key names that record for as long as the entry exists.
struct InputQueues {
  std::mutex lock;
  std::unordered_map<const tplayer*, std::deque<std::shared_ptr<Request>>> waiting;
};

InputQueues& Queues() {
  // Never destroyed: a script run still waiting at program end must not
  // find its queue gone.
  static InputQueues* const queues = new InputQueues;
  return *queues;
}

// Whether a line can still come from the player.
bool CanType(const tplayer& player) {
  if (player.Online() == 0) return false;
  std::shared_ptr<tclient> connection = player.Connection();
  return connection && !connection->Closed();
}

// Takes the request out of the player's queue (under the lock); the last one
// out clears `InputPending`.
void Withdraw(InputQueues& queues, tplayer& player, const std::shared_ptr<Request>& request) {
  auto entry = queues.waiting.find(&player);
  if (entry == queues.waiting.end()) return;
  std::erase(entry->second, request);
  if (!entry->second.empty()) return;
  queues.waiting.erase(entry);
  player.SetInputPending(0);
}

}  // namespace

std::string PrimitiveRequestInput(uint32_t player, const std::function<bool()>& abandoned) {
  if (!IsServerActive()) return {};
  std::shared_ptr<tplayer> record = TheWorld().data.PlayerAt(player);
  InputQueues& queues = Queues();
  auto request = std::make_shared<Request>();
  std::unique_lock lock(queues.lock);
  if (!CanType(*record)) return {};
  queues.waiting[record.get()].push_back(request);
  record->SetInputPending(1);
  auto gives_up = [&] { return !IsServerActive() || !CanType(*record) || (abandoned && abandoned()); };
  while (request->state == Request::State::kWaiting && !gives_up()) request->wake.wait_for(lock, kRecheck);
  if (request->state != Request::State::kAnswered) {
    Withdraw(queues, *record, request);
    return {};
  }
  return std::move(request->line);
}

bool TakeSpokenLine(uint32_t player, std::string_view line) {
  if (!IsServerActive()) return false;
  std::shared_ptr<tplayer> record = TheWorld().data.PlayerAt(player);
  InputQueues& queues = Queues();
  std::lock_guard lock(queues.lock);
  auto entry = queues.waiting.find(record.get());
  if (entry == queues.waiting.end()) return false;
  std::shared_ptr<Request> oldest = entry->second.front();
  Withdraw(queues, *record, oldest);
  oldest->line = std::string(line);
  oldest->state = Request::State::kAnswered;
  oldest->wake.notify_one();
  return true;
}

void EndInputRequests(uint32_t player) {
  if (!IsServerActive()) return;
  std::shared_ptr<tplayer> record = TheWorld().data.PlayerAt(player);
  InputQueues& queues = Queues();
  std::lock_guard lock(queues.lock);
  if (auto entry = queues.waiting.find(record.get()); entry != queues.waiting.end()) {
    for (const std::shared_ptr<Request>& request : entry->second) {
      request->state = Request::State::kEnded;
      request->wake.notify_one();
    }
    queues.waiting.erase(entry);
  }
  record->SetInputPending(0);
  record->SetInputText("");
}

size_t WaitingInputRequests(uint32_t player) {
  if (!IsServerActive()) return 0;
  std::shared_ptr<tplayer> record = TheWorld().data.PlayerAt(player);
  InputQueues& queues = Queues();
  std::lock_guard lock(queues.lock);
  auto entry = queues.waiting.find(record.get());
  return entry == queues.waiting.end() ? 0 : entry->second.size();
}

}  // namespace veyrune::rules
