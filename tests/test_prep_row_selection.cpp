// Row selection by an indicator equal to exactly 1, in place and into a second matrix.
#include <gtest/gtest.h>

#include <vector>

#include "tavkit1.h"

namespace {

// A 4-by-2 matrix whose rows are recognisable: row r holds (10 r, 10 r + 1).
const std::vector<double> kA = {10, 11, 20, 21, 30, 31, 40, 41};

// One case serves both exports, which share the indicator, n and k, so the two expected matrices
// must describe the same selection.
struct SelectCase {
  const char* what;
  std::vector<double> ind;
  double n, k;
  double count;
  // Selected rows are packed to the front and the rows from count on keep their old contents:
  // picking rows 1 and 3 copies row 3 over row 2, and rows 3 and 4 stay as they were.
  std::vector<double> a_after;  // tavseli
  std::vector<double> b_after;  // tavselif into 3 rows of -1, cap 3
};

TEST(RowSelection, WorkedExamples) {
  const SelectCase cases[] = {
      {"rows 1 and 3; near-ones do not select",
       {1, 0.999, 1, 1.0000000000000002},
       4,
       2,
       2,
       {10, 11, 30, 31, 30, 31, 40, 41},
       {10, 11, 30, 31, -1, -1}},
      {"no indicator is 1", {0, 2, -1, 0.5}, 4, 2, 0, kA, {-1, -1, -1, -1, -1, -1}},
      {"every indicator is 1", {1, 1, 1, 1}, 4, 2, 4, kA, {10, 11, 20, 21, 30, 31}},
      {"rows 2 and 4, n and k with fractions",
       {0, 1, 0, 1},
       4.9,
       2.5,
       2,
       {20, 21, 40, 41, 30, 31, 40, 41},
       {20, 21, 40, 41, -1, -1}},
      {"n = 3 leaves row 4 out",
       {0, 1, 0, 1},
       3.2,
       2,
       1,
       {20, 21, 20, 21, 30, 31, 40, 41},
       {20, 21, -1, -1, -1, -1}},
      {"last row only",
       {0, 0, 0, 1},
       4,
       2,
       1,
       {40, 41, 20, 21, 30, 31, 40, 41},
       {40, 41, -1, -1, -1, -1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<double> a = kA, ind = c.ind;
    // The count starts at -5, so the case that selects nothing passes only if 0 is really written.
    double n = c.n, k = c.k, count = -5;
    EXPECT_EQ(tavseli(a.data(), ind.data(), &n, &k, &count), 0);
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(a, c.a_after);
    EXPECT_EQ(n, c.n);
    EXPECT_EQ(k, c.k);

    // The first call packed the matrix in place, so it is restored before the copying export reads
    // it.
    a = kA;
    std::vector<double> b(6, -1);
    // With all four indicators at 1 this is one row too few, so b ends with row 3.
    double cap = 3;
    EXPECT_EQ(tavselif(a.data(), ind.data(), b.data(), &n, &k, &cap), 0);
    EXPECT_EQ(b, c.b_after);
    EXPECT_EQ(a, kA);
    EXPECT_EQ(cap, 3);
  }
}

// The single element of a is enough because k = 0 leaves no cells to move; the count comes from
// the indicators alone.
TEST(RowSelection, NoColumnsStillCounts) {
  std::vector<double> a = {7}, ind = {1, 0, 1, 1};
  double n = 4, k = 0, count = -5;
  tavseli(a.data(), ind.data(), &n, &k, &count);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(a[0], 7);
}

struct CapCase {
  double cap;
  std::vector<double> b_after;
};

// Four selected rows into room for five; only the first cap are copied, in order.
TEST(RowSelection, CapacityOfTheCopy) {
  // A fractional cap is truncated, 2.9 giving two rows, and zero or a negative cap leaves b
  // untouched.
  const CapCase cases[] = {
      {5, {10, 11, 20, 21, 30, 31, 40, 41, -1, -1}},
      {4, {10, 11, 20, 21, 30, 31, 40, 41, -1, -1}},
      {2.9, {10, 11, 20, 21, -1, -1, -1, -1, -1, -1}},
      {1, {10, 11, -1, -1, -1, -1, -1, -1, -1, -1}},
      {0, std::vector<double>(10, -1)},
      {-3, std::vector<double>(10, -1)},
  };
  for (const auto& c : cases) {
    std::vector<double> a = kA, ind = {1, 1, 1, 1}, b(10, -1);
    double n = 4, k = 2, cap = c.cap;
    tavselif(a.data(), ind.data(), b.data(), &n, &k, &cap);
    EXPECT_EQ(b, c.b_after) << "cap " << c.cap;
  }
}

}  // namespace
