// Outer products of within-group pairwise scores (tavcalv, tavcalv1, tavvvvv) and the
// kernel-weighted pairwise gradient (tavdtobi), through the exports.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iomanip>
#include <limits>
#include <random>
#include <vector>

#include "kernels/kernel_weights.h"
#include "kernels/pair_kernels.h"
#include "tavkit1.h"

namespace kern = tavkit::kernels;

namespace {

using Vec = std::vector<double>;
using ScoreExport = int (*)(double*, double*, double*, double*, double*, double*, double*, double*,
                            double*, double*, double*);

constexpr double kUnset = 1234.5;  // fill of work arrays, to see whether they were written

// Equal as doubles, NaN equal to NaN, and +0 distinct from -0 (bit for bit).
bool same_bits(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0 || (a != a && b != b);
}

bool same_bits(const Vec& a, const Vec& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!same_bits(a[i], b[i])) return false;
  return true;
}

struct Panel {
  Vec y, xb, x, groups;  // groups: (first, last) rows, 1-based
  int n, k;
  int ngroups() const { return static_cast<int>(groups.size() / 2); }
};

// y = max(0, x b + e) with about a third of the outcomes zero, in consecutive groups of
// 1 to max_size observations.
Panel random_panel(int n, int k, int max_size, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> normal;
  std::uniform_int_distribution<int> size(1, max_size);
  Panel p{{}, {}, {}, {}, n, k};
  for (int i = 0; i < n; ++i) {
    double xb = 0;
    for (int c = 0; c < k; ++c) {
      const double v = normal(rng);
      p.x.push_back(v);
      xb += v / (c + 1);
    }
    p.xb.push_back(xb);
    p.y.push_back(std::fmax(0.0, xb - 0.43 + normal(rng)));
  }
  for (int first = 1; first <= n;) {
    const int last = std::min(n, first + size(rng) - 1);
    p.groups.push_back(first);
    p.groups.push_back(last);
    first = last + 1;
  }
  return p;
}

struct Scores {
  Vec outer, group_score;  // group_score: one k-vector, or ngroups-by-k for tavvvvv
};

// Calls one of the three score exports; group_score starts filled with kUnset.
Scores call_scores(ScoreExport fn, Panel p, double loss, double h = 0.5, int score_rows = 1) {
  double n = p.n, ng = p.ngroups(), k = p.k;
  Scores s{Vec(static_cast<size_t>(p.k) * p.k, kUnset),
           Vec(static_cast<size_t>(score_rows) * p.k, kUnset)};
  EXPECT_EQ(fn(p.y.data(), p.xb.data(), p.x.data(), &n, &ng, p.groups.data(), s.group_score.data(),
               &k, &loss, &h, s.outer.data()),
            0);
  return s;
}

Scores calv(const Panel& p, double loss, double h = 0.5) {
  return call_scores(tavcalv, p, loss, h);
}
Scores calv1(const Panel& p, double loss, double h = 0.5) {
  return call_scores(tavcalv1, p, loss, h);
}
Scores vvvvv(const Panel& p, double h = 0.5, double loss = 1) {
  return call_scores(tavvvvv, p, loss, h, std::max(1, p.ngroups()));
}

Vec dtobi(Panel p, Vec z, double loss, double h = 0.5) {
  double n = p.n, k = p.k;
  Vec grad(p.k, kUnset);
  EXPECT_EQ(tavdtobi(p.y.data(), p.xb.data(), p.x.data(), &n, z.data(), grad.data(), &k, &loss, &h),
            0);
  return grad;
}

Vec dcen(Panel p, double loss) {
  double n = p.n, k = p.k;
  Vec grad(p.k, kUnset);
  EXPECT_EQ(tavdcen(p.y.data(), p.xb.data(), p.x.data(), &n, grad.data(), &k, &loss), 0);
  return grad;
}

