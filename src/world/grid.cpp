#include "world/grid.h"

#include <algorithm>
#include <cstring>

namespace veyrune {

namespace {

// Block layout: [0] count, [1] capacity, [2...] indices.
constexpr size_t kHeader = 2;
// Must be at least 2: Add writes two indices into a new block without checking for room.
constexpr uint32_t kFirstCapacity = 4;

// The capacity leaves out the two header words, so 4 allocates 6 words. The index slots start
// uninitialised, and the cell that stores the block must free it with delete[].
uint32_t* NewBlock(uint32_t capacity) {
  auto* block = new uint32_t[kHeader + capacity];
  block[0] = 0;
  block[1] = capacity;
  return block;
}

}  // namespace

static_assert(sizeof(uintptr_t) == sizeof(uint64_t), "a cell stores a pointer in 64 bits");

size_t SpatialGrid::Cell::Size() const {
  if (word_ == 0) return 0;
  if (Single()) return 1;
  return Block()[0];
}

void SpatialGrid::Cell::AppendTo(std::vector<uint32_t>& out) const {
  if (word_ == 0) return;
  if (Single()) {
    out.push_back(static_cast<uint32_t>(word_ >> 32));
    return;
  }
  const uint32_t* block = Block();
  out.insert(out.end(), block + kHeader, block + kHeader + block[0]);
}

void SpatialGrid::Cell::Add(uint32_t index) {
  if (word_ == 0) {
    SetSingle(index);
    return;
  }
  if (Single()) {
    uint32_t* block = NewBlock(kFirstCapacity);
    // The first index still lives in the word, so it is read out before SetBlock overwrites it.
    block[kHeader] = static_cast<uint32_t>(word_ >> 32);
    block[kHeader + 1] = index;
    block[0] = 2;
    SetBlock(block);
    return;
  }
  uint32_t* block = Block();
  // Full blocks double: 4, 8, 16 and so on. The old block is freed only after its indices are
  // copied.
  if (block[0] == block[1]) {
    uint32_t* grown = NewBlock(block[1] * 2);
    std::memcpy(grown + kHeader, block + kHeader, block[0] * sizeof(uint32_t));
    grown[0] = block[0];
    delete[] block;
    block = grown;
    SetBlock(block);
  }
  block[kHeader + block[0]] = index;
  ++block[0];
}

uint32_t SpatialGrid::Cell::RemoveAll(uint32_t index) {
  if (word_ == 0) return 0;
  if (Single()) {
    if (static_cast<uint32_t>(word_ >> 32) != index) return 0;
    word_ = 0;
    return 1;
  }
  uint32_t* block = Block();
  uint32_t* first = block + kHeader;
  // Survivors move forward in order: removing 7 from [7, 5, 7, 9] leaves [5, 9] and counts 2
  // removed.
  uint32_t* last = std::remove(first, first + block[0], index);
  const uint32_t removed = block[0] - static_cast<uint32_t>(last - first);
  block[0] -= removed;
  if (block[0] > 1) return removed;
  // Back to the compact forms, so a cell that held a crowd costs nothing
  // once the crowd has gone.
  if (block[0] == 1) {
    // Reads from the block, so it has to come before the delete[] below.
    SetSingle(first[0]);
  } else {
    word_ = 0;
  }
  delete[] block;
  return removed;
}

void SpatialGrid::Cell::Clear() {
  if (word_ != 0 && !Single()) delete[] Block();
  word_ = 0;
}

SpatialGrid::SpatialGrid()
    : cells_(new Cell[kSide * kSide]),
      block_entries_(new uint32_t[kBlocksPerSide * kBlocksPerSide]()),
      column_entries_(new uint32_t[kBlocksPerSide]()) {}

SpatialGrid::~SpatialGrid() = default;

SpatialGrid::Cell* SpatialGrid::CellAt(uint16_t x, uint16_t y) const {
  if (x >= kSide || y >= kSide) return nullptr;
  // For example, (3, 5) is cell 3 * 1024 + 5 = 3077.
  return &cells_[static_cast<size_t>(x) * kSide + y];
}

std::vector<uint32_t> SpatialGrid::GridCell(uint16_t x, uint16_t y) const {
  std::vector<uint32_t> indices;
  AppendGridCell(x, y, indices);
  return indices;
}

void SpatialGrid::AppendGridCell(uint16_t x, uint16_t y, std::vector<uint32_t>& out) const {
  std::lock_guard guard(lock_);
  if (const Cell* cell = CellAt(x, y)) cell->AppendTo(out);
}

void SpatialGrid::AppendGridSquare(int64_t x_from, int64_t x_to, int64_t y_from, int64_t y_to,
                                   std::vector<uint32_t>& out) const {
  constexpr int64_t kLast = kSide - 1;
  x_from = std::max<int64_t>(x_from, 0);
  y_from = std::max<int64_t>(y_from, 0);
  // A square wholly outside the grid ends up with from above to, so the loops do not run.
  x_to = std::min<int64_t>(x_to, kLast);
  y_to = std::min<int64_t>(y_to, kLast);
  for (int64_t x = x_from; x <= x_to; ++x) {
    std::lock_guard guard(lock_);
    const Cell* column = &cells_[static_cast<size_t>(x) * kSide];
    const uint32_t* blocks = &block_entries_[static_cast<size_t>(x / kBlock) * kBlocksPerSide];
    // The column's part in each block it crosses; empty blocks are passed.
    for (int64_t y = y_from; y <= y_to;) {
      // The last y of this block or of the square, whichever is first: y from 13 to 30 is read as
      // 13-15, 16-23 and 24-30.
      const int64_t block_end = std::min<int64_t>(y_to, (y / kBlock) * kBlock + kBlock - 1);
      if (blocks[y / kBlock] != 0) {
        for (; y <= block_end; ++y) column[y].AppendTo(out);
      }
      y = block_end + 1;
    }
  }
}

void SpatialGrid::GridAdd(uint32_t index, uint16_t x, uint16_t y) {
  std::lock_guard guard(lock_);
  if (Cell* cell = CellAt(x, y)) {
    cell->Add(index);
    ++BlockEntries(x, y);
    ++column_entries_[x / kBlock];
  }
}

void SpatialGrid::GridRemove(uint32_t index, uint16_t x, uint16_t y) {
  std::lock_guard guard(lock_);
  if (Cell* cell = CellAt(x, y)) {
    const uint32_t removed = cell->RemoveAll(index);
    BlockEntries(x, y) -= removed;
    column_entries_[x / kBlock] -= removed;
  }
}

void SpatialGrid::ClearGrid() {
  std::lock_guard guard(lock_);
  for (uint32_t bx = 0; bx < kBlocksPerSide; ++bx) {
    if (column_entries_[bx] == 0) continue;
    for (uint32_t by = 0; by < kBlocksPerSide; ++by) {
      uint32_t& entries = block_entries_[bx * kBlocksPerSide + by];
      if (entries == 0) continue;
      for (uint32_t x = bx * kBlock; x < (bx + 1) * kBlock; ++x) {
        Cell* column = &cells_[static_cast<size_t>(x) * kSide];
        for (uint32_t y = by * kBlock; y < (by + 1) * kBlock; ++y) column[y].Clear();
      }
      entries = 0;
    }
    column_entries_[bx] = 0;
  }
}

size_t SpatialGrid::EntryCount() const {
  std::lock_guard guard(lock_);
  size_t total = 0;
  // Visits all 1,048,576 cells under one lock, so writers wait for the whole pass.
  for (size_t i = 0; i < size_t{kSide} * kSide; ++i) total += cells_[i].Size();
  return total;
}

void WorldGrids::ClearAll() {
  // All three locks are held until the function returns, so no grid operation on another thread
  // can run while some grids are cleared and others are not.
  std::scoped_lock<std::recursive_mutex> hold_players(players.Lock());
  std::scoped_lock<std::recursive_mutex> hold_npcs(npcs.Lock());
  std::scoped_lock<std::recursive_mutex> hold_items(items.Lock());
  players.ClearGrid();
  npcs.ClearGrid();
  items.ClearGrid();
}

}  // namespace veyrune
