#include "rules/input.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "protocol/connection.h"
#include "rules/lookup.h"
#include "world/world.h"

namespace veyrune::rules {

namespace {

// A waiting request wakes at once for a line or a logout. What nobody tells
// it of (a connection closing, the server's state, its run being stopped)
// it looks at again after this long.
constexpr auto kRecheck = std::chrono::milliseconds(20);

}  // namespace

struct InputRequest {
  enum class State { kWaiting, kAnswered, kEnded } state = State::kWaiting;
  std::string line;
  std::condition_variable wake;  // a blocking caller's
  // A caller that does not block: called once the request has left its
  // queue, outside the queues' lock.
  std::function<void(std::string)> done;
  std::shared_ptr<tplayer> record;  // kept while it waits
};

namespace {

using Request = InputRequest;

// The waiting requests of every player, keyed by the player's record rather
// than his index, so that a request left from an erased world never takes a
// line of the next one. Each request holds the record while it waits, so
// the key names that record for as long as the entry exists.
struct InputQueues {
  std::mutex lock;
  std::unordered_map<const tplayer*, std::deque<std::shared_ptr<Request>>> waiting;
  // The requests of callers that do not block, for the watcher that ends
  // them when no line can come any more.
  std::vector<std::shared_ptr<Request>> later;
  std::condition_variable later_added;
  bool watching = false;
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

// Ends a request that left its queue: wakes its caller or, for a caller that
// does not block, hands back what to call once the lock is released.
std::function<void()> Finish(InputQueues& queues, const std::shared_ptr<Request>& request, Request::State state,
                             std::string line) {
  request->state = state;
  if (!request->done) {
    request->line = std::move(line);
    request->wake.notify_one();
    return {};
  }
  std::erase(queues.later, request);
  request->record.reset();
  return [done = std::move(request->done), line = std::move(line)]() mutable { done(std::move(line)); };
}

// What a blocking request looks at while it waits, done for the others:
// the server's state and the player's connection.
void WatchLaterRequests() {
  InputQueues& queues = Queues();
  std::unique_lock lock(queues.lock);
  for (;;) {
    queues.later_added.wait(lock, [&] { return !queues.later.empty(); });
    std::vector<std::function<void()>> ends;
    const bool active = IsServerActive();
    for (const std::shared_ptr<Request>& request : std::vector(queues.later)) {
      if (active && CanType(*request->record)) continue;
      tplayer& player = *request->record;
      Withdraw(queues, player, request);
      ends.push_back(Finish(queues, request, Request::State::kEnded, {}));
    }
    lock.unlock();
    for (auto& end : ends) end();
    ends.clear();
    std::this_thread::sleep_for(kRecheck);
    lock.lock();
  }
}

}  // namespace

std::shared_ptr<InputRequest> RequestInputLater(uint32_t player, std::function<void(std::string line)> done) {
  if (!IsServerActive()) {
    done({});
    return nullptr;
  }
  std::shared_ptr<tplayer> record = TheWorld().data.PlayerAt(player);
  InputQueues& queues = Queues();
  auto request = std::make_shared<Request>();
  {
    std::lock_guard lock(queues.lock);
    if (CanType(*record)) {
      request->done = std::move(done);
      request->record = record;
      queues.waiting[record.get()].push_back(request);
      record->SetInputPending(1);
      queues.later.push_back(request);
      queues.later_added.notify_one();
      if (!queues.watching) {
        queues.watching = true;
        std::thread(WatchLaterRequests).detach();
      }
      return request;
    }
  }
  done({});
  return nullptr;
}

void CancelInputRequest(const std::shared_ptr<InputRequest>& request) {
  if (!request) return;
  InputQueues& queues = Queues();
  std::lock_guard lock(queues.lock);
  if (request->state != Request::State::kWaiting) return;
  Withdraw(queues, *request->record, request);
  request->state = Request::State::kEnded;
  request->done = nullptr;
  request->record.reset();
  std::erase(queues.later, request);
}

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
  std::function<void()> answer;
  {
    std::lock_guard lock(queues.lock);
    auto entry = queues.waiting.find(record.get());
    if (entry == queues.waiting.end()) return false;
    std::shared_ptr<Request> oldest = entry->second.front();
    Withdraw(queues, *record, oldest);
    answer = Finish(queues, oldest, Request::State::kAnswered, std::string(line));
  }
  if (answer) answer();
  return true;
}

void EndInputRequests(uint32_t player) {
  if (!IsServerActive()) return;
  std::shared_ptr<tplayer> record = TheWorld().data.PlayerAt(player);
  InputQueues& queues = Queues();
  std::vector<std::function<void()>> ends;
  {
    std::lock_guard lock(queues.lock);
    if (auto entry = queues.waiting.find(record.get()); entry != queues.waiting.end()) {
      for (const std::shared_ptr<Request>& request : entry->second) {
        if (auto end = Finish(queues, request, Request::State::kEnded, {})) ends.push_back(std::move(end));
      }
      queues.waiting.erase(entry);
    }
    record->SetInputPending(0);
    record->SetInputText("");
  }
  for (auto& end : ends) end();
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
