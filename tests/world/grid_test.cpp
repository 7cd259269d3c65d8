#include <gtest/gtest.h>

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

TEST_F(GridTest, ClearGridEmptiesEveryCell) {
  grid_->GridAdd(1, 0, 0);
  for (uint32_t i = 0; i < 10; ++i) grid_->GridAdd(i, 1023, 1023);
  grid_->GridAdd(2, 512, 7);
  grid_->ClearGrid();
  EXPECT_EQ(grid_->EntryCount(), 0u);
  EXPECT_TRUE(grid_->GridCell(1023, 1023).empty());
}

TEST_F(GridTest, LockIsReentrant) {
  std::lock_guard hold(grid_->Lock());
  grid_->GridAdd(1, 2, 3);
  EXPECT_EQ(grid_->GridCell(2, 3), (Indices{1}));
}

}  // namespace
}  // namespace veyrune
