// Pairwise-differenced LAD problem builders: worked slots, the capacity rule, the group
// restriction as a restriction of the all-pairs builders, and the middle-region count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <limits>
#include <random>
#include <vector>

#include "tavkit1.h"

namespace {

// Every t the tests expect is 0, 0.5 or 1, so this sentinel cannot pass for a written t; slots()
// depends on that.
constexpr double kUnwritten = -12345.0;

// Outputs of one builder call; slots not written keep kUnwritten.
struct Built {
  // DX is column-major with cap + 3 rows per regressor, d and t hold one value per slot, and e
  // holds one value per observation whatever the capacity.
  std::vector<double> DX, d, t, e;
  int slots() const {
    // Counting stops at the first untouched t, so a gap in the slots would show up as too small a
    // count. The size test also ends the scan at once when t is empty, as it is for a capacity of
    // -1.
    int p = 0;
    while (p < static_cast<int>(t.size()) && t[p] != kUnwritten) ++p;
    return p;
  }
};

Built outputs(int cap, int k, int n) {
  // Each buffer is larger than the capacity needs: d and t get one spare element, and each DX
  // column gets three spare rows. A write just past the capacity therefore lands in owned memory
  // and can be seen as a lost sentinel.
  return {std::vector<double>(static_cast<size_t>(k) * (cap + 3) + 1, kUnwritten),
          std::vector<double>(cap + 1, kUnwritten), std::vector<double>(cap + 1, kUnwritten),
          std::vector<double>(n, kUnwritten)};
}

// npairs = cap, stride = cap + 3.
Built prep(int cap, std::vector<double> X, std::vector<double> y, const std::vector<double>& b) {
  const int n = static_cast<int>(y.size()), k = static_cast<int>(b.size());
  Built o = outputs(cap, k, n);
  std::vector<double> bb = b;
  // The fractions check that integer arguments arriving as doubles are truncated: a capacity of 3
  // is passed as 3.9 and must still act as 3. Rounding up, or comparing a slot index with 3.9
  // directly, would let in a fourth slot.
  double np = cap + 0.9, dn = n + 0.5, dk = k + 0.3, stride = cap + 3.2, ignored = -7.5;
  tavprep(&np, X.data(), y.data(), &dn, bb.data(), &dk, o.DX.data(), o.d.data(), o.t.data(),
          &stride, &ignored, o.e.data());
  return o;
}

// Same layout as prep, but with whole-number arguments and one group code per observation, passed
// after y.
Built prep2(int cap, std::vector<double> X, std::vector<double> y, std::vector<double> group,
            const std::vector<double>& b) {
  const int n = static_cast<int>(y.size()), k = static_cast<int>(b.size());
  Built o = outputs(cap, k, n);
  std::vector<double> bb = b;
  double np = cap, dn = n, dk = k, stride = cap + 3, ignored = 0;
  tavprep2(&np, X.data(), y.data(), group.data(), &dn, bb.data(), &dk, o.DX.data(), o.d.data(),
           o.t.data(), &stride, &ignored, o.e.data());
  return o;
}

// Here y and xb decide which pairs qualify, while z supplies the values behind e and d; with no
// regressors e equals z. The capacity and stride follow prep, so dx reads this result too.
Built prep1b(int cap, std::vector<double> y, std::vector<double> xb, std::vector<double> z,
             std::vector<double> X, const std::vector<double>& b) {
  const int n = static_cast<int>(y.size()), k = static_cast<int>(b.size());
  Built o = outputs(cap, k, n);
  std::vector<double> bb = b;
  double np = cap, dn = n, dk = k, stride = cap + 3, ignored = 0;
  tavprep1b(&np, y.data(), xb.data(), z.data(), X.data(), &dn, bb.data(), &dk, o.DX.data(),
            o.d.data(), o.t.data(), &stride, &ignored, o.e.data());
  return o;
}

// The group codes go between xb and z in this call. All of these arguments are plain double
// vectors, so swapping two of them would still compile.
Built prep2a(int cap, std::vector<double> y, std::vector<double> xb, std::vector<double> group,
             std::vector<double> z, std::vector<double> X, const std::vector<double>& b) {
  const int n = static_cast<int>(y.size()), k = static_cast<int>(b.size());
  Built o = outputs(cap, k, n);
  std::vector<double> bb = b;
  double np = cap, dn = n, dk = k, stride = cap + 3, ignored = 0;
  tavprep2a(&np, y.data(), xb.data(), group.data(), z.data(), X.data(), &dn, bb.data(), &dk,
            o.DX.data(), o.d.data(), o.t.data(), &stride, &ignored, o.e.data());
  return o;
}

int count(std::vector<double> y, std::vector<double> xb) {
  // The extra 0.99 must be truncated away, since reading one observation more would run past both
  // vectors. Starting c at the sentinel turns a count that is never stored into -12345 instead of
  // a believable 0.
  double n = static_cast<double>(y.size()) + 0.99, c = kUnwritten;
  EXPECT_EQ(tavprep1a(y.data(), xb.data(), &n, &c), 0);
  return static_cast<int>(c);
}

// The cap must be the one the result was built with, because it sets the stride: with cap = 3,
// regressor 1 of slot 0 sits at index 6. The input X is row-major instead, at i * k + c.
double dx(const Built& o, int cap, int c, int p) { return o.DX[c * (cap + 3) + p]; }

TEST(CensoredPairProblem, SlotsFollowTheCensoringClass) {
  // y = (0, 2, 0), X rows (1, 4), (3, 8), (-2, 5), b = (0.5, 0.25): e = (-1.5, -1.5, -0.25).
  // (1,2): y_j = 0 < y_i, t = 0, g = 0.5; (1,3) both zero, skipped; (2,3): t = 1, g = 0.5.
  const Built o = prep(3, {1, 4, 3, 8, -2, 5}, {0, 2, 0}, {0.5, 0.25});
  EXPECT_EQ(o.e, (std::vector<double>{-1.5, -1.5, -0.25}));
  EXPECT_EQ(o.slots(), 2);
  EXPECT_EQ(o.t[0], 0.0);
  // The skipped pair (1,3) leaves no gap, so pair (2,3) moves up into the second slot.
  EXPECT_EQ(o.t[1], 1.0);
  EXPECT_EQ(o.d[0], 0.5 * (-1.5 - -1.5));
  EXPECT_EQ(o.d[1], 0.5 * (-1.5 - -0.25));
  EXPECT_EQ(dx(o, 3, 0, 0), 0.5 * (1 - 3));
  EXPECT_EQ(dx(o, 3, 1, 0), 0.5 * (4 - 8));
  EXPECT_EQ(dx(o, 3, 0, 1), 0.5 * (3 - -2));
  EXPECT_EQ(dx(o, 3, 1, 1), 0.5 * (8 - 5));
  // The capacity is 3, so this slot stays empty because only two pairs qualify and not because
  // room ran out.
  EXPECT_EQ(dx(o, 3, 0, 2), kUnwritten) << "no third slot";

  // Both positive: t = 0.5 and the plain difference; e = y - X b term by term.
  const Built u = prep(1, {1, 3}, {2.5, 0.75}, {0.1});
  EXPECT_EQ(u.e[0], 2.5 - 1 * 0.1);
  EXPECT_EQ(u.e[1], 0.75 - 3 * 0.1);
  EXPECT_EQ(u.t[0], 0.5);
  EXPECT_EQ(u.d[0], u.e[0] - u.e[1]);
  EXPECT_EQ(dx(u, 1, 0, 0), -2.0);
}

struct NegativeCase {
  std::vector<double> y;
  int slots;
};

// A negative response matches no censoring class: its pairs get no slot.
TEST(CensoredPairProblem, PairsWithANegativeResponseGetNoSlot) {
  // With (1, 0, -2) only the pair (1, 0) counts, since both pairs with -2 drop out. The capacity
  // of 4 exceeds the three possible pairs, so truncation cannot hide a wrongly added slot.
  const NegativeCase cases[] = {{{-1, 2}, 0}, {{2, -1}, 0},    {{0, -1}, 0},
                                {{-1, 0}, 0}, {{-1, 2, 3}, 1}, {{1, 0, -2}, 1}};
  for (const auto& c : cases) {
    const int n = static_cast<int>(c.y.size());
    std::vector<double> X(n);
    for (int i = 0; i < n; ++i) X[i] = i + 1.0;
    EXPECT_EQ(prep(4, X, c.y, {0.0}).slots(), c.slots) << ::testing::PrintToString(c.y);
    EXPECT_EQ(prep2(4, X, c.y, std::vector<double>(n, 1.0), {0.0}).slots(), c.slots);
  }
  // The one slot of (-1, 2, 3) is the pair (2, 3).
  const Built o = prep(4, {1, 2, 3}, {-1, 2, 3}, {0.0});
  // Zero coefficients make e equal to y, so the difference is 2 - 3 = -1.
  EXPECT_EQ(o.d[0], -1.0);
  EXPECT_EQ(o.t[0], 0.5);
}

struct Data {
  std::vector<double> X, y, xb, z, b, group;
  int n, k;
};

// About a third censored, some ties at zero, groups of consecutive observations.
Data random_data(std::mt19937_64& rng, int n, int k, int group_size) {
  std::normal_distribution<double> g;
  Data d{std::vector<double>(n * k),
         std::vector<double>(n),
         std::vector<double>(n),
         std::vector<double>(n),
         std::vector<double>(k),
         std::vector<double>(n),
         n,
         k};
  for (double& v : d.X) v = g(rng);
  for (double& v : d.b) v = 0.5 * g(rng);
  for (int i = 0; i < n; ++i) {
    double xb = 0;
    for (int c = 0; c < k; ++c) xb += d.X[i * k + c] * d.b[c];
    d.xb[i] = xb;
    // fmax yields an exact 0 for censored values, which the zero class of the builders needs.
    d.y[i] = std::fmax(0.0, xb + 0.4 + g(rng));
    d.z[i] = g(rng);
    // Integer division gives codes 0, 0, 0, 1, and so on for groups of 3. With 40 observations the
    // last group then has a single member and forms no pair.
    d.group[i] = i / group_size;
  }
  return d;
}

// The range is half-open and counted in observations: from 3 to 6 with width 2 takes elements 6 to
// 11, which are three complete rows of X.
std::vector<double> rows(const std::vector<double>& v, int from, int to, int width) {
  return {v.begin() + from * width, v.begin() + to * width};
}

// With consecutive groups the within-group builders write, in order, the slots of the
// all-pairs builders run on each group alone; with a single group they are the all-pairs
// builders bit for bit.
TEST(GroupedPairProblems, AreTheAllPairsProblemsOfEachGroup) {
  std::mt19937_64 rng(3);
  for (int group_size : {1, 3, 5, 40}) {
    const Data d = random_data(rng, 40, 2, group_size);
    // Room for all 780 pairs means nothing is truncated here, and using the same cap for the
    // single-group runs keeps the DX stride equal on both sides.
    const int cap = 40 * 39 / 2;
    const Built grouped = prep2(cap, d.X, d.y, d.group, d.b);
    const Built grouped_mid = prep2a(cap, d.y, d.xb, d.group, d.z, d.X, d.b);
    // Grouping limits the pairs only, so e must match the ungrouped run for every observation.
    EXPECT_EQ(grouped.e, prep(cap, d.X, d.y, d.b).e);
    EXPECT_EQ(grouped_mid.e, prep1b(cap, d.y, d.xb, d.z, d.X, d.b).e);
    // p and q run on across the groups while s restarts in each, which checks the order of the
    // slots as well as their values.
    int p = 0, q = 0;
    for (int first = 0; first < d.n; first += group_size) {
      const int last = std::min(d.n, first + group_size);
      const Built one = prep(cap, rows(d.X, first, last, 2), rows(d.y, first, last, 1), d.b);
      const Built mid = prep1b(cap, rows(d.y, first, last, 1), rows(d.xb, first, last, 1),
                               rows(d.z, first, last, 1), rows(d.X, first, last, 2), d.b);
      for (int s = 0; s < one.slots(); ++s, ++p) {
        ASSERT_EQ(grouped.t[p], one.t[s]);
        ASSERT_EQ(grouped.d[p], one.d[s]);
        for (int c = 0; c < 2; ++c) ASSERT_EQ(dx(grouped, cap, c, p), dx(one, cap, c, s));
      }
      for (int s = 0; s < mid.slots(); ++s, ++q) {
        ASSERT_EQ(grouped_mid.t[q], 0.5);
        ASSERT_EQ(grouped_mid.d[q], mid.d[s]);
        for (int c = 0; c < 2; ++c) ASSERT_EQ(dx(grouped_mid, cap, c, q), dx(mid, cap, c, s));
      }
    }
    // The loops compare only slots that the single-group runs produced; equal totals also rule out
    // extra slots from pairs that cross groups.
    EXPECT_EQ(grouped.slots(), p) << "group size " << group_size;
    EXPECT_EQ(grouped_mid.slots(), q) << "group size " << group_size;
    if (group_size == 1) {
      EXPECT_EQ(p + q, 0) << "distinct codes write no slot";
    }
  }
  // Equal codes need not be adjacent: codes (7, 8, 7) pair observations 1 and 3 only.
  const Built o = prep2(3, {1, 2, 4}, {1, 2, 3}, {7, 8, 7}, {0.0});
  EXPECT_EQ(o.slots(), 1);
  EXPECT_EQ(o.d[0], 1.0 - 3.0);
}

// The count of tavprep1a is the number of slots tavprep1b fills; a smaller capacity writes
// exactly that many slots, the first ones, and leaves everything after them.
TEST(MiddlePairProblem, CountMatchesTheSlotsAndCapacityTruncates) {
  std::mt19937_64 rng(5);
  for (int rep = 0; rep < 20; ++rep) {
    const Data d = random_data(rng, 3 + rep * 3, 3, 1);
    const int all = d.n * (d.n - 1) / 2;
    const Built full = prep1b(all, d.y, d.xb, d.z, d.X, d.b);
    const int qualifying = count(d.y, d.xb);
    EXPECT_EQ(full.slots(), qualifying);
    EXPECT_EQ(full.t[qualifying], kUnwritten);
    for (int cap : {0, qualifying / 2, qualifying - 1}) {
      // With no qualifying pair the last capacity is -1, which the slot count could never equal.
      if (cap < 0) continue;
      const Built part = prep1b(cap, d.y, d.xb, d.z, d.X, d.b);
      EXPECT_EQ(part.slots(), cap);
      for (int p = 0; p < cap; ++p) {
        EXPECT_EQ(part.d[p], full.d[p]);
        // The two results have different strides, so each lookup passes its own capacity.
        for (int c = 0; c < 3; ++c) EXPECT_EQ(dx(part, cap, c, p), dx(full, all, c, p));
      }
      for (int c = 0; c < 3; ++c) EXPECT_EQ(dx(part, cap, c, cap), kUnwritten);
      EXPECT_EQ(part.e, full.e);
    }
    // prep passes this capacity as 2.9. The check needs at least two qualifying pairs in each
    // sample, even in the first one with n = 3.
    const Built censored = prep(2, d.X, d.y, d.b);
    EXPECT_EQ(censored.slots(), 2);
    EXPECT_EQ(censored.t[2], kUnwritten);
  }
}

struct Builder {
  const char* name;
  Built (*build)(int cap, const Data& d);
};

// Every builder fills the first slots of a smaller capacity exactly as it fills them with room
// for all pairs, and writes nothing after them.
TEST(PairProblems, CapacityKeepsTheFirstSlots) {
  const Builder builders[] = {
      {"tavprep", [](int cap, const Data& d) { return prep(cap, d.X, d.y, d.b); }},
      {"tavprep2", [](int cap, const Data& d) { return prep2(cap, d.X, d.y, d.group, d.b); }},
      {"tavprep1b", [](int cap, const Data& d) { return prep1b(cap, d.y, d.xb, d.z, d.X, d.b); }},
      {"tavprep2a",
       [](int cap, const Data& d) { return prep2a(cap, d.y, d.xb, d.group, d.z, d.X, d.b); }},
  };
  std::mt19937_64 rng(13);
  const Data d = random_data(rng, 24, 2, 6);
  const int all = d.n * (d.n - 1) / 2;
  for (const auto& b : builders) {
    const Built full = b.build(all, d);
    const int slots = full.slots();
    // More than two slots ensure that 1, slots / 2 and slots - 1 are all real truncations; with
    // fewer, the loop below would prove little.
    ASSERT_GT(slots, 2) << b.name;
    for (int cap : {-1, 0, 1, slots / 2, slots - 1, slots, slots + 2}) {
      const Built part = b.build(cap, d);
      // Negative capacities write nothing, and a capacity of slots + 2 still yields only slots.
      const int written = std::max(0, std::min(cap, slots));
      EXPECT_EQ(part.slots(), written) << b.name << " capacity " << cap;
      EXPECT_EQ(part.e, full.e) << b.name;
      for (int p = 0; p < written; ++p) {
        EXPECT_EQ(part.t[p], full.t[p]) << b.name;
        EXPECT_EQ(part.d[p], full.d[p]) << b.name;
        for (int c = 0; c < d.k; ++c) EXPECT_EQ(dx(part, cap, c, p), dx(full, all, c, p)) << b.name;
      }
      // For a capacity of -1 the d buffer is empty, so d[cap] must not be read.
      if (cap >= 0) {
        EXPECT_EQ(part.d[cap], kUnwritten) << b.name;
        for (int c = 0; c < d.k; ++c) EXPECT_EQ(dx(part, cap, c, written), kUnwritten) << b.name;
      }
    }
  }
}

struct RegionCase {
  std::vector<double> y, xb;
  int count;
};

// Pair (1, 2) is in the middle region when -y_1 < xb_2 - xb_1 < y_2, both bounds strict.
TEST(MiddlePairProblem, RegionBoundsAreStrict) {
  // In the last case only pair (1, 2) counts, as -1 < 1 < 2. Pair (1, 3) has 5 against a bound of
  // 3, and pair (2, 3) has 4 against 3.
  const RegionCase cases[] = {
      {{1, 1}, {0, 0.5}, 1},     {{1, 1}, {0, 1}, 0},   {{1, 1}, {1, 0}, 0},
      {{1, 1}, {0.9, 0}, 1},     {{0, 0}, {0, 0}, 0},   {{0, 2}, {1.5, 1}, 0},
      {{2, 0}, {1, 1.5}, 0},     {{3, 1}, {0.5, 0}, 1}, {{1, 2, 3}, {0, 0, 0}, 3},
      {{1, 2, 3}, {0, 1, 5}, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(count(c.y, c.xb), c.count)
        << ::testing::PrintToString(c.y) << " " << ::testing::PrintToString(c.xb);
    const int n = static_cast<int>(c.y.size());
    EXPECT_EQ(prep1b(3, c.y, c.xb, std::vector<double>(n, 1.0), std::vector<double>(n, 1.0), {0.0})
                  .slots(),
              c.count);
  }
  // A single observation forms no pair, and the count must be stored as 0 rather than left unset.
  EXPECT_EQ(count({5}, {1}), 0);
}

// Without regressors e is z itself and only d and t are written.
TEST(MiddlePairProblem, NoRegressors) {
  // The 99s in X and b would shift e if they were read. The pair qualifies because -2 < 0.5 < 2,
  // giving d = 3 - (-1) = 4.
  std::vector<double> y{2, 2}, xb{0, 0.5}, z{3, -1}, X{99, 99}, b{99}, DX(4, kUnwritten),
      d(1, kUnwritten), t(1, kUnwritten), e(2, kUnwritten);
  double np = 1, n = 2, k = 0, stride = 1, ignored = 0;
  tavprep1b(&np, y.data(), xb.data(), z.data(), X.data(), &n, b.data(), &k, DX.data(), d.data(),
            t.data(), &stride, &ignored, e.data());
  EXPECT_EQ(e, z);
  EXPECT_EQ(d[0], 4.0);
  EXPECT_EQ(t[0], 0.5);
  EXPECT_EQ(DX, std::vector<double>(4, kUnwritten));
}

}  // namespace
