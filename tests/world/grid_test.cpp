#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "world/grid.h"

namespace veyrune {
namespace {

// A grid is 8 MB of cell heads: one per suite, emptied before each test.
class GridTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { grid_ = new SpatialGrid; }
  static void TearDownTestSuite() {
    delete grid_;
    grid_ = nullptr;
  }
  void SetUp() override { grid_->ClearGrid(); }

  static SpatialGrid* grid_;
};
SpatialGrid* GridTest::grid_ = nullptr;

using Indices = std::vector<uint32_t>;

TEST_F(GridTest, AddTwiceThenRemoveOnceEmptiesTheCell) {
  grid_->GridAdd(5, 10, 20);
  grid_->GridAdd(5, 10, 20);
  EXPECT_EQ(grid_->GridCell(10, 20), (Indices{5, 5}));
  grid_->GridRemove(5, 10, 20);
  EXPECT_TRUE(grid_->GridCell(10, 20).empty());
}

TEST_F(GridTest, NeighboursInStorageAreDifferentTiles) {
  grid_->GridAdd(1, 0, 1023);
  EXPECT_TRUE(grid_->GridCell(1, 0).empty());
  EXPECT_EQ(grid_->GridCell(0, 1023), (Indices{1}));
  grid_->GridAdd(2, 1, 0);
  EXPECT_EQ(grid_->GridCell(0, 1023), (Indices{1}));
  EXPECT_EQ(grid_->GridCell(1, 0), (Indices{2}));
  EXPECT_EQ(grid_->GridCell(1023, 0), Indices{}) << "x-major: (1023, 0) is far from (1, 0)";
}

TEST_F(GridTest, CoordinatesBeyondTheMapAreIgnored) {
  const std::pair<uint16_t, uint16_t> outside[] = {{1024, 0}, {0, 1024}, {65535, 65535}, {1024, 1023}};
  for (auto [x, y] : outside) {
    grid_->GridAdd(9, x, y);
    EXPECT_TRUE(grid_->GridCell(x, y).empty()) << x << "," << y;
    grid_->GridRemove(9, x, y);
  }
  EXPECT_EQ(grid_->EntryCount(), 0u) << "nothing was written anywhere";
  grid_->GridAdd(9, 1023, 1023);
  EXPECT_EQ(grid_->GridCell(1023, 1023), (Indices{9})) << "the last tile is inside";
}

TEST_F(GridTest, RemovalKeepsTheOrderOfTheOthers) {
  // Enough indices to outgrow the cell's first blocks, then back down to
  // one and to none, through every form a cell takes.
  Indices expected;
  for (uint32_t i = 1; i <= 40; ++i) {
    grid_->GridAdd(i % 7, 500, 600);
    expected.push_back(i % 7);
  }
  EXPECT_EQ(grid_->GridCell(500, 600), expected);

  for (uint32_t gone : {3u, 0u, 6u, 1u, 2u}) {
    grid_->GridRemove(gone, 500, 600);
    std::erase(expected, gone);
    EXPECT_EQ(grid_->GridCell(500, 600), expected) << "after removing " << gone;
  }
  grid_->GridRemove(99, 500, 600);
  EXPECT_EQ(grid_->GridCell(500, 600), expected) << "removing an absent index changes nothing";

  grid_->GridRemove(4, 500, 600);
  EXPECT_EQ(grid_->GridCell(500, 600), Indices(6, 5)) << "5, 12, 19, 26, 33 and 40 leave a 5";
  grid_->GridRemove(5, 500, 600);
  EXPECT_TRUE(grid_->GridCell(500, 600).empty());
  grid_->GridAdd(8, 500, 600);
  EXPECT_EQ(grid_->GridCell(500, 600), (Indices{8}));
}

TEST_F(GridTest, AppendGridCellJoinsCellsInScanOrder) {
  grid_->GridAdd(1, 0, 0);
  grid_->GridAdd(2, 0, 1);
  grid_->GridAdd(3, 1, 0);
  grid_->GridAdd(4, 1, 0);
  Indices joined{77};
  for (uint16_t x = 0; x <= 1; ++x) {
    for (uint16_t y = 0; y <= 1; ++y) grid_->AppendGridCell(x, y, joined);
  }
  EXPECT_EQ(joined, (Indices{77, 1, 2, 3, 4}));
}

TEST_F(GridTest, AppendGridSquareReadsTheSquareInScanOrderClippedToTheMap) {
  grid_->GridAdd(1, 0, 0);
  grid_->GridAdd(2, 0, 2);
  grid_->GridAdd(3, 1, 1);
  grid_->GridAdd(4, 3, 0);     // beyond the square's x
  grid_->GridAdd(5, 1023, 1023);
  Indices square;
  grid_->AppendGridSquare(-5, 2, -100, 2, square);
  EXPECT_EQ(square, (Indices{1, 2, 3}));

  // Corners beyond both ends of the map: the whole grid, nothing more.
  Indices all;
  grid_->AppendGridSquare(-5000000000, 5000000000, -1, 1 << 20, all);
  EXPECT_EQ(all, (Indices{1, 2, 3, 4, 5}));

  // A square wholly off the map, or an empty one.
  Indices none;
  grid_->AppendGridSquare(1024, 2000, 0, 10, none);
  grid_->AppendGridSquare(5, 4, 0, 10, none);
  EXPECT_TRUE(none.empty());
}

// The square read cell by cell, as the grid's answer must be.
Indices SquareCellByCell(const SpatialGrid& grid, int x_from, int x_to, int y_from, int y_to) {
  Indices out;
  for (int x = std::max(x_from, 0); x <= std::min(x_to, 1023); ++x) {
    for (int y = std::max(y_from, 0); y <= std::min(y_to, 1023); ++y) {
      grid.AppendGridCell(static_cast<uint16_t>(x), static_cast<uint16_t>(y), out);
    }
  }
  return out;
}

TEST_F(GridTest, SquaresAcrossBlockEdgesFindWhatAddsAndRemovalsLeft) {
  // Entries on both sides of block edges (every 8 tiles), some added twice,
  // then removed again in part: a square passes over the blocks emptied
  // and still finds every entry left, in scan order.
  const std::pair<uint16_t, uint16_t> places[] = {{7, 7},   {8, 8},     {7, 8},     {15, 16}, {16, 15},
                                                 {0, 0},   {1023, 0},  {1016, 1023}, {63, 64}, {64, 63}};
  uint32_t index = 1;
  for (auto [x, y] : places) {
    grid_->GridAdd(index, x, y);
    grid_->GridAdd(index + 100, x, y);
    if (index % 3 == 0) grid_->GridAdd(index, x, y);  // held twice
    ++index;
  }
  // Empties whole blocks (the twice-held entry goes at once) and thins others.
  grid_->GridRemove(1, 7, 7);
  grid_->GridRemove(101, 7, 7);
  grid_->GridRemove(3, 7, 8);
  grid_->GridRemove(103, 7, 8);
  grid_->GridRemove(104, 15, 16);
  for (int i = 0; i < 2; ++i) grid_->GridRemove(999, 8, 8);  // absent: changes nothing

  const struct {
    int x_from, x_to, y_from, y_to;
  } squares[] = {{0, 7, 0, 7},     {0, 8, 0, 8},     {7, 8, 7, 8},       {-18, 18, -18, 18},
                 {8, 16, 8, 16},   {15, 16, 15, 16}, {0, 1023, 0, 1023}, {1000, 1100, -5, 5},
                 {60, 70, 60, 70}, {9, 14, 9, 14}};
  for (const auto& sq : squares) {
    Indices found;
    grid_->AppendGridSquare(sq.x_from, sq.x_to, sq.y_from, sq.y_to, found);
    EXPECT_EQ(found, SquareCellByCell(*grid_, sq.x_from, sq.x_to, sq.y_from, sq.y_to))
        << sq.x_from << ".." << sq.x_to << " x " << sq.y_from << ".." << sq.y_to;
  }
  Indices corner;
  grid_->AppendGridSquare(0, 8, 0, 8, corner);
  EXPECT_EQ(corner, (Indices{6, 106, 6, 2, 102})) << "what is left of (0,0) and (8,8)";

  // A cleared grid takes entries again where it had them.
  grid_->ClearGrid();
  Indices none;
  grid_->AppendGridSquare(0, 1023, 0, 1023, none);
  EXPECT_TRUE(none.empty());
  grid_->GridAdd(42, 8, 8);
  Indices again;
  grid_->AppendGridSquare(0, 8, 0, 8, again);
  EXPECT_EQ(again, (Indices{42}));
}

TEST_F(GridTest, ClearGridEmptiesEveryCell) {
  grid_->GridAdd(1, 0, 0);
  for (uint32_t i = 0; i < 10; ++i) grid_->GridAdd(i, 1023, 1023);
  grid_->GridAdd(2, 512, 7);
  grid_->ClearGrid();
  EXPECT_EQ(grid_->EntryCount(), 0u);
  EXPECT_TRUE(grid_->GridCell(1023, 1023).empty());
}

TEST_F(GridTest, ClearGridReachesEveryEntryWhateverTheColumnsWentThrough) {
  // Each round leaves the grid with entries in blocks whose columns were
  // emptied and filled again (by removals, by an earlier clear), crowds
  // that live on the heap among them; the clear must find every one.
  struct Step {
    bool add;
    uint32_t index;
    uint16_t x, y;
  };
  const std::vector<std::vector<Step>> rounds = {
      // A column emptied by its removals, then filled in another block of it.
      {{true, 1, 8, 8}, {true, 2, 8, 8}, {true, 3, 8, 8}, {false, 1, 8, 8}, {false, 2, 8, 8}, {false, 3, 8, 8},
       {true, 4, 15, 1000}, {true, 5, 15, 1000}, {true, 6, 15, 1000}},
      // Neighbouring columns, and the first and last ones of the map.
      {{true, 7, 7, 0}, {true, 8, 8, 0}, {true, 9, 0, 1023}, {true, 10, 1023, 0}, {true, 11, 1023, 0},
       {true, 12, 1023, 0}, {false, 8, 8, 0}},
      // One entry only, right after a clear.
      {{true, 13, 600, 600}},
  };
  for (size_t round = 0; round < rounds.size(); ++round) {
    for (const Step& step : rounds[round]) {
      if (step.add) {
        grid_->GridAdd(step.index, step.x, step.y);
      } else {
        grid_->GridRemove(step.index, step.x, step.y);
      }
    }
    ASSERT_NE(grid_->EntryCount(), 0u) << "round " << round;
    grid_->ClearGrid();
    EXPECT_EQ(grid_->EntryCount(), 0u) << "round " << round;
    for (const Step& step : rounds[round]) {
      EXPECT_TRUE(grid_->GridCell(step.x, step.y).empty()) << "round " << round << " at " << step.x << "," << step.y;
    }
  }
  // Counting starts again from nothing: what is added now is found and
  // cleared like the rest.
  grid_->GridAdd(14, 9, 9);
  Indices found;
  grid_->AppendGridSquare(0, 15, 0, 15, found);
  EXPECT_EQ(found, (Indices{14}));
  grid_->ClearGrid();
  EXPECT_EQ(grid_->EntryCount(), 0u);
}

TEST_F(GridTest, LockIsReentrant) {
  std::lock_guard hold(grid_->Lock());
  grid_->GridAdd(1, 2, 3);
  EXPECT_EQ(grid_->GridCell(2, 3), (Indices{1}));
}

}  // namespace
}  // namespace veyrune
