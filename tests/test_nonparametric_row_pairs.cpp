// Row-pair split and differences in three fixed blocks of 5000 pairs.
#include <gtest/gtest.h>

#include <vector>

#include "tavkit1.h"

namespace {

using Vec = std::vector<double>;

// The exports receive no row count, so the block length is fixed: each input matrix needs 10000
// rows and each output 15000 entries, whatever the column count.
constexpr int kPairs = 5000;
constexpr int kRows = 2 * kPairs;
constexpr int kOut = 3 * kPairs;

// Element (row, col), both 1-based, of a matrix with `cols` columns: a value that names it.
double tag(int block, int row, int col) { return block * 1e6 + row * 10.0 + col; }

// Rows reach 10000 and columns 4, so row * 10 + col stays below 1e6 and no two elements share a
// value. Block 2, row 7, column 3 holds 2000073, so a wrong read shows where it came from.
Vec tagged(int block, int cols) {
  Vec m(static_cast<size_t>(kRows) * cols);
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= cols; ++c) m[(r - 1) * cols + (c - 1)] = tag(block, r, c);
  return m;
}

TEST(RowPairs, SplitReadsColumnJOfEachPairIntoThreeBlocks) {
  struct Case {
    int cols;
    // Fractions are dropped: j = 1.7 with ncols = 3.2 means column 1 of 3, and col holds that
    // expected column.
    double j, ncols;  // as the host passes them
    int col;
  };
  for (const Case& c :
       {Case{3, 3.0, 3.0, 3}, Case{3, 1.7, 3.2, 1}, Case{1, 1.0, 1.0, 1}, Case{4, 2.0, 4.9, 2}}) {
    Vec m1 = tagged(1, c.cols), m2 = tagged(2, c.cols), m3 = tagged(3, c.cols);
    const Vec m1_before = m1;
    // Tags are positive and pair differences are -10, so a leftover -1 marks an entry that was not
    // written.
    Vec first(kOut, -1.0), second(kOut, -1.0), diff(kOut, -1.0);
    double j = c.j, ncols = c.ncols;
    EXPECT_EQ(tavspli(m1.data(), m2.data(), m3.data(), &j, first.data(), second.data(), &ncols), 0);
    EXPECT_EQ(tavdif(m1.data(), m2.data(), m3.data(), &j, diff.data(), &ncols), 0);
    EXPECT_EQ(j, c.j);
    EXPECT_EQ(ncols, c.ncols);
    EXPECT_EQ(m1, m1_before);
    for (int b = 1; b <= 3; ++b) {
      for (int p = 1; p <= kPairs; ++p) {
        // Blocks are stacked in the output: block 2, pair 1 lands at position 5000 and comes from
        // rows 1 and 2 of the second matrix.
        const int pos = (b - 1) * kPairs + p - 1;
        ASSERT_EQ(first[pos], tag(b, 2 * p - 1, c.col)) << "block " << b << " pair " << p;
        ASSERT_EQ(second[pos], tag(b, 2 * p, c.col)) << "block " << b << " pair " << p;
        ASSERT_EQ(diff[pos], first[pos] - second[pos]) << "block " << b << " pair " << p;
      }
    }
  }
}

TEST(RowPairs, CountingColumnAndZeroBlocks) {
  // Column 3 of M1 counts 1, 2, 3, ... down the rows; M2 and M3 are zero.
  const int cols = 3;
  // The 99 in the other columns makes a read from the wrong column visible.
  Vec m1(static_cast<size_t>(kRows) * cols, 99.0), zeros(static_cast<size_t>(kRows) * cols, 0.0);
  for (int r = 0; r < kRows; ++r) m1[r * cols + 2] = r + 1;
  Vec first(kOut, -1.0), second(kOut, -1.0), diff(kOut, -1.0);
  double j = 3, ncols = cols;
  tavspli(m1.data(), zeros.data(), zeros.data(), &j, first.data(), second.data(), &ncols);
  tavdif(m1.data(), zeros.data(), zeros.data(), &j, diff.data(), &ncols);
  for (int p = 0; p < kPairs; ++p) {
    ASSERT_EQ(first[p], 2 * p + 1);
    ASSERT_EQ(second[p], 2 * p + 2);
    ASSERT_EQ(diff[p], -1.0);
  }
  for (int p = kPairs; p < kOut; ++p) {
    ASSERT_EQ(first[p], 0.0);
    ASSERT_EQ(second[p], 0.0);
    ASSERT_EQ(diff[p], 0.0);
  }
}

}  // namespace
