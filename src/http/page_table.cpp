/*
 * Keeps the requests being answered in a vector of slots and hands out each slot's index as the
 * number by which a script run reaches its page. A request enters through Take and leaves through
 * Release, Expire or Close, and whichever call gets the pointer back is the one that answers or
 * drops it. The public methods hold the table lock for their whole body, while the private helpers
 * rely on the caller's.
 */
#include "http/page_table.h"

#include <algorithm>

#include "script/script_host.h"

namespace veyrune::http {

void PageTable::Open() {
  std::lock_guard table(lock_);
  slots_.clear();
  open_ = true;
}

std::vector<std::shared_ptr<PageRequest>> PageTable::Close() {
  std::lock_guard table(lock_);
  open_ = false;
  std::vector<std::shared_ptr<PageRequest>> requests;
  for (auto& slot : slots_) {
    if (slot) requests.push_back(std::move(slot));
  }
  slots_.clear();
  return requests;
}

bool PageTable::open() const {
  std::lock_guard table(lock_);
  return open_;
}

// Takes no lock itself: std::mutex is not recursive, so locking here would deadlock Take and
// InProgress.
size_t PageTable::CountInProgress() const {
  return static_cast<size_t>(std::count_if(slots_.begin(), slots_.end(), [](const auto& slot) { return slot != nullptr; }));
}

std::optional<uint32_t> PageTable::Take(std::shared_ptr<PageRequest> request, size_t limit) {
  std::lock_guard table(lock_);
  if (!open_ || CountInProgress() >= limit) return std::nullopt;
  auto empty = std::find(slots_.begin(), slots_.end(), nullptr);
  // The lowest free index is reused first: with slots 0 and 2 taken the next request gets 1, with
  // 0 to 2 taken it gets 3.
  if (empty == slots_.end()) empty = slots_.insert(slots_.end(), nullptr);
  *empty = std::move(request);
  return static_cast<uint32_t>(empty - slots_.begin());
}

void PageTable::SetRun(uint32_t slot, const PageRequest& request, std::weak_ptr<script::ScriptRun> run) {
  std::lock_guard table(lock_);
  // The run may end before its handle arrives here, and the slot may by then be empty or hold
  // another request.
  if (slot < slots_.size() && slots_[slot].get() == &request) slots_[slot]->run = std::move(run);
}

std::shared_ptr<PageRequest> PageTable::TakeOut(uint32_t slot, const PageRequest& request) {
  // Comparing addresses lets only the first of Release and Expire win; the later one gets null,
  // even if the slot has been reused.
  if (!open_ || slot >= slots_.size() || slots_[slot].get() != &request) return nullptr;
  return std::exchange(slots_[slot], nullptr);
}

std::shared_ptr<PageRequest> PageTable::Release(uint32_t slot, const PageRequest& request) {
  std::lock_guard table(lock_);
  return TakeOut(slot, request);
}

std::shared_ptr<PageRequest> PageTable::Expire(uint32_t slot, const PageRequest& request) {
  std::lock_guard table(lock_);
  auto expired = TakeOut(slot, request);
  if (expired) {
    if (auto run = expired->run.lock()) run->Stop();
  }
  return expired;
}

// The pointer is borrowed from the slot, so it may be used only while the table lock is held.
PageRequest* PageTable::Find(uint32_t slot, const script::ScriptRun& caller) {
  if (!open_ || slot >= slots_.size() || !slots_[slot] || caller.stopped()) return nullptr;
  return slots_[slot].get();
}

bool PageTable::Append(uint32_t slot, std::string_view html, const script::ScriptRun& caller) {
  std::lock_guard table(lock_);
  PageRequest* request = Find(slot, caller);
  if (request == nullptr) return false;
  std::lock_guard guard(request->lock);
  request->html.append(html);
  return true;
}

std::optional<std::string> PageTable::Query(uint32_t slot, const script::ScriptRun& caller) {
  std::lock_guard table(lock_);
  PageRequest* request = Find(slot, caller);
  if (request == nullptr) return std::nullopt;
  std::lock_guard guard(request->lock);
  return request->query;
}

std::optional<std::string> PageTable::Peer(uint32_t slot, const script::ScriptRun& caller) {
  std::lock_guard table(lock_);
  PageRequest* request = Find(slot, caller);
  if (request == nullptr) return std::nullopt;
  std::lock_guard guard(request->lock);
  return request->peer;
}

size_t PageTable::InProgress() const {
  std::lock_guard table(lock_);
  return CountInProgress();
}

size_t PageTable::Length() const {
  std::lock_guard table(lock_);
  return slots_.size();
}

}  // namespace veyrune::http