// The pair derivative of each loss, taken from the kernels.
double pair_derivative(int loss, double yi, double yj, double d, double h) {
  if (loss == 1) return kern::trimmed_pair_sq_score(yi, yj, d);
  if (loss == 2) return kern::trimmed_pair_sign(yi, yj, d);
  return kern::trimmed_pair_smooth_score(yi, yj, d, h);
}

// Score of one group (observations s..e), summed over its pairs in a plain double loop.
Vec direct_group_score(const Panel& p, int s, int e, int loss, double h) {
  Vec gs(p.k, 0.0);
  for (int i = s; i < e; ++i)
    for (int j = i + 1; j <= e; ++j) {
      const double phi =
          pair_derivative(loss, p.y[i - 1], p.y[j - 1], p.xb[i - 1] - p.xb[j - 1], h);
      for (int c = 0; c < p.k; ++c)
        gs[c] += phi * (p.x[(i - 1) * p.k + c] - p.x[(j - 1) * p.k + c]);
    }
  return gs;
}

// Sum over the group rows of the full outer products of the directly computed scores,
// each divided by the group size when per_size.
Vec direct_outer(const Panel& p, int loss, double h, bool per_size) {
  Vec v(static_cast<size_t>(p.k) * p.k, 0.0);
  for (int g = 0; g < p.ngroups(); ++g) {
    const int s = static_cast<int>(p.groups[2 * g]), e = static_cast<int>(p.groups[2 * g + 1]);
    const Vec gs = direct_group_score(p, s, e, loss, h);
    const double m = e - s + 1;
    for (int a = 0; a < p.k; ++a)
      for (int b = 0; b < p.k; ++b)
        v[a * p.k + b] += per_size ? (gs[a] / m) * (gs[b] / m) : gs[a] * gs[b];
  }
  return v;
}

// The one-pair data of the worked examples: y = (3, 1), x = (1, 0), d = xb_1.
Panel one_pair(double d) { return {{3, 1}, {d, 0}, {1, 0}, {1, 2}, 2, 1}; }

struct OnePairCase {
  double d, loss, h;
  double group_score, calv, calv1;
};

TEST(GroupScoreOuter, WorkedValues) {
  const OnePairCase cases[] = {
      {1, 1, 0.5, -2, 4, 1},    {1, 1.9, 0.5, -2, 4, 1},  // loss 1.9 acts as 1
      {1, 2, 0.5, -1, 1, 0.25}, {1, 3, 0.5, -6.34375, 40.2431640625, 10.060791015625},
      {5, 1, 0.5, 2, 4, 1},     // above the region: psi = 0 - 1
      {-2, 1, 0.5, -6, 36, 9},  // below the region: psi = 3 - 0
      {3, 2, 0.5, 1, 1, 0.25},  // d = y_i: middle region, residual -1 gives +1
  };
  for (const auto& c : cases) {
    const Panel p = one_pair(c.d);
    const Scores a = calv(p, c.loss, c.h), b = calv1(p, c.loss, c.h);
    SCOPED_TRACE(testing::Message() << std::setprecision(17) << "d " << c.d << " loss " << c.loss);
    EXPECT_EQ(a.group_score[0], c.group_score);
    EXPECT_EQ(a.outer[0], c.calv);
    EXPECT_EQ(b.group_score[0], c.group_score) << "the stored score is unscaled";
    EXPECT_EQ(b.outer[0], c.calv1);
    if (static_cast<int>(c.loss) == 1) {
      const Scores v = vvvvv(p);
      EXPECT_EQ(v.group_score[0], c.group_score);
      EXPECT_EQ(v.outer[0], c.calv);
    }
  }
}

// y = (3, 1, 3, 1, 2, 0.5), x = (1, 0, 0, 1, 2, -1), xb = (1, 0, 1, 0, 0.5, 0): groups (1, 2)
// and (3, 4) both have the pair d = 1 in the middle region with psi = 1, so their scores are
// -2 and +2; group (5, 6) has d = 0.5, psi = 1, score -2 * 3 = -6.
Panel six_observations(Vec groups) {
  return {{3, 1, 3, 1, 2, 0.5}, {1, 0, 1, 0, 0.5, 0}, {1, 0, 0, 1, 2, -1}, groups, 6, 1};
}

