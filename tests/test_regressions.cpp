// Inputs the fuzz targets found that broke a contract, each reduced to a small case.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "lad/lad.h"
#include "tavkit1.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kMarker = -31415.0;  // fills the cells just past every array

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::memcmp(&a[i], &b[i], sizeof(double)) != 0 && !(std::isnan(a[i]) && std::isnan(b[i])))
      return false;
  return true;
}

// ---- Weighted LAD simplex on non-finite data ------------------------------------------

struct LadCase {
  std::string name;
  int m, n;
  std::vector<double> y, regs, t;  // regs: regressor j of observation i at j*m + i
};

void PrintTo(const LadCase& c, std::ostream* os) { *os << c.name; }

struct LadRun {
  std::vector<double> tableau, x, e;  // x and e with kGuard marker cells after them
  int ret = -1;
  double code = -1;
};

constexpr int kGuard = 8;

template <class Solve>
LadRun run_lad(const LadCase& c, Solve solve) {
  LadRun r;
  r.tableau.assign(static_cast<size_t>(c.m + 2) * (c.n + 2), 0.0);
  for (int j = 0; j < c.n; ++j)
    for (int i = 0; i < c.m; ++i) r.tableau[j * (c.m + 2) + i] = c.regs[j * c.m + i];
  r.x.assign(c.n + kGuard, kMarker);
  r.e.assign(c.m + kGuard, kMarker);
  std::vector<double> b = c.y, work((c.m + 1) / 2 + kGuard, 0.0), t = c.t;
  solve(b, r, work, t);
  return r;
}

// The code, final tableau, coefficients and residuals of two fits, to the bit.
void expect_same_fit(const LadRun& a, const LadRun& b) {
  EXPECT_EQ(a.code, b.code);
  EXPECT_TRUE(same_bits(a.tableau, b.tableau));
  EXPECT_TRUE(same_bits(a.x, b.x));
  EXPECT_TRUE(same_bits(a.e, b.e));
}

class LadNonFinite : public ::testing::TestWithParam<LadCase> {};

// Each fit ends, writes only inside x and e, reports a code of 1 to 4, and the tree search
// of long ratio lists makes the same choices as the plain scan, to the bit.
TEST_P(LadNonFinite, EndsInsideItsArraysAndTheTreeMatchesTheScan) {
  const LadCase& c = GetParam();
  const LadRun fast = run_lad(
      c, [&](std::vector<double>& b, LadRun& r, std::vector<double>& w, std::vector<double>& t) {
        double m = c.m + 0.5, n = c.n + 0.5;
        r.ret = tavladth(b.data(), r.tableau.data(), &m, &n, r.x.data(), r.e.data(), w.data(),
                         &r.code, t.data());
      });
  const LadRun scan = run_lad(
      c, [&](std::vector<double>& b, LadRun& r, std::vector<double>& w, std::vector<double>& t) {
        r.code = tavkit::lad::weighted_lad_simplex_scan(b.data(), r.tableau.data(), c.m, c.n,
                                                        r.x.data(), r.e.data(), w.data(), t.data());
        r.ret = 0;
      });
  EXPECT_EQ(fast.ret, 0);
  EXPECT_TRUE(fast.code >= 1 && fast.code <= 4) << fast.code;
  for (int g = 0; g < kGuard; ++g) {
    EXPECT_EQ(fast.x[c.n + g], kMarker) << "written past x";
    EXPECT_EQ(fast.e[c.m + g], kMarker) << "written past e";
  }
  expect_same_fit(fast, scan);
}

