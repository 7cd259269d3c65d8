/*
 * Defines the record operations that the field macros do not generate: the player's connection,
 * marking as deleted, and copying an item. Each takes the record's lock and tests the deleted flag
 * before it touches a field.
 */
#include "world/records.h"

namespace veyrune {

std::shared_ptr<tclient> tplayer::Connection() const {
  std::lock_guard guard(lock_);
  if (IsDeletedLocked()) return nullptr;
  return Connection_;
}

void tplayer::SetConnection(const std::shared_ptr<tclient>& connection) {
  std::lock_guard guard(lock_);
  // A deleted record ignores this call, so a connection not cleared before MarkDeleted stays
  // referenced until the record is destroyed.
  if (!IsDeletedLocked()) Connection_ = connection;
}

std::optional<RemovedPlace> tplayer::MarkDeleted() {
  std::lock_guard guard(lock_);
  if (IsDeletedLocked()) return std::nullopt;
  MarkDeletedLocked();
  return RemovedPlace{ID_, X_, Y_, true};
}

std::optional<RemovedPlace> tnpc::MarkDeleted() {
  std::lock_guard guard(lock_);
  if (IsDeletedLocked()) return std::nullopt;
  MarkDeletedLocked();
  return RemovedPlace{ID_, X_, Y_, true};
}

std::optional<RemovedPlace> titem::MarkDeleted() {
  std::lock_guard guard(lock_);
  if (IsDeletedLocked()) return std::nullopt;
  MarkDeletedLocked();
  // An item in a container or worn has a nonzero Contained_ or Equipped_, hence no grid entry to
  // remove.
  return RemovedPlace{ID_, X_, Y_, Contained_ == 0 && Equipped_ == 0};
}

std::shared_ptr<titem> CopyItem(const titem& source) {
  auto copy = std::make_shared<titem>();
  std::lock_guard guard(source.lock_);
  if (source.IsDeletedLocked()) return nullptr;
#define VEYRUNE_COPY_FIELD(T, Name) copy->Name##_ = source.Name##_;
#define VEYRUNE_COPY_STRING(Name) copy->Name##_ = source.Name##_;
  VEYRUNE_ITEM_FIELDS(VEYRUNE_COPY_FIELD, VEYRUNE_COPY_STRING, VEYRUNE_COPY_FIELD)
#undef VEYRUNE_COPY_STRING
#undef VEYRUNE_COPY_FIELD
  // Busy flags (BeingDragged among them) stay 0 from construction.
  copy->DraggedBy_ = 0;
  return copy;
}

}  // namespace veyrune
