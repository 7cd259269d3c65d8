#include "server/whole_lines.h"

#include <algorithm>

namespace veyrune {

void WholeLines::WriteLine(std::string_view text) {
  output_.append(text);
  output_ += '\n';
}

void WholeLines::Release(Progress& line) {
  if (!line.waiting) return;
  WriteLine(line.text);
  line.waiting = false;
}

void WholeLines::Line(uint64_t id, std::thread::id owner, bool progress, std::string_view text,
                      Clock::time_point now) {
  // The thread's own progress line comes first, as it stands.
  auto own = std::find_if(open_.begin(), open_.end(), [&](const Progress& line) { return line.owner == owner; });
  if (own != open_.end()) {
    Release(*own);
    if (progress) open_.erase(own);
  }
  if (!progress) {
    WriteLine(text);
    return;
  }
  if (open_.size() >= kMaxOpen) {
    Release(open_.front());
    open_.erase(open_.begin());
  }
  open_.push_back(Progress{id, owner, std::string(text), now + kHoldTime, true});
}

void WholeLines::Completed(uint64_t id, std::string_view whole) {
  auto line = std::find_if(open_.begin(), open_.end(), [&](const Progress& open) { return open.id == id; });
  if (line != open_.end()) open_.erase(line);
  WriteLine(whole);
}

void WholeLines::Expire(Clock::time_point now) {
  for (Progress& line : open_) {
    if (line.waiting && line.until <= now) Release(line);
  }
}

void WholeLines::ReleaseAll() {
  for (Progress& line : open_) Release(line);
}

std::optional<WholeLines::Clock::time_point> WholeLines::NextExpiry() const {
  std::optional<Clock::time_point> next;
  for (const Progress& line : open_) {
    if (line.waiting && (!next || line.until < *next)) next = line.until;
  }
  return next;
}

std::optional<std::string> WholeLines::OpenLine(std::thread::id owner) const {
  if (open_.empty()) return std::nullopt;
  auto own = std::find_if(open_.rbegin(), open_.rend(), [&](const Progress& line) { return line.owner == owner; });
  return own != open_.rend() ? own->text : open_.back().text;
}

std::string WholeLines::TakeOutput() {
  std::string taken;
  taken.swap(output_);
  return taken;
}

void WholeLines::Reset() {
  open_.clear();
  output_.clear();
}

}  // namespace veyrune