struct GroupListCase {
  const char* what;
  Vec groups;
  double calv, calv1, last_score;
};

TEST(GroupScoreOuter, EveryGroupRowIsVisited) {
  const GroupListCase cases[] = {
      {"scores of opposite sign add alike", {1, 2, 3, 4}, 8, 2, 2},
      {"a one-observation row does not end the scan", {1, 2, 3, 3, 3, 4}, 8, 2, 2},
      {"a last one-observation row leaves a zero score", {1, 2, 4, 4}, 4, 1, 0},
      {"a row with last < first adds nothing", {1, 2, 4, 2, 5, 6}, 4 + 36, 1 + 9, -6},
      {"rows are truncated: (1.6, 2.3) is (1, 2)", {1.6, 2.3}, 4, 1, -2},
      // Pairs (4,5): d = -0.5, psi = -0.5, x_i - x_j = -1, term -1; (4,6): d = 0, psi = 0.5,
      // difference 2, term -2; (5,6): d = 0.5, psi = 1, difference 3, term -6. Score -9.
      {"a group of three", {4, 6}, 81, 9, -9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Panel p = six_observations(c.groups);
    const Scores a = calv(p, 1), b = calv1(p, 1);
    EXPECT_EQ(a.outer[0], c.calv);
    EXPECT_EQ(b.outer[0], c.calv1);
    EXPECT_EQ(a.group_score[0], c.last_score);
    EXPECT_EQ(b.group_score[0], c.last_score);
    const Scores v = vvvvv(p);
    EXPECT_EQ(v.outer[0], c.calv);
    EXPECT_EQ(v.group_score.back(), c.last_score);
  }
}

TEST(GroupScoreOuter, PerSizeRowWithLastOneBeforeFirstIsNotANumber) {
  // m = 0 and the score is 0: every added term is 0/0.
  Panel p = random_panel(8, 2, 4, 3);
  p.groups = {1, 4, 6, 5, 6, 8};
  const Scores b = calv1(p, 2);
  for (double v : b.outer) EXPECT_TRUE(std::isnan(v));
  // tavcalv adds the zero score's products and stays finite.
  for (double v : calv(p, 2).outer) EXPECT_TRUE(std::isfinite(v));
  // Further back (m < 0) the zero score divided by m adds nothing.
  Panel q = p;
  q.groups = {1, 4, 7, 5, 6, 8};
  Panel r = p;
  r.groups = {1, 4, 6, 8};
  EXPECT_TRUE(same_bits(calv1(q, 2).outer, calv1(r, 2).outer));
}

struct UntouchedCase {
  const char* name;
  ScoreExport fn;
  Vec bad_losses;
};

TEST(GroupScoreOuter, WorkArraysUntouchedWithoutAResult) {
  const UntouchedCase cases[] = {{"tavcalv", tavcalv, {0, 4, -1, 0.5}},
                                 {"tavcalv1", tavcalv1, {0, 4, -1, 0.5}},
                                 {"tavvvvv", tavvvvv, {0, 2, 3, 4}}};
  const Panel p = random_panel(12, 3, 4, 5);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int rows = c.fn == tavvvvv ? p.ngroups() : 1;
    for (double loss : c.bad_losses) {
      const Scores s = call_scores(c.fn, p, loss, 0.5, rows);
      for (double v : s.outer) EXPECT_TRUE(same_bits(v, 0.0)) << "loss " << loss;
      for (double v : s.group_score) EXPECT_EQ(v, kUnset) << "loss " << loss;
    }
    for (int ng : {0, -3}) {
      Panel q = p;
      double n = q.n, ngd = ng + 0.7, k = q.k, loss = 1, h = 0.5;
      Vec outer(9, kUnset), gs(static_cast<size_t>(rows) * 3, kUnset);
      c.fn(q.y.data(), q.xb.data(), q.x.data(), &n, &ngd, q.groups.data(), gs.data(), &k, &loss, &h,
           outer.data());
      for (double v : outer) EXPECT_TRUE(same_bits(v, 0.0)) << "ngroups " << ng;
      for (double v : gs) EXPECT_EQ(v, kUnset) << "ngroups " << ng;
    }
    for (double kd : {0.0, -2.0, 0.9}) {
      Panel q = p;
      double n = q.n, ng = q.ngroups(), loss = 1, h = 0.5;
      Vec outer(9, kUnset), gs(static_cast<size_t>(rows) * 3, kUnset);
      c.fn(q.y.data(), q.xb.data(), q.x.data(), &n, &ng, q.groups.data(), gs.data(), &kd, &loss, &h,
           outer.data());
      for (double v : outer) EXPECT_EQ(v, kUnset) << "k " << kd;
      for (double v : gs) EXPECT_EQ(v, kUnset) << "k " << kd;
    }
  }
}