INSTANTIATE_TEST_SUITE_P(
    Fuzzed, LadNonFinite,
    ::testing::Values(
        // Every cost left in stage 1 is NaN, so no |cost| beats the starting -1: the entering
        // column used to stay at KR, a column already in the basis, and a row label of an
        // observation then indexed x past its end.
        LadCase{"nan_costs_in_stage_one", 3, 2, {3, 2, 0}, {6.0625, 2, -1, kNaN, 0, 0}, {0, 0, 0}},
        // inf/inf ratios are NaN: the heap search of long lists used to order them among the
        // numbers and chose another leaving row than the scan, which never takes a NaN.
        LadCase{"nan_ratios_in_a_long_list",
                19,
                1,
                {kInf, kInf, kInf, kInf, kInf, kInf, kInf, kInf, kInf, kInf, kInf, 0, kInf, kInf,
                 kInf, kInf, kInf, kInf, kInf},
                {kInf, kInf, kInf, kInf, kInf, kInf, kInf, kInf, kInf, kInf, kInf, kInf, kInf, kInf,
                 kInf, kInf, kInf, kInf, -kInf},
                std::vector<double>(19, 0.0)},
        // The same in a list long enough for the tree search.
        LadCase{"nan_ratios_in_a_tree_list",
                150,
                1,
                [] {
                  std::vector<double> y(150, kInf);
                  y[11] = 0;
                  return y;
                }(),
                [] {
                  std::vector<double> x(150, kInf);
                  x[149] = -kInf;
                  return x;
                }(),
                std::vector<double>(150, 0.0)},
        // An infinite response: stage 2 used to pivot for ever.
        LadCase{"infinite_response",
                6,
                2,
                {1, 1, -kInf, 0.5, 2, 1},
                {0, 3, 3, 1, 0.5, -1, -1, 0.5, 0, 3, -1, -1},
                std::vector<double>(6, 0.0)}),
    [](const ::testing::TestParamInfo<LadCase>& info) { return info.param.name; });

TEST(LadNonFinite, AnInfiniteResponseStopsAtThePivotLimitWithCodeFour) {
  const LadCase c{"infinite_response",
                  6,
                  2,
                  {1, 1, -kInf, 0.5, 2, 1},
                  {0, 3, 3, 1, 0.5, -1, -1, 0.5, 0, 3, -1, -1},
                  std::vector<double>(6, 0.0)};
  const LadRun r = run_lad(
      c, [&](std::vector<double>& b, LadRun& run, std::vector<double>& w, std::vector<double>& t) {
        double m = c.m, n = c.n;
        run.ret = tavladth(b.data(), run.tableau.data(), &m, &n, run.x.data(), run.e.data(),
                           w.data(), &run.code, t.data());
      });
  EXPECT_EQ(r.code, 4);
  const int M2 = c.m + 2, N2 = c.n + 2;
  EXPECT_EQ(r.tableau[(N2 - 1) * M2 + (M2 - 1)], 1000.0 * (c.m + c.n + 1)) << "pivot count";
  EXPECT_EQ(r.tableau[(N2 - 2) * M2 + (M2 - 1)], 3.0) << "exit state";
}

// ---- Weighted LAD simplex cycling on degenerate finite data ---------------------------

struct CyclingCase {
  LadCase lad;
  double optimum;  // the least weighted objective, from an independent LP solver
};

void PrintTo(const CyclingCase& c, std::ostream* os) { *os << c.lad.name; }

class LadCycling : public ::testing::TestWithParam<CyclingCase> {};

// Small integer data found by a random search on which the second stage used to cycle
// through the bases of one degenerate vertex until the pivot limit 1000 (M + N + 1), and
// report no leaving row. The fit now leaves the cycle by the smallest-index rule, reaches
// the optimum in a few hundred pivots and says so; the tree search still matches the scan.
TEST_P(LadCycling, LeavesTheCycleAndReachesTheOptimum) {
  const LadCase& c = GetParam().lad;
  const auto fit = [&](bool scan) {
    return run_lad(c, [&](std::vector<double>& b, LadRun& r, std::vector<double>& w,
                          std::vector<double>& t) {
      if (scan) {
        r.code = tavkit::lad::weighted_lad_simplex_scan(b.data(), r.tableau.data(), c.m, c.n,
                                                        r.x.data(), r.e.data(), w.data(),
                                                        t.data());
        r.ret = 0;
        return;
      }
      double m = c.m, n = c.n;
      r.ret = tavladth(b.data(), r.tableau.data(), &m, &n, r.x.data(), r.e.data(), w.data(),
                       &r.code, t.data());
    });
  };
  const LadRun r = fit(false), scan = fit(true);
  EXPECT_TRUE(r.code == 1 || r.code == 2) << r.code;
  const int M2 = c.m + 2, N2 = c.n + 2;
  const double pivots = r.tableau[(N2 - 1) * M2 + (M2 - 1)];
  EXPECT_LT(pivots, 10.0 * (c.m + c.n + 1));
  double objective = 0.0;
  for (int i = 0; i < c.m; ++i) {
    double res = c.y[i];
    for (int j = 0; j < c.n; ++j) res -= c.regs[j * c.m + i] * r.x[j];
    EXPECT_NEAR(r.e[i], res, 1e-9) << "residual " << i;
    objective += res > 0 ? 2 * c.t[i] * res : -2 * (1 - c.t[i]) * res;
  }
  EXPECT_NEAR(objective, GetParam().optimum, 1e-9 * GetParam().optimum);
  expect_same_fit(r, scan);
}

