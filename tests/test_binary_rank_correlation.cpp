// Concordance count, smoothed rank correlation and its gradient, through the exports.
#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
#include <random>
#include <vector>

#include "kernels/kernel_weights.h"
#include "tavkit1.h"
#include "test_data.h"

namespace {

using Vec = std::vector<double>;

double concordance(Vec a, Vec b, double n) {
  double value = 12345.0;
  EXPECT_EQ(tav2lad(a.data(), b.data(), &n, &value), 0);
  return value;
}
double concordance(const Vec& a, const Vec& b) {
  return concordance(a, b, static_cast<double>(a.size()));
}

double rank_correlation(Vec y, Vec xb, double n) {
  double value = 12345.0;
  EXPECT_EQ(tavmrc(y.data(), xb.data(), &n, &value), 0);
  return value;
}
double rank_correlation(const Vec& y, const Vec& xb) {
  return rank_correlation(y, xb, static_cast<double>(y.size()));
}

Vec rank_gradient(Vec y, Vec x, Vec xb, int k) {
  double n = static_cast<double>(y.size()), kk = k;
  Vec grad(k, 99.0);
  EXPECT_EQ(tavdmrc(y.data(), x.data(), xb.data(), &n, &kk, grad.data()), 0);
  return grad;
}

struct CountCase {
  Vec a, b;
  double n, expected;
};

TEST(ConcordanceCount, WorkedValues) {
  const CountCase cases[] = {
      // Pairs (2,1) +1, (3,1) +1, (3,2) -1.
      {{1, 2, 3}, {1, 3, 2}, 3, 1},
      {{1, 2, 3}, {1, 1, 1}, 3, 0},
      {{1, 1, 1}, {1, 3, 2}, 3, 0},
      // (2,1) +1, (3,1) -1, (3,2) -1; n = 2.9 acts as 2 and keeps only the first pair.
      {{1, 2, 3}, {1, 3, 0}, 3, -1},
      {{1, 2, 3}, {1, 3, 0}, 2.9, 1},
      {{4}, {2}, 1, 0},
      {{4}, {2}, 0, 0},
      // Differences whose product underflows to 0 still order the pair.
      {{0, 1e-200}, {0, 1e-200}, 2, 1},
      {{0, 1e-200}, {0, -1e-200}, 2, -1},
      // Products beyond the largest double keep their sign.
      {{-1e200, 1e200}, {1e200, -1e200}, 2, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(concordance(c.a, c.b, c.n), c.expected)
        << std::setprecision(17) << "n " << c.n << " a_2 " << (c.a.size() > 1 ? c.a[1] : 0);
  }
}

TEST(ConcordanceCount, EqualsABruteForceCountOnTiedData) {
  std::mt19937_64 rng(3);
  std::uniform_int_distribution<int> level(0, 3);
  for (int n : {2, 5, 17, 60}) {
    Vec a(n), b(n);
    for (int i = 0; i < n; ++i) {
      a[i] = level(rng);
      b[i] = 0.5 * level(rng) - 0.7;
    }
    long concordant = 0, discordant = 0;
    for (int i = 0; i < n; ++i)
      for (int j = i + 1; j < n; ++j) {
        const bool up = (a[i] < a[j] && b[i] < b[j]) || (a[i] > a[j] && b[i] > b[j]);
        const bool down = (a[i] < a[j] && b[i] > b[j]) || (a[i] > a[j] && b[i] < b[j]);
        concordant += up;
        discordant += down;
      }
    EXPECT_EQ(concordance(a, b), static_cast<double>(concordant - discordant)) << "n " << n;
    EXPECT_EQ(concordance(b, a), concordance(a, b)) << "n " << n;
  }
}

struct RankCase {
  Vec y, xb;
  double expected;
};

TEST(SmoothedRankCorrelation, WorkedValues) {
  // 15/16 (u - 0.666666666667 u^3 + 0.2 u^5) at u = 0.5, about 0.39648.
  const double at_half = 0.9375 * (0.5 - 0.666666666667 * 0.125 + 0.2 * 0.03125);
  const RankCase cases[] = {
      {{0, 1}, {0, 0.5}, at_half},
      {{1, 0}, {0, 0.5}, -at_half},
      {{0, 1}, {0, 2}, 0.5},  // saturated
      {{0, 1}, {2, 0}, -0.5},
      {{0, 1}, {0, 1}, 0.5},  // |u| = 1 takes the clipped value
      {{0, 1}, {1, 0}, -0.5},
      {{1, 1}, {0, 0.5}, 0},  // a tie in y adds nothing
      {{2, 2, 2}, {0, 0.3, -7}, 0},
      {{3}, {0.2}, 0},
      // Pairs (2,1) +K(0.5); (3,1) y_3 < y_1: -K(-0.5) = +K(0.5); (3,2) -K(-1) = +0.5.
      {{0, 1, -1}, {0, 0.5, -0.5}, at_half + at_half + 0.5},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rank_correlation(c.y, c.xb), c.expected) << std::setprecision(17) << c.xb[0];
  }
  EXPECT_NEAR(at_half, 0.39648, 1e-5);
  EXPECT_EQ(rank_correlation({0, 1}, {0, 0.5}, 1.9), 0.0) << "n = 1.9 acts as 1";
}

TEST(SmoothedRankCorrelation, UsesTheTwelveDigitCubicCoefficient) {
  // At u = 0.9 the decimal 0.666666666667 and 2/3 move the value by about 2.3e-13.
  const double u = 0.9;
  const double with_decimal =
      0.9375 * (u - 0.666666666667 * (u * u * u) + 0.2 * (u * u * u * u * u));
  const double with_two_thirds =
      0.9375 * (u - (2.0 / 3.0) * (u * u * u) + 0.2 * (u * u * u * u * u));
  const double value = rank_correlation({0, 1}, {0, u});
  EXPECT_NEAR(value, with_decimal, 2e-16);
  EXPECT_GT(std::fabs(value - with_two_thirds), 1e-13);
}

// Outcomes with ties and index values spread so that many pairs fall inside the kernel.
struct RankSample {
  int n, k;
  Vec y, x, b;
};

RankSample rank_sample(int n, int k, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> z(0.0, 0.6);
  std::uniform_int_distribution<int> level(0, 2);
  RankSample s{n, k, Vec(n), Vec(n * k), Vec(k)};
  for (double& v : s.x) v = z(rng);
  for (int c = 0; c < k; ++c) s.b[c] = 1.0 / (c + 1) + 0.01 * seed;
  for (int i = 0; i < n; ++i) s.y[i] = level(rng);
  return s;
}

TEST(SmoothedRankCorrelation, IsHalfTheConcordanceWhenEveryIndexGapIsAtLeastOne) {
  // Index values on distinct integers (gaps of exactly 1 included) saturate every pair at
  // +-0.5, so tavmrc(y, xb) == 0.5 * tav2lad(y, xb) exactly: both are unnormalised sums of
  // +-0.5 and +-1.
  std::mt19937_64 rng(5);
  for (int n : {2, 7, 40}) {
    Vec xb(n), y(n);
    for (int i = 0; i < n; ++i) xb[i] = 1.5 * i - 9;
    std::shuffle(xb.begin(), xb.end(), rng);
    xb[0] = xb[1] + (xb[1] > 0 ? -1.0 : 1.0);  // at least one gap of exactly 1
    for (int i = 2; i < n; ++i) xb[i] = (i % 2 ? 1.0 : -1.0) * (20 + 3 * i);
    std::uniform_int_distribution<int> level(0, 2);
    for (double& v : y) v = level(rng);
    const double half_count = 0.5 * concordance(y, xb);
    EXPECT_EQ(rank_correlation(y, xb), half_count) << "n " << n;
  }
}

TEST(SmoothedRankCorrelation, AddsPairsInOrder) {
  // The reference walks i = 2..n, j = 1..i-1; the fixture is chosen so that the transposed
  // order (j outer) rounds differently, which the comparison would catch.
  const RankSample s = rank_sample(80, 1, 4);
  const Vec xb = test_data::index_values(s.x, s.b, s.n, 1);
  double ordered = 0.0, transposed = 0.0;
  for (int i = 1; i < s.n; ++i)
    for (int j = 0; j < i; ++j) {
      const double sign = s.y[i] > s.y[j] ? 1.0 : (s.y[i] < s.y[j] ? -1.0 : 0.0);
      if (sign != 0.0) ordered += sign * tavkit::kernels::biweight_cdf_centered(xb[i] - xb[j]);
    }
  for (int j = 0; j < s.n; ++j)
    for (int i = j + 1; i < s.n; ++i) {
      const double sign = s.y[i] > s.y[j] ? 1.0 : (s.y[i] < s.y[j] ? -1.0 : 0.0);
      if (sign != 0.0) transposed += sign * tavkit::kernels::biweight_cdf_centered(xb[i] - xb[j]);
    }
  ASSERT_NE(ordered, transposed) << std::setprecision(17) << ordered << " " << transposed
                                 << " fixture does not separate the pair orders";
  EXPECT_EQ(rank_correlation(s.y, xb), ordered);
}

TEST(SmoothedRankGradient, WorkedValuesAndEdges) {
  // One pair, y_2 > y_1, u = 0.5: 0.9375 (1 - 0.25)^2 (1 - 0).
  EXPECT_EQ(rank_gradient({0, 1}, {0, 1}, {0, 0.5}, 1)[0], 0.52734375);
  EXPECT_EQ(rank_gradient({1, 0}, {0, 1}, {0, 0.5}, 1)[0], -0.52734375);
  EXPECT_EQ(rank_gradient({0, 1}, {0, 1}, {0, 1}, 1)[0], 0.0) << "biweight(1) = 0";
  EXPECT_EQ(rank_gradient({0, 1}, {0, 1, 2, 5}, {0, 1.5}, 2), (Vec{0.0, 0.0}));
  for (double g : rank_gradient({1, 1}, {0, 1, 2, 5}, {0, 0.5}, 2)) EXPECT_EQ(g, 0.0) << "tie";
  for (double g : rank_gradient({1}, {3, 4}, {0.2}, 2)) EXPECT_EQ(g, 0.0) << "n = 1";
  // k = 0 writes nothing.
  double y[] = {0, 1}, x[] = {0, 1}, xb[] = {0, 0.5}, n = 2, k = 0.7, grad = 42;
  EXPECT_EQ(tavdmrc(y, x, xb, &n, &k, &grad), 0);
  EXPECT_EQ(grad, 42);
}

TEST(SmoothedRankGradient, SkippedPairsComputeNothing) {
  // Observation 3 has an infinite regressor, so any term formed with it is not a number.
  // Its pair with 1 has tied outcomes and its pair with 2 a weight of 0 (u = 4.5); only pair
  // (2,1) counts: y_2 < y_1, u = 0.5, x_2 - x_1 = 1.
  EXPECT_EQ(rank_gradient({1, 0, 1}, {0, 1, INFINITY}, {0, 0.5, 5}, 1)[0], -0.52734375);
}

// Distance from the coefficients to the nearest pair whose index gap sits at +-1, where
// the kernel's clipping meets its polynomial.
double kink_distance(const Vec& xb) {
  double m = INFINITY;
  for (size_t i = 0; i < xb.size(); ++i)
    for (size_t j = 0; j < i; ++j) m = std::fmin(m, std::fabs(std::fabs(xb[i] - xb[j]) - 1.0));
  return m;
}

TEST(SmoothedRankGradient, IsTheDerivativeOfTheObjective) {
  int checked = 0;
  for (unsigned seed = 1; seed <= 30 && checked < 10; ++seed) {
    const RankSample s = rank_sample(25, 3, seed);
    const Vec xb = test_data::index_values(s.x, s.b, s.n, s.k);
    if (kink_distance(xb) < 1e-4) continue;
    const Vec grad = rank_gradient(s.y, s.x, xb, s.k);
    const double step = 1e-6;
    for (int c = 0; c < s.k; ++c) {
      Vec bp = s.b, bm = s.b;
      bp[c] += step;
      bm[c] -= step;
      const double numeric = (rank_correlation(s.y, test_data::index_values(s.x, bp, s.n, s.k)) -
                              rank_correlation(s.y, test_data::index_values(s.x, bm, s.n, s.k))) /
                             (2 * step);
      EXPECT_NEAR(grad[c], numeric, 1e-6 * (1 + std::fabs(numeric)))
          << "seed " << seed << " c " << c;
    }
    EXPECT_NE(grad[0], 0.0) << "seed " << seed;
    ++checked;
  }
  EXPECT_EQ(checked, 10) << "too few samples away from the kinks";
}

TEST(SmoothedRankGradient, EachComponentIsItsOwnColumnSum) {
  // Component c sums over pairs in the same order whatever k is, so it equals bit for bit
  // the one-regressor gradient of column c.
  for (int k = 1; k <= 11; ++k) {
    const RankSample s = rank_sample(40, k, 20 + k);
    const Vec xb = test_data::index_values(s.x, s.b, s.n, k);
    const Vec grad = rank_gradient(s.y, s.x, xb, k);
    for (int c = 0; c < k; ++c) {
      Vec column(s.n);
      for (int i = 0; i < s.n; ++i) column[i] = s.x[i * k + c];
      EXPECT_EQ(grad[c], rank_gradient(s.y, column, xb, 1)[0]) << "k " << k << " c " << c;
    }
  }
}

TEST(SmoothedRankGradient, AddsPairsInOrder) {
  const RankSample s = rank_sample(80, 1, 4);
  const Vec xb = test_data::index_values(s.x, s.b, s.n, 1);
  double ordered = 0.0, transposed = 0.0;
  auto term = [&](int i, int j) {
    const double sign = s.y[i] > s.y[j] ? 1.0 : (s.y[i] < s.y[j] ? -1.0 : 0.0);
    const double w = tavkit::kernels::biweight(xb[i] - xb[j]);
    return sign != 0.0 && w != 0.0 ? sign * w * (s.x[i] - s.x[j]) : 0.0;
  };
  for (int i = 1; i < s.n; ++i)
    for (int j = 0; j < i; ++j) ordered += term(i, j);
  for (int j = 0; j < s.n; ++j)
    for (int i = j + 1; i < s.n; ++i) transposed += term(i, j);
  ASSERT_NE(ordered, transposed) << "fixture does not separate the pair orders";
  EXPECT_EQ(rank_gradient(s.y, s.x, xb, 1)[0], ordered);
}

}  // namespace