// The three exports against sums of outer products of scores computed group by group in
// the test, on random panels with groups of 1 to 6 observations.
TEST(GroupScoreOuter, EqualsTheSumOfOuterProductsOfDirectGroupScores) {
  for (unsigned seed = 1; seed <= 6; ++seed) {
    // Column counts on both sides of the few-column loops.
    const int k = seed == 1 ? 1 : (seed == 2 ? 8 : (seed == 3 ? 9 : 3));
    const Panel p = random_panel(60, k, 6, seed);
    for (int loss : {1, 2, 3}) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << " k " << k << " loss " << loss);
      const double h = 0.7;
      const Scores a = calv(p, loss, h), b = calv1(p, loss, h);
      // The sums run over the same pairs and groups in the same order: equal bits.
      EXPECT_TRUE(same_bits(a.outer, direct_outer(p, loss, h, false)));
      EXPECT_TRUE(same_bits(b.outer, direct_outer(p, loss, h, true)));
      const int last = p.ngroups() - 1;
      const Vec last_gs = direct_group_score(p, static_cast<int>(p.groups[2 * last]),
                                             static_cast<int>(p.groups[2 * last + 1]), loss, h);
      EXPECT_TRUE(same_bits(a.group_score, last_gs));
      EXPECT_TRUE(same_bits(b.group_score, last_gs));
    }
  }
}

TEST(GroupScoreOuter, IsSymmetricPositiveSemidefinite) {
  std::mt19937_64 rng(17);
  std::normal_distribution<double> normal;
  for (unsigned seed = 1; seed <= 5; ++seed) {
    const Panel p = random_panel(80, 4, 6, seed);
    for (int loss : {1, 2, 3}) {
      for (const Scores& s : {calv(p, loss, 1.3), calv1(p, loss, 1.3)}) {
        const Vec& v = s.outer;
        double trace = 0;
        for (int a = 0; a < p.k; ++a) {
          trace += v[a * p.k + a];
          for (int b = 0; b < a; ++b) EXPECT_EQ(v[a * p.k + b], v[b * p.k + a]);
        }
        // u'Vu is a sum of squares (u . gs_g)^2, non-negative up to rounding.
        for (int trial = 0; trial < 50; ++trial) {
          Vec u(p.k);
          double uu = 0, q = 0;
          for (double& c : u) {
            c = normal(rng);
            uu += c * c;
          }
          for (int a = 0; a < p.k; ++a)
            for (int b = 0; b < p.k; ++b) q += u[a] * v[a * p.k + b] * u[b];
          EXPECT_GE(q, -1e-12 * trace * uu) << "seed " << seed << " loss " << loss;
        }
      }
    }
  }
}