INSTANTIATE_TEST_SUITE_P(
    Found, LadCycling,
    ::testing::Values(
        CyclingCase{{"m23_n5_q025",
                     23,
                     5,
                     {
                         4, 0, 4, 0, 4, 0, 3, 3, 3, 0, 4, 2, 1, 2, 3, 4, 2, 0, 0, 3, 0, 1,
                         0},
                     {
                         1, 3, 1, 0, 1, 1, 2, 0, 0, 2, 3, 1, 1, 1, 2, 1, 2, 3, 1, 0, 2, 2,
                         0, 1, 3, 0, 0, 1, 2, 3, 2, 3, 2, 3, 2, 1, 1, 3, 3, 0, 0, 0, 2, 0,
                         1, 0, 3, 0, 0, 2, 3, 3, 0, 0, 1, 0, 0, 0, 3, 0, 1, 2, 3, 1, 0, 0,
                         0, 1, 3, 0, 3, 3, 3, 0, 0, 0, 1, 2, 2, 2, 3, 3, 3, 1, 2, 3, 0, 2,
                         3, 2, 0, 1, 3, 3, 0, 1, 3, 1, 0, 0, 0, 0, 2, 2, 0, 3, 3, 2, 0, 3,
                         2, 0, 3, 1, 0},
                     std::vector<double>(23, 0.25)},
                    55.0 / 3.0},
        CyclingCase{{"m64_n5_q050",
                     64,
                     5,
                     {
                         1, -2, -1, 0, 0, 0, 1, 0, 0, -1, 0, -1, -1, 0, 1, 1, 1, 1, -1, -2,
                         2, 1, 2, 0, 2, 1, 1, 0, -2, 0, 0, 2, -1, 2, 1, -1, -1, 1, -1, 2,
                         2, -2, 1, 2, -1, -1, 0, 0, -1, -1, 2, -1, -1, 1, -2, 0, 0, -2, -1,
                         1, 1, -1, -1, 0},
                     {
                         -3, 2, -2, 3, -1, 3, 1, 2, 2, 0, 1, -2, -1, -3, 2, -1, 2, 3, 3, 3,
                         2, -3, -3, 3, -1, 2, -3, -1, 1, -2, -1, -2, 1, 2, 3, 3, -2, 1, -1,
                         1, 1, 3, 3, 2, -3, -3, 1, -2, 3, -1, -3, 0, 2, 3, -1, 2, -1, -3,
                         2, -3, 1, -1, 3, 3, -2, -2, 2, 0, -1, 3, 0, -3, 0, 2, 0, -2, 1, 0,
                         3, 3, -3, 1, 2, 1, -3, 0, -2, -1, 2, -1, 3, 2, -2, 3, 3, 2, -1, 3,
                         -1, -1, -1, -2, 3, -3, 0, 0, -1, 0, 1, 3, -3, -1, 0, 2, -1, 1, 3,
                         3, 2, 0, 1, -2, 1, 0, -1, -3, 2, 1, 0, -2, -2, 0, -2, -1, 0, 3, 2,
                         -1, 0, 0, 2, -2, -3, 3, -3, 3, 3, -3, 3, 1, -2, 1, 2, -1, 1, 3, 2,
                         2, 1, 1, -2, 2, -1, 2, 1, 0, -1, -1, -2, 2, 1, 1, 1, -1, 1, 1, 1,
                         -2, 0, -2, 2, 0, 1, 1, 0, 1, 1, 3, -1, 2, -2, -1, -2, 1, 3, 2, -1,
                         -1, -1, 2, 1, -2, -2, 3, 0, 1, -3, 3, -2, 2, -2, 1, -2, -2, -1,
                         -1, 3, -3, -1, -3, 2, 3, -1, -2, 0, -3, -3, 3, 0, 3, -2, 2, -3, 1,
                         -1, 0, 1, -3, 0, 1, -1, -1, -3, -3, -2, -2, -1, -2, -2, 3, -3, 2,
                         2, 1, 2, 3, 0, -1, 3, 1, -3, -2, 1, 0, -3, -2, 3, 3, 1, -3, -2, 2,
                         1, 0, 0, 2, -2, 2, 1, 0, 1, 0, 2, 0, 2, 2, -1, -1, 0, 2, 3, 2, -2,
                         2, 0, 1, 2, -2, 1, -2, 1, 0, 0, 1, 3, 2, -3, 0, -3, 1, -3, 3, -1,
                         3, 1, 3, 1, 3, 3, 3},
                     std::vector<double>(64, 0.5)},
                    7429.0 / 118.0}),
    [](const ::testing::TestParamInfo<CyclingCase>& info) { return info.param.lad.name; });

