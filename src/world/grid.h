#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace veyrune {

// Which objects of one kind stand on each map tile: 1024 x 1024 cells, cell
// (x, y) at x * 1024 + y, each an ordered list of object indices. One
// re-entrant lock guards every cell of the grid.
//
// Beside the cells the grid counts the entries of each 8 x 8 block of
// tiles. Most of a world is empty of any one kind of object, and a scan
// (a view's square, a clear) passes over an empty block with one look at
// its count instead of sixty-four at its cells. The blocks of each column
// 8 tiles wide are counted together too, so that a clear of a grid holding
// few objects passes over whole empty columns: its cost follows what the
// grid holds, not the size of the map (a world emptied and built anew
// thousands of times a second, as the fuzz worlds are, pays for its few
// objects only).
//
// Coordinates of 1024 and above have no cell: reads find nothing there and
// writes are ignored, so a bad position can never reach outside the grid.
class SpatialGrid {
 public:
  static constexpr uint32_t kSide = 1024;

  SpatialGrid();
  ~SpatialGrid();
  SpatialGrid(const SpatialGrid&) = delete;
  SpatialGrid& operator=(const SpatialGrid&) = delete;

  // A copy of the cell's indices, in the order they were added.
  std::vector<uint32_t> GridCell(uint16_t x, uint16_t y) const;
  // The same, appended to `out`: a scan of many cells reuses one buffer.
  void AppendGridCell(uint16_t x, uint16_t y, std::vector<uint32_t>& out) const;
  // Every cell of the square from (x_from, y_from) to (x_to, y_to), both
  // corners included, column by column (x ascending, then y ascending),
  // appended to `out`. The square is clipped to the grid. The lock is taken
  // once per column, not once per cell: a view-range scan reads over a
  // thousand cells, and a scan of the whole map still lets writers in
  // between columns.
  void AppendGridSquare(int64_t x_from, int64_t x_to, int64_t y_from, int64_t y_to,
                        std::vector<uint32_t>& out) const;
  // Appends the index; an index added twice is held twice.
  void GridAdd(uint32_t index, uint16_t x, uint16_t y);
  // Drops every occurrence of the index from the cell, keeping the order of
  // the others.
  void GridRemove(uint32_t index, uint16_t x, uint16_t y);
  // Empties every cell.
  void ClearGrid();

  // For holding the grid across several operations (the shutdown holds all
  // three grids while it clears them). Re-entrant: the operations above may
  // be called while it is held.
  std::recursive_mutex& Lock() const { return lock_; }

  // Indices held in all cells together (for tests and statistics).
  size_t EntryCount() const;

 private:
  // One cell in one machine word, because most of the million cells are
  // empty and most others hold a single index:
  //   0               empty
  //   low bit 1       exactly one index, in the upper 32 bits
  //   otherwise       a heap block: [count, capacity, index...]
  class Cell {
   public:
    Cell() = default;
    ~Cell() { Clear(); }
    Cell(const Cell&) = delete;
    Cell& operator=(const Cell&) = delete;

    size_t Size() const;
    void AppendTo(std::vector<uint32_t>& out) const;
    void Add(uint32_t index);
    // How many entries went.
    uint32_t RemoveAll(uint32_t index);
    void Clear();

   private:
    static constexpr uint64_t kSingle = 1;
    bool Single() const { return (word_ & kSingle) != 0; }
    uint32_t* Block() const { return reinterpret_cast<uint32_t*>(static_cast<uintptr_t>(word_)); }
    void SetBlock(uint32_t* block) { word_ = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(block)); }
    void SetSingle(uint32_t index) { word_ = (static_cast<uint64_t>(index) << 32) | kSingle; }

    uint64_t word_ = 0;
  };
  static_assert(sizeof(Cell) == 8);

  static constexpr uint32_t kBlock = 8;  // tiles along a block's side
  static constexpr uint32_t kBlocksPerSide = kSide / kBlock;

  // Null for a coordinate outside the map.
  Cell* CellAt(uint16_t x, uint16_t y) const;
  uint32_t& BlockEntries(uint32_t x, uint32_t y) const {
    return block_entries_[(x / kBlock) * kBlocksPerSide + y / kBlock];
  }

  mutable std::recursive_mutex lock_;
  std::unique_ptr<Cell[]> cells_;
  std::unique_ptr<uint32_t[]> block_entries_;  // entries of each block, blocks laid out as the cells
  std::unique_ptr<uint32_t[]> column_entries_;  // entries of each column of blocks
};

// The three grids of the world, one per kind of object.
struct WorldGrids {
  SpatialGrid players;
  SpatialGrid npcs;
  SpatialGrid items;

  // Holds the three grid locks together, in the order players, NPCs, items,
  // and empties every cell.
  void ClearAll();
};

}  // namespace veyrune
