// Midranks by heap sort with a companion vector, and tie runs, through the exports.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "tavkit1.h"

namespace {

struct Ranked {
  std::vector<double> x, companion;
  double n;
};

Ranked ranks(std::vector<double> x, std::vector<double> companion, double n) {
  EXPECT_EQ(tavrnk(x.data(), companion.data(), &n), 0);
  return {x, companion, n};
}

struct RankCase {
  std::vector<double> keys, companion, sorted_companion, ranks;
};

// The heap sort is not stable: the companion's order inside a tie run is the one its steps
// produce.
TEST(Midranks, WorkedExamples) {
  const RankCase cases[] = {
      {{2, 1}, {10, 20}, {20, 10}, {1, 2}},
      {{3, 1, 3, 2}, {1, 2, 3, 4}, {2, 4, 3, 1}, {1, 2, 3.5, 3.5}},
      {{1, 2, 2, 3, 3, 3}, {1, 2, 3, 4, 5, 6}, {1, 3, 2, 6, 5, 4}, {1, 2.5, 2.5, 5, 5, 5}},
      {{5, 5, 5}, {1, 2, 3}, {2, 3, 1}, {2, 2, 2}},
      {{7, 7, 7, 7}, {1, 2, 3, 4}, {2, 3, 4, 1}, {2.5, 2.5, 2.5, 2.5}},
      {{-1, 4, 0.5}, {1, 2, 3}, {1, 3, 2}, {1, 2, 3}},
      // Deeper heaps, the companion order traced through the sort's steps: the second has
      // two tie runs of four interleaved, the third sifts through three levels.
      {{4, 4, 4, 4, 4, 4, 4}, {1, 2, 3, 4, 5, 6, 7}, {2, 3, 4, 5, 6, 7, 1}, {4, 4, 4, 4, 4, 4, 4}},
      {{2, 2, 1, 1, 2, 1, 2, 1},
       {1, 2, 3, 4, 5, 6, 7, 8},
       {3, 6, 4, 8, 7, 5, 2, 1},
       {2.5, 2.5, 2.5, 2.5, 6.5, 6.5, 6.5, 6.5}},
      {{3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5},
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
       {4, 2, 7, 1, 10, 3, 5, 9, 11, 8, 6},
       {1.5, 1.5, 3, 4.5, 4.5, 6, 8, 8, 8, 10, 11}},
  };
  for (const auto& c : cases) {
    const double n = static_cast<double>(c.keys.size());
    const auto r = ranks(c.keys, c.companion, n + 0.9);
    EXPECT_EQ(r.companion, c.sorted_companion) << "keys " << testing::PrintToString(c.keys);
    EXPECT_EQ(r.x, c.ranks) << "keys " << testing::PrintToString(c.keys);
    EXPECT_EQ(r.n, n) << "n comes back truncated";
  }
}

TEST(Midranks, FewerThanTwoValues) {
  // One value: rank 1, companion left as it is; the element past n is not touched.
  auto r = ranks({42, 5}, {7, 8}, 1.5);
  EXPECT_EQ(r.x, (std::vector<double>{1, 5}));
  EXPECT_EQ(r.companion, (std::vector<double>{7, 8}));
  EXPECT_EQ(r.n, 1.0);
  for (double n : {0.0, 0.7, -0.5, -3.0}) {
    r = ranks({42, 5}, {7, 8}, n);
    EXPECT_EQ(r.x, (std::vector<double>{42, 5})) << n;
    EXPECT_EQ(r.companion, (std::vector<double>{7, 8})) << n;
    EXPECT_EQ(r.n, static_cast<double>(static_cast<int>(n))) << n;
  }
  // Only the first n elements take part.
  r = ranks({3, 2, 1}, {1, 2, 3}, 2.9);
  EXPECT_EQ(r.x, (std::vector<double>{1, 2, 1}));
  EXPECT_EQ(r.companion, (std::vector<double>{2, 1, 3}));
}

// On random keys with ties: the companion is a permutation that sorts the keys, and each
// position holds the average rank of its key among all keys.
TEST(Midranks, SortAndAverageRanksOnRandomKeys) {
  std::mt19937_64 rng(7);
  for (int trial = 0; trial < 300; ++trial) {
    const int n = 2 + static_cast<int>(rng() % 60);
    const int distinct = 1 + static_cast<int>(rng() % (n + 1));
    std::vector<double> keys(n), obs(n);
    for (int i = 0; i < n; ++i) {
      keys[i] = 0.25 * static_cast<double>(rng() % distinct) - 3.0;
      obs[i] = i + 1;
    }
    const auto r = ranks(keys, obs, n);
    SCOPED_TRACE(testing::Message() << "n " << n << " keys " << testing::PrintToString(keys));
    auto perm = r.companion;
    std::sort(perm.begin(), perm.end());
    ASSERT_EQ(perm, obs) << "companion is not a permutation";
    for (int p = 1; p < n; ++p)
      EXPECT_LE(keys[r.companion[p - 1] - 1], keys[r.companion[p] - 1]) << "position " << p;
    for (int p = 0; p < n; ++p) {
      const double key = keys[r.companion[p] - 1];
      int below = 0, upto = 0;
      for (double v : keys) {
        below += v < key;
        upto += v <= key;
      }
      EXPECT_EQ(r.x[p], 0.5 * (below + 1 + upto)) << "position " << p + 1;
    }
  }
}

struct Runs {
  int count;
  std::vector<double> start, end;
};

// Run arrays of `slots` elements, unwritten ones -1.
Runs tie_runs(std::vector<double> x, double n, int slots) {
  Runs r{0, std::vector<double>(slots, -1), std::vector<double>(slots, -1)};
  const auto before = x;
  EXPECT_EQ(tavsort(x.data(), r.start.data(), r.end.data(), &n), 0);
  EXPECT_EQ(x, before);
  r.count = static_cast<int>(n);
  EXPECT_EQ(n, r.count);
  return r;
}

struct RunCase {
  std::vector<double> x;
  double n;
  int count;
  std::vector<double> start, end;  // the reported runs
};

TEST(TieRuns, WorkedExamples) {
  const RunCase cases[] = {
      {{1, 1, 2}, 3, 2, {1, 3}, {2, 3}},
      {{1, 2, 2}, 3, 1, {2}, {3}},
      {{1, 1, 2, 3}, 4, 2, {1, 4}, {2, 4}},
      {{1, 2, 3}, 3, 1, {3}, {3}},  // no ties: the last run alone
      {{4, 4, 4}, 3, 1, {1}, {3}},
      {{1, 1, 2, 2, 3}, 5, 3, {1, 3, 5}, {2, 4, 5}},
      {{1, 2, 2, 3, 3}, 5, 2, {2, 4}, {3, 5}},
      {{1, 1, 2, 9}, 3.7, 2, {1, 3}, {2, 3}},  // n 3.7 acts as 3
      {{2, 1, 2}, 3, 1, {3}, {3}},             // equal values apart are not a run
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.x));
    const int slots = static_cast<int>(c.x.size()) + 1;
    const auto r = tie_runs(c.x, c.n, slots);
    ASSERT_EQ(r.count, c.count);
    EXPECT_EQ(std::vector<double>(r.start.begin(), r.start.begin() + c.count), c.start);
    EXPECT_EQ(std::vector<double>(r.end.begin(), r.end.begin() + c.count), c.end);
    for (int s = c.count; s < slots; ++s) EXPECT_TRUE(r.start[s] == -1 && r.end[s] == -1) << s;
  }
  for (double n : {1.0, 1.9, 0.0, -2.0}) {
    const auto r = tie_runs({5, 5}, n, 2);
    EXPECT_EQ(r.count, 0) << n;
    EXPECT_EQ(r.start, (std::vector<double>{-1, -1})) << "run arrays are not written";
    EXPECT_EQ(r.end, (std::vector<double>{-1, -1}));
  }
}