TEST(GroupScoreOuter, PerSizeOnOneGroupIsTheUnscaledDividedBySizeSquared) {
  for (int m : {2, 4, 5, 7, 16}) {
    Panel p = random_panel(m, 3, 1, 40 + m);
    p.groups = {1, static_cast<double>(m)};
    for (int loss : {1, 2, 3}) {
      const Vec a = calv(p, loss, 0.8).outer, b = calv1(p, loss, 0.8).outer;
      const double m2 = static_cast<double>(m) * m;
      for (size_t c = 0; c < a.size(); ++c) {
        // Dividing by a power of two is exact; otherwise (gs/m)(gs/m) and gs gs/m^2 differ
        // by a few roundings.
        if ((m & (m - 1)) == 0)
          EXPECT_EQ(b[c], a[c] / m2) << "m " << m << " loss " << loss;
        else
          EXPECT_NEAR(b[c], a[c] / m2, 4e-16 * std::fabs(a[c] / m2))
              << "m " << m << " loss " << loss;
      }
    }
  }
}

// One group of all n observations: the group score scaled by 2/(n(n-1)) is the all-pairs
// gradient. tavdcen sums psi (x_i - x_j) and scales by 4, the group score sums 2 psi and the
// scaling here is by 2: powers of two, so the results agree bit for bit.
TEST(GroupScoreOuter, ScoreOfOneGroupOfAllObservationsIsTheAllPairsGradient) {
  for (unsigned seed = 1; seed <= 4; ++seed) {
    Panel p = random_panel(40, 3, 1, seed);
    p.groups = {1, 40};
    const double pairs2 = 40.0 * 39.0;
    for (int loss : {1, 2}) {
      Vec gs = calv(p, loss).group_score;
      for (double& v : gs) v = v * 2.0 / pairs2;
      EXPECT_TRUE(same_bits(gs, dcen(p, loss))) << "seed " << seed << " loss " << loss;
    }
  }
}

TEST(StoredSquaredGroupScores, AgreeWithTheOuterProductOfLossOne) {
  for (unsigned seed = 1; seed <= 6; ++seed) {
    Panel p = random_panel(50, 3, 6, seed);
    // A one-observation row and a row with last < first in the middle of the list.
    p.groups.insert(p.groups.begin() + 4, {7, 7, 9, 8});
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    const Scores v = vvvvv(p), a = calv(p, 1);
    EXPECT_TRUE(same_bits(v.outer, a.outer));
    const int ng = p.ngroups(), k = p.k;
    const Vec last(v.group_score.end() - k, v.group_score.end());
    EXPECT_TRUE(same_bits(last, a.group_score));
    // Row g is the score tavcalv leaves for group row g alone.
    for (int g = 0; g < ng; ++g) {
      Panel one = p;
      one.groups = {p.groups[2 * g], p.groups[2 * g + 1]};
      const Vec row(v.group_score.begin() + g * k, v.group_score.begin() + (g + 1) * k);
      EXPECT_TRUE(same_bits(row, calv(one, 1).group_score)) << "row " << g;
    }
    EXPECT_TRUE(same_bits(Vec(v.group_score.begin() + 2 * k, v.group_score.begin() + 4 * k),
                          Vec(2 * k, 0.0)))
        << "rows with first >= last hold zeros";
    // n and h are not read.
    Panel q = p;
    q.n = 3;
    const Scores w = vvvvv(q, -7.25);
    EXPECT_TRUE(same_bits(w.outer, v.outer));
    EXPECT_TRUE(same_bits(w.group_score, v.group_score));
  }
}

// Wide scores (more regressors than fit a stack buffer) take the same sums.
TEST(GroupScoreOuter, WideRegressorsMatchTheDirectSums) {
  const Panel p = random_panel(30, 20, 5, 9);
  for (int loss : {1, 3}) {
    EXPECT_TRUE(same_bits(calv(p, loss, 0.9).outer, direct_outer(p, loss, 0.9, false)));
    EXPECT_TRUE(same_bits(calv1(p, loss, 0.9).outer, direct_outer(p, loss, 0.9, true)));
  }
  EXPECT_TRUE(same_bits(vvvvv(p).outer, calv(p, 1).outer));
}

