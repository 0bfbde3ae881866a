// The subset walk: slot order and contents against enumeration by bit mask, through the
// walk itself and through the tavcz1 entry point.
#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
#include <random>
#include <vector>

#include "condlogit/subset_walk.h"
#include "condlogit_fixture.h"
#include "tavkit1.h"

namespace {

using condlogit_test::binomial_table;
using condlogit_test::subsets_in_order;

constexpr int kRows = 9;   // z = 0..8
constexpr int kNcol = 11;  // wider than T + 1 needs, so a row stride error shows
constexpr int kSlots = 128;
constexpr double kUntouched = -777.25;
// Row -1 of the table, just before it in memory: a read there would place extra items.
constexpr double kPoison = 3.0;

struct Table {
  std::vector<double> storage;
  const double* binom() const { return storage.data() + kNcol; }
  // fraction is added to every element; the walk truncates it away.
  explicit Table(double fraction = 0.0) : storage(kNcol, kPoison) {
    auto t = binomial_table(kRows, kNcol);
    for (auto& v : t) v += fraction;
    storage.insert(storage.end(), t.begin(), t.end());
  }
};

std::vector<double> random_values(int n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> normal;
  std::vector<double> v(n);
  for (auto& e : v) e = normal(rng);
  return v;
}

// Every T <= 8 and 0 <= z <= T, observations first..first+T-1 of a longer sample: sizes,
// index sums and regressor sums of every slot equal those of the s-th subset in
// lexicographic order, summed in item order; slots beyond M are not touched.
TEST(SubsetWalk, SlotsHoldEverySubsetInLexicographicOrder) {
  const Table table;
  const int k = 3, first = 4, n = 16;
  const auto xb = random_values(n, 7);
  const auto x = random_values(n * k, 8);
  for (int T = 0; T <= 8; ++T) {
    for (int z = 0; z <= T; ++z) {
      const auto subsets = subsets_in_order(T, z);
      std::vector<double> size(kSlots, kUntouched), sum(kSlots, kUntouched),
          xsum(kSlots * k, kUntouched);
      const tavkit::condlogit::Group group{first, first + T - 1, z};
      const int M = tavkit::condlogit::subset_walk(group, table.binom(), kNcol, xb.data(), x.data(),
                                                   k, size.data(), sum.data(), xsum.data());
      ASSERT_EQ(M, static_cast<int>(subsets.size())) << "T " << T << " z " << z;
      for (int s = 0; s < M; ++s) {
        double want_sum = 0.0;
        std::vector<double> want_x(k, 0.0);
        for (int a : subsets[s]) {
          const int t = first + a;  // observation number of item a + 1
          want_sum += xb[t - 1];
          for (int c = 0; c < k; ++c) want_x[c] += x[(t - 1) * k + c];
        }
        EXPECT_EQ(size[s], z) << "T " << T << " z " << z << " slot " << s + 1;
        EXPECT_EQ(sum[s], want_sum) << "T " << T << " z " << z << " slot " << s + 1;
        for (int c = 0; c < k; ++c)
          EXPECT_EQ(xsum[s * k + c], want_x[c]) << "T " << T << " z " << z << " slot " << s + 1;
      }
      for (int s = M; s < kSlots; ++s) {
        EXPECT_EQ(size[s], kUntouched);
        EXPECT_EQ(sum[s], kUntouched);
        for (int c = 0; c < k; ++c) EXPECT_EQ(xsum[s * k + c], kUntouched);
      }

      // The walk without regressor sums fills the same slots.
      std::vector<double> size2(kSlots, kUntouched), sum2(kSlots, kUntouched);
      EXPECT_EQ(tavkit::condlogit::subset_walk(group, table.binom(), kNcol, xb.data(), size2.data(),
                                               sum2.data()),
                M);
      EXPECT_EQ(size2, size);
      EXPECT_EQ(sum2, sum);
    }
  }
}

// Table elements are truncated toward zero when read: a table whose every element carries a
// fraction walks exactly as the whole-number table.
TEST(SubsetWalk, TableElementsAreTruncated) {
  const Table exact, fractional(0.75);
  const int k = 2, first = 2, n = 10;
  const auto xb = random_values(n, 17);
  const auto x = random_values(n * k, 18);
  for (int T = 0; T <= 8; ++T) {
    for (int z = 0; z <= T; ++z) {
      const tavkit::condlogit::Group group{first, first + T - 1, z};
      std::vector<double> size(kSlots, kUntouched), sum(kSlots, kUntouched),
          xsum(kSlots * k, kUntouched);
      auto size2 = size, sum2 = sum, xsum2 = xsum;
      const int M = tavkit::condlogit::subset_walk(group, exact.binom(), kNcol, xb.data(), x.data(),
                                                   k, size.data(), sum.data(), xsum.data());
      EXPECT_EQ(
          tavkit::condlogit::subset_walk(group, fractional.binom(), kNcol, xb.data(), x.data(), k,
                                         size2.data(), sum2.data(), xsum2.data()),
          M)
          << "T " << T << " z " << z;
      EXPECT_EQ(size2, size) << "T " << T << " z " << z;
      EXPECT_EQ(sum2, sum) << "T " << T << " z " << z;
      EXPECT_EQ(xsum2, xsum) << "T " << T << " z " << z;
    }
  }
}

struct WorkedCase {
  std::vector<double> xb;
  int z;
  std::vector<double> sums;
};

// Element 0 of tavcz1's argument 8 holds no index value: a value there would show in the sums.
constexpr double kSpare = 7.0;

// One group through tavcz1: observation t's index value at element t of argument 8.
void walk_one_group(const WorkedCase& c, std::vector<double>& size, std::vector<double>& sum) {
  const Table table;
  std::vector<double> xb = {kSpare};
  xb.insert(xb.end(), c.xb.begin(), c.xb.end());
  double grouptab[] = {1.0, static_cast<double>(c.xb.size()), static_cast<double>(c.z)};
  double outcome_at = 0.0, ncol = kNcol, ngroups = 1.0;
  std::vector<double> binom(table.binom(), table.binom() + kRows * kNcol);
  EXPECT_EQ(tavcz1(size.data(), sum.data(), grouptab, &outcome_at, binom.data(), &ncol, &ngroups,
                   xb.data()),
            0);
}

TEST(SubsetWalk, WorkedSums) {
  const WorkedCase cases[] = {
      {{1, 10, 100, 1000}, 2, {11, 101, 1001, 110, 1010, 1100}},
      {{1, 10, 100, 1000, 10000}, 2, {11, 101, 1001, 10001, 110, 1010, 10010, 1100, 10100, 11000}},
      {{1, 10, 100}, 0, {0}},    // z = 0: one empty slot
      {{1, 10, 100}, 3, {111}},  // z = T: one slot with every item
      {{1, 10}, 1, {1, 10}},     // item 2 meets a complete block (rho = 0)
      {{1, 10, 100, 1000}, 3, {111, 1011, 1101, 1110}},
  };
  for (const auto& c : cases) {
    std::vector<double> size(kSlots, kUntouched), sum(kSlots, kUntouched);
    walk_one_group(c, size, sum);
    const size_t M = c.sums.size();
    for (size_t s = 0; s < M; ++s) {
      EXPECT_EQ(sum[s], c.sums[s]) << "T " << c.xb.size() << " z " << c.z << " slot " << s + 1;
      EXPECT_EQ(size[s], c.z);
    }
    EXPECT_EQ(sum[M], kUntouched);
    EXPECT_EQ(size[M], kUntouched);
  }
}

// Two groups: the slots end with the second group's subsets, and the slots beyond its M
// keep the first group's values. Table elements are truncated toward zero.
TEST(SubsetWalk, Tavcz1WalksEveryGroupAndKeepsTheLast) {
  const Table table;
  std::vector<double> binom(table.binom(), table.binom() + kRows * kNcol);
  std::vector<double> xb = {kSpare, 1, 10, 100, 1000, 10000, 2, 20, 200, 2000};
  double grouptab[] = {1.9, 5.2, 2.7, 6.99, 9.5, 1.1};  // (1, 5, 2) then (6, 9, 1)
  double outcome_at = 12.0, ncol = kNcol + 0.6, ngroups = 2.3;
  std::vector<double> size(kSlots, kUntouched), sum(kSlots, kUntouched);
  EXPECT_EQ(tavcz1(size.data(), sum.data(), grouptab, &outcome_at, binom.data(), &ncol, &ngroups,
                   xb.data()),
            0);
  const std::vector<double> want_sum = {2, 20, 200, 2000, 110, 1010, 10010, 1100, 10100, 11000};
  const std::vector<double> want_size = {1, 1, 1, 1, 2, 2, 2, 2, 2, 2};
  for (size_t s = 0; s < want_sum.size(); ++s) {
    EXPECT_EQ(sum[s], want_sum[s]) << "slot " << s + 1;
    EXPECT_EQ(size[s], want_size[s]) << "slot " << s + 1;
  }
  EXPECT_EQ(sum[want_sum.size()], kUntouched);
  // The entry point stores 1.0 into arguments 7 and 8 and changes nothing else it was given.
  EXPECT_EQ(ngroups, 1.0);
  EXPECT_EQ(xb[0], 1.0);
  EXPECT_EQ(std::vector<double>(xb.begin() + 1, xb.end()),
            (std::vector<double>{1, 10, 100, 1000, 10000, 2, 20, 200, 2000}));
  EXPECT_EQ(outcome_at, 12.0);
  EXPECT_EQ(ncol, kNcol + 0.6);
  EXPECT_EQ(grouptab[0], 1.9);
  EXPECT_EQ(grouptab[5], 1.1);
}

// With ngroups <= 0 nothing is walked and nothing read through arguments 3 and 8 matters;
// arguments 7 and 8 become 1.0 whatever they held. Arguments 3 and 4 are still converted on
// entry, so they hold values within the integer range.
TEST(SubsetWalk, Tavcz1WithoutGroupsOnlyStoresOnes) {
  for (double g : {0.4, 0.0, -0.9, -3.0}) {
    double size[] = {5, 6}, sum[] = {7, 8};
    double grouptab = 2e9, outcome_at = -2e9, binom = 42, ncol = 2.5, ngroups = g, index_at = -9.5;
    EXPECT_EQ(tavcz1(size, sum, &grouptab, &outcome_at, &binom, &ncol, &ngroups, &index_at), 0);
    EXPECT_EQ(ngroups, 1.0) << "ngroups " << g;
    EXPECT_EQ(index_at, 1.0);
    EXPECT_EQ(size[0], 5);
    EXPECT_EQ(size[1], 6);
    EXPECT_EQ(sum[0], 7);
    EXPECT_EQ(sum[1], 8);
    EXPECT_EQ(grouptab, 2e9);
    EXPECT_EQ(outcome_at, -2e9);
    EXPECT_EQ(binom, 42);
    EXPECT_EQ(ncol, 2.5);
  }
}

}  // namespace