// On sorted random vectors the runs are the maximal blocks of length two or more, followed
// by the last block whatever its length; the arrays need no more than (n+1)/2 slots.
TEST(TieRuns, MaximalBlocksOfSortedValues) {
  std::mt19937_64 rng(11);
  for (int trial = 0; trial < 200; ++trial) {
    const int n = 2 + static_cast<int>(rng() % 40);
    std::vector<double> x(n);
    for (double& v : x) v = static_cast<double>(rng() % (1 + n / 2));
    std::sort(x.begin(), x.end());
    std::vector<double> start, end;
    for (int p = 0; p < n;) {
      int q = p;
      while (q + 1 < n && x[q + 1] == x[p]) ++q;
      if (q > p || q == n - 1) {
        start.push_back(p + 1);
        end.push_back(q + 1);
      }
      p = q + 1;
    }
    const int slots = (n + 1) / 2;
    const auto r = tie_runs(x, n, slots);
    SCOPED_TRACE(testing::PrintToString(x));
    ASSERT_EQ(r.count, static_cast<int>(start.size()));
    ASSERT_LE(r.count, slots);
    EXPECT_EQ(std::vector<double>(r.start.begin(), r.start.begin() + r.count), start);
    EXPECT_EQ(std::vector<double>(r.end.begin(), r.end.begin() + r.count), end);
  }
}

}  // namespace