// ---- Kernel-weighted gradient ----

struct WeightedCase {
  double loss, gap, expected;  // z = (0, gap) for the worked one-pair data with d = 1
};

TEST(KernelWeightedGradient, WorkedValues) {
  const WeightedCase cases[] = {
      {1, 1, -1.6}, {2, 1, -0.8}, {3, 1, -5.075}, {1.9, 1, -1.6}, {2, -1, -0.8}, {2, 0, -1},
      {1, 2.3, 0},  {2, -2.3, 0}, {0, 1, 0},      {4, 1, 0},      {-1, 0, 0},
  };
  for (const auto& c : cases) {
    const Vec g = dtobi(one_pair(1), {0, c.gap}, c.loss);
    EXPECT_EQ(g[0], c.expected) << std::setprecision(17) << "loss " << c.loss << " gap " << c.gap;
  }
  // With the trimmed absolute loss the pair term is -1 * 1, so the result is minus the weight.
  for (double gap : {0.5, 2.0, 2.2, kern::kSqrt5, -kern::kSqrt5}) {
    EXPECT_EQ(dtobi(one_pair(1), {0, gap}, 2)[0], -kern::epanechnikov_sqrt5(gap)) << gap;
  }
  // On the stored sqrt(5) the weight is a tiny negative number, and the pair is still formed.
  const double at_bound = dtobi(one_pair(1), {0, kern::kSqrt5}, 2)[0];
  EXPECT_GT(at_bound, 0.0);
  EXPECT_LT(at_bound, 1e-15);
}

TEST(KernelWeightedGradient, EdgeCases) {
  // Fewer than two observations: 0/0 in every element.
  for (int n : {0, 1}) {
    Panel p{{2, 1}, {0.5, 0}, {1, 2, 3, 4}, {}, n, 2};
    for (int loss : {1, 2, 3})
      for (double v : dtobi(p, {0, 0}, loss)) EXPECT_TRUE(std::isnan(v)) << "n " << n;
  }
  // k = 0 writes nothing.
  Vec y = {3, 1}, xb = {1, 0}, x = {1, 0}, z = {0, 0};
  double n = 2, k = 0, loss = 1, h = 0.5, grad = kUnset;
  tavdtobi(y.data(), xb.data(), x.data(), &n, z.data(), &grad, &k, &loss, &h);
  EXPECT_EQ(grad, kUnset);
  // A pair of zero weight is never formed: non-finite data in it change nothing.
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = INFINITY;
  const Panel finite{{3, 1, 2}, {1, 0, 0.5}, {1, 2, 0, 1, 5, 6}, {}, 3, 2};
  const Panel poisoned{{3, 1, nan}, {1, 0, inf}, {1, 2, 0, 1, nan, -inf}, {}, 3, 2};
  for (int l : {1, 2, 3}) {
    const Vec a = dtobi(finite, {0, 0.5, 10}, l), b = dtobi(poisoned, {0, 0.5, 10}, l);
    EXPECT_TRUE(same_bits(a, b)) << "loss " << l;
    EXPECT_TRUE(std::isfinite(b[0]) && std::isfinite(b[1]));
    // A z that is not a number gives weight 0 too.
    EXPECT_TRUE(same_bits(a, dtobi(poisoned, {0, 0.5, nan}, l))) << "loss " << l;
  }
}

