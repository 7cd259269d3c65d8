#include "server/whole_lines.h"

#include <algorithm>

namespace veyrune {

void WholeLines::WriteLine(std::string_view text) {
  output_.append(text);
  output_ += '\n';
}

void WholeLines::ReleaseWaiting() {
  if (!waiting_) return;
  WriteLine(waiting_->text);
  waiting_.reset();
}

void WholeLines::Line(uint64_t id, std::thread::id owner, bool progress, std::string_view text,
                      Clock::time_point now) {
  ReleaseWaiting();
  if (!progress) {
    WriteLine(text);
    return;
  }
  waiting_ = Waiting{id, std::string(text), now + kHoldTime};
  std::erase_if(open_, [&](const Open& line) { return line.owner == owner; });
  if (open_.size() >= kMaxOpen) open_.erase(open_.begin());
  open_.push_back(Open{id, owner, std::string(text)});
}

void WholeLines::Completed(uint64_t id, std::string_view whole) {
  // The line that waited goes out in its completed form only; any other
  // that waits came before this completion, and goes out first.
  if (waiting_ && waiting_->id == id) {
    waiting_.reset();
  } else {
    ReleaseWaiting();
  }
  std::erase_if(open_, [&](const Open& line) { return line.id == id; });
  WriteLine(whole);
}

void WholeLines::Expire(Clock::time_point now) {
  if (waiting_ && waiting_->until <= now) ReleaseWaiting();
}

void WholeLines::ReleaseAll() { ReleaseWaiting(); }

std::optional<WholeLines::Clock::time_point> WholeLines::NextExpiry() const {
  if (!waiting_) return std::nullopt;
  return waiting_->until;
}

std::optional<std::string> WholeLines::OpenLine(std::thread::id owner) const {
  if (open_.empty()) return std::nullopt;
  auto own = std::find_if(open_.rbegin(), open_.rend(), [&](const Open& line) { return line.owner == owner; });
  return own != open_.rend() ? own->text : open_.back().text;
}

std::string WholeLines::TakeOutput() {
  std::string taken;
  taken.swap(output_);
  return taken;
}

void WholeLines::Reset() {
  waiting_.reset();
  open_.clear();
  output_.clear();
}

}  // namespace veyrune