// ---- Conditional logit with a negative number of regressors ---------------------------

// One group (1, 2) with z = 1, y = (1, 0), xb = (0, 0): the log-likelihood is -ln 2 whatever
// k. A k-by-k matrix of k < 0 has no elements, so hess and wmat must stay as they were
// (k * k is positive for negative k and used to zero that many cells).
TEST(CondlogitNegativeK, MatricesOfNoElementsAreNotWritten) {
  using Export =
      int (*)(double*, double*, double*, double*, double*, double*, double*, double*, double*,
              double*, double*, double*, double*, double*, double*, double*, double*, double*);
  const struct {
    const char* name;
    Export fn;
  } exports[] = {
      {"tavcz1p", tavcz1p}, {"tavcz1pl", tavcz1pl}, {"tavcz4", tavcz4}, {"tavcz5", tavcz5}};
  for (const auto& ex : exports)
    for (double k : {-1.0, -3.0}) {
      SCOPED_TRACE(std::string(ex.name) + " k = " + std::to_string(k));
      std::vector<double> size(2, 0.0), sum(2, 0.0), xsum(2, kMarker), wvec(4, kMarker),
          wmat(16, kMarker), hess(16, kMarker), scores(4, kMarker);
      std::vector<double> x(2, 1.0), xb = {0, 0}, groups = {1, 2, 1}, y = {1, 0};
      std::vector<double> binom = {1, 1, 1, 0, 1, 2};  // (c choose r) at r*3 + c, r <= 1, c <= 2
      double ngroups = 1, kk = k, a12 = 0, a13 = 0, ncol = 3, loglik = 5;
      EXPECT_EQ(ex.fn(size.data(), sum.data(), xsum.data(), wvec.data(), wmat.data(), &ngroups, &kk,
                      x.data(), xb.data(), groups.data(), y.data(), &a12, &a13, binom.data(), &ncol,
                      &loglik, scores.data(), hess.data()),
                0);
      EXPECT_DOUBLE_EQ(loglik, -std::log(2.0));
      EXPECT_EQ(hess, std::vector<double>(16, kMarker));
      EXPECT_EQ(wmat, std::vector<double>(16, kMarker));
      EXPECT_EQ(scores, std::vector<double>(4, kMarker));
    }
}

// ---- Middle-region pair count past 2^31 -------------------------------------------------

// With y = 1 and xb = 0 every pair lies in the middle region (-1 < 0 < 1): the count is
// n(n-1)/2 = 2,449,965,000 at n = 70,000, beyond the range of a 32-bit int (it used to wrap
// to a negative count from n = 65,537).
TEST(MiddlePairCount, CountsBeyondTwoToTheThirtyFirstExactly) {
  const int n = 70000;
  std::vector<double> y(n, 1.0), xb(n, 0.0);
  double dn = n, count = kMarker;
  ASSERT_EQ(tavprep1a(y.data(), xb.data(), &dn, &count), 0);
  EXPECT_EQ(count, 2449965000.0);
}

}  // namespace