// With every z equal all weights are 1: the unweighted gradient over all pairs. Against
// tavdcen (losses 1 and 2) the scalings differ by powers of two only, so the bits agree;
// against the score of one group of all observations (all three losses) likewise.
TEST(KernelWeightedGradient, AllZEqualIsTheUnweightedAllPairsGradient) {
  for (unsigned seed = 1; seed <= 5; ++seed) {
    Panel p = random_panel(45, 3, 1, seed);
    p.groups = {1, 45};
    const Vec z(45, 0.3 * seed);
    const double pairs2 = 45.0 * 44.0;
    for (int loss : {1, 2, 3}) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << " loss " << loss);
      const Vec g = dtobi(p, z, loss, 1.1);
      if (loss != 3) {
        EXPECT_TRUE(same_bits(g, dcen(p, loss)));
      }
      Vec gs = calv(p, loss, 1.1).group_score;
      for (double& v : gs) v = v * 2.0 / pairs2;
      EXPECT_TRUE(same_bits(g, gs));
    }
  }
}

// The gradient is the derivative of the kernel-weighted objective
// 2/(n(n-1)) sum K(z_i - z_j) loss(y_i, y_j, xb_i - xb_j) for the smooth losses 1 and 3.
double weighted_objective(const Panel& p, const Vec& b, const Vec& z, int loss, double h) {
  Vec xb(p.n, 0.0);
  for (int i = 0; i < p.n; ++i)
    for (int c = 0; c < p.k; ++c) xb[i] += p.x[i * p.k + c] * b[c];
  double sum = 0;
  for (int i = 0; i < p.n; ++i)
    for (int j = i + 1; j < p.n; ++j) {
      const double d = xb[i] - xb[j];
      const double l = loss == 1 ? kern::trimmed_pair_sq_loss(p.y[i], p.y[j], d)
                                 : kern::trimmed_pair_smooth_loss(p.y[i], p.y[j], d, h);
      sum += kern::epanechnikov_sqrt5(z[i] - z[j]) * l;
    }
  return 2.0 * sum / (p.n * (p.n - 1.0));
}

TEST(KernelWeightedGradient, IsTheDerivativeOfTheWeightedObjective) {
  std::mt19937_64 rng(23);
  std::normal_distribution<double> normal;
  for (unsigned seed = 1; seed <= 6; ++seed) {
    Panel p = random_panel(35, 3, 1, seed);
    const Vec b = {1.0 + 0.1 * seed, 0.5, 1.0 / 3};
    for (int i = 0; i < p.n; ++i) {
      double v = 0;
      for (int c = 0; c < p.k; ++c) v += p.x[i * p.k + c] * b[c];
      p.xb[i] = v;
    }
    Vec z(p.n);
    for (double& v : z) v = 1.5 * normal(rng);  // a good share of pairs beyond sqrt(5)
    for (int loss : {1, 3}) {
      const double h = 0.6;
      const Vec g = dtobi(p, z, loss, h);
      for (int c = 0; c < p.k; ++c) {
        const double step = 1e-6;
        Vec bp = b, bm = b;
        bp[c] += step;
        bm[c] -= step;
        const double numeric =
            (weighted_objective(p, bp, z, loss, h) - weighted_objective(p, bm, z, loss, h)) /
            (2 * step);
        EXPECT_NEAR(g[c], numeric, 1e-6 * (1 + std::fabs(numeric)))
            << "seed " << seed << " loss " << loss << " column " << c;
      }
    }
  }
}

TEST(KernelWeightedGradient, WideRegressorsMatchTheNarrowColumns) {
  // Each column's sum is independent of the others: a 20-column call agrees with 20
  // one-column calls.
  const Panel p = random_panel(40, 20, 1, 4);
  Vec z(40);
  for (int i = 0; i < 40; ++i) z[i] = 0.1 * i;
  for (int loss : {1, 2, 3}) {
    const Vec wide = dtobi(p, z, loss, 0.9);
    for (int c = 0; c < 20; ++c) {
      Panel one{p.y, p.xb, {}, {}, 40, 1};
      for (int i = 0; i < 40; ++i) one.x.push_back(p.x[i * 20 + c]);
      EXPECT_TRUE(same_bits(wide[c], dtobi(one, z, loss, 0.9)[0]))
          << "loss " << loss << " column " << c;
    }
  }
}

}  // namespace
