// Kernel-weighted pairwise logit log-likelihood and its gradient, through the exports.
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

const double kLn2 = std::log(2.0);

double logit_value(Vec y, Vec xb, Vec e, Vec z, double n) {
  double value = 12345.0;
  EXPECT_EQ(tavlogi(y.data(), xb.data(), e.data(), &n, z.data(), &value), 0);
  return value;
}
double logit_value(const Vec& y, const Vec& xb, const Vec& e, const Vec& z) {
  return logit_value(y, xb, e, z, static_cast<double>(y.size()));
}

Vec logit_gradient(Vec y, Vec x, Vec e, Vec z, int k) {
  double n = static_cast<double>(y.size()), kk = k;
  Vec grad(k, 99.0);
  EXPECT_EQ(tavdlogi(y.data(), x.data(), e.data(), &n, &kk, z.data(), grad.data()), 0);
  return grad;
}

struct LogitCase {
  const char* what;
  Vec y, xb, e, z;
  double expected;
};

TEST(PairwiseLogit, WorkedValues) {
  const double bound = 2.23606797749979;
  const LogitCase cases[] = {
      {"y_2 > y_1", {0, 1}, {0, 0}, {1, 1}, {0, 0}, -kLn2},
      {"y_2 < y_1", {1, 0}, {0, 0}, {1, 1}, {0, 0}, -kLn2},
      {"tie", {1, 1}, {0, 0}, {1, 1}, {0, 0}, 0},
      {"weight 0 beyond the bound", {0, 1}, {0, 0}, {1, 1}, {0, 3}, 0},
      {"weight 0.8", {0, 1}, {0, 0}, {1, 1}, {0, 1}, -0.8 * kLn2},
      // On the bound the weight is the polynomial's -2.2e-16, not 0, and the pair counts.
      {"on the bound",
       {0, 1},
       {0, 0},
       {1, 1},
       {0, bound},
       tavkit::kernels::epanechnikov_sqrt5(bound) * -kLn2},
      {"just beyond the bound", {0, 1}, {0, 0}, {1, 1}, {0, 2.2360679775}, 0},
      // The ratio comes from e, the difference from xb: they need not agree.
      {"e_2/e_1 = 3", {0, 1}, {0, 0}, {1, 3}, {0, 0}, -std::log(4.0)},
      {"d = 1, e equal", {0, 1}, {0, 1}, {1, 1}, {0, 0}, 1 - kLn2},
      {"y_2 < y_1, e_2/e_1 = 3", {1, 0}, {0, 1}, {1, 3}, {0, 0}, -std::log(4.0)},
      {"one observation", {0}, {0}, {1}, {0}, 0},
      // Pairs (2,1) -ln 2; (3,1) y_3 > y_1, d = 0.5, ratio 1: 0.5 - ln 2; (3,2) tie.
      {"three", {0, 1, 1}, {0, 0, 0.5}, {1, 1, 1}, {0, 0, 0}, -kLn2 + (0.5 - kLn2)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(logit_value(c.y, c.xb, c.e, c.z), c.expected) << std::setprecision(17) << c.what;
  }
  EXPECT_NE(logit_value({0, 1}, {0, 0}, {1, 1}, {0, bound}), 0.0);
  EXPECT_EQ(logit_value({0, 1}, {0, 0}, {1, 1}, {0, 0}, 1.99), 0.0) << "n = 1.99 acts as 1";
}

TEST(PairwiseLogit, SkippedPairsComputeNothing) {
  // Observation 1 has e = 0 and an infinite regressor, so any term formed with it is not a
  // number. Its pair with 2 has weight 0 (z_2 - z_1 = -3) and its pair with 3 tied
  // outcomes, so neither is formed; only pair (3,2) counts: weight 0.8, P = 0.5.
  const Vec y = {1, 0, 1}, xb = {0, 0, 0}, e = {0, 1, 1}, z = {3, 0, 1}, x = {INFINITY, 0, 1};
  EXPECT_EQ(logit_value(y, xb, e, z), -0.8 * kLn2);
  EXPECT_EQ(logit_gradient(y, x, e, z, 1)[0], 0.8 * 0.5);
}

TEST(PairwiseLogitGradient, WorkedValuesAndEdges) {
  // P = 0.5, g = 0.5, x_2 - x_1 = 1.
  EXPECT_EQ(logit_gradient({0, 1}, {0, 1}, {1, 1}, {0, 0}, 1)[0], 0.5);
  EXPECT_EQ(logit_gradient({1, 0}, {0, 1}, {1, 1}, {0, 0}, 1)[0], -0.5);
  // e = (1, 3): P = 0.75; y_2 > y_1 gives 1 - P, y_2 < y_1 gives -P; times (x_2 - x_1) = (1, -2).
  EXPECT_EQ(logit_gradient({0, 1}, {0, 0, 1, -2}, {1, 3}, {0, 0}, 2), (Vec{0.25, -0.5}));
  EXPECT_EQ(logit_gradient({1, 0}, {0, 0, 1, -2}, {1, 3}, {0, 0}, 2), (Vec{-0.75, 1.5}));
  EXPECT_EQ(logit_gradient({0, 1}, {0, 0, 1, -2}, {1, 3}, {0, 1}, 2),
            (Vec{0.8 * 0.25, 0.8 * 0.25 * -2}));
  for (double g : logit_gradient({1, 1}, {0, 0, 1, 2}, {1, 1}, {0, 0}, 2))
    EXPECT_EQ(g, 0.0) << "tie";
  for (double g : logit_gradient({0, 1}, {0, 0, 1, 2}, {1, 1}, {0, 3}, 2))
    EXPECT_EQ(g, 0.0) << "weight 0";
  for (double g : logit_gradient({1}, {3, 4}, {1}, {0}, 2)) EXPECT_EQ(g, 0.0) << "n = 1";
  double y[] = {0, 1}, x[] = {0, 1}, e[] = {1, 1}, z[] = {0, 0}, n = 2, k = -0.9, grad = 42;
  EXPECT_EQ(tavdlogi(y, x, e, &n, &k, z, &grad), 0);
  EXPECT_EQ(grad, 42) << "k = 0 writes nothing";
}

struct LogitSample {
  int n, k;
  Vec y, x, z, b;
};

// Ordered outcomes with ties, and z spread so that some pairs fall outside the kernel.
LogitSample logit_sample(int n, int k, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> g;
  std::uniform_int_distribution<int> level(0, 2);
  LogitSample s{n, k, Vec(n), Vec(n * k), Vec(n), Vec(k)};
  for (double& v : s.x) v = g(rng);
  for (double& v : s.z) v = 1.5 * g(rng);
  for (double& v : s.y) v = level(rng);
  for (int c = 0; c < k; ++c) s.b[c] = 0.8 / (c + 1) - 0.02 * seed;
  return s;
}

Vec exp_of(const Vec& v) {
  Vec e(v.size());
  for (size_t i = 0; i < v.size(); ++i) e[i] = std::exp(v[i]);
  return e;
}

double logit_at(const LogitSample& s, const Vec& b) {
  const Vec xb = test_data::index_values(s.x, b, s.n, s.k);
  return logit_value(s.y, xb, exp_of(xb), s.z);
}

TEST(PairwiseLogitGradient, IsTheDerivativeOfTheObjective) {
  for (unsigned seed = 1; seed <= 8; ++seed) {
    const LogitSample s = logit_sample(30, 4, seed);
    const Vec xb = test_data::index_values(s.x, s.b, s.n, s.k);
    const Vec grad = logit_gradient(s.y, s.x, exp_of(xb), s.z, s.k);
    const double step = 1e-6;
    for (int c = 0; c < s.k; ++c) {
      Vec bp = s.b, bm = s.b;
      bp[c] += step;
      bm[c] -= step;
      const double numeric = (logit_at(s, bp) - logit_at(s, bm)) / (2 * step);
      EXPECT_NEAR(grad[c], numeric, 1e-6 * (1 + std::fabs(numeric)))
          << "seed " << seed << " c " << c;
    }
  }
}

TEST(PairwiseLogitGradient, EachComponentIsItsOwnColumnSum) {
  // Component c sums over pairs in the same order whatever k is, so it equals bit for bit
  // the one-regressor gradient of column c.
  for (int k = 1; k <= 11; ++k) {
    const LogitSample s = logit_sample(40, k, 30 + k);
    const Vec e = exp_of(test_data::index_values(s.x, s.b, s.n, k));
    const Vec grad = logit_gradient(s.y, s.x, e, s.z, k);
    for (int c = 0; c < k; ++c) {
      Vec column(s.n);
      for (int i = 0; i < s.n; ++i) column[i] = s.x[i * k + c];
      EXPECT_EQ(grad[c], logit_gradient(s.y, column, e, s.z, 1)[0]) << "k " << k << " c " << c;
    }
  }
}

TEST(PairwiseLogit, AddsPairsInOrder) {
  // References walk i = 2..n, j = 1..i-1; the transposed order (j outer) rounds
  // differently on this fixture, which the comparison would catch.
  const LogitSample s = logit_sample(80, 1, 4);
  const Vec xb = test_data::index_values(s.x, s.b, s.n, 1);
  const Vec e = exp_of(xb);
  auto value_term = [&](int i, int j) {
    const double w = tavkit::kernels::epanechnikov_sqrt5(s.z[i] - s.z[j]);
    if (w == 0.0 || s.y[i] == s.y[j]) return 0.0;
    const double l = std::log(1.0 + e[i] / e[j]);
    return s.y[i] > s.y[j] ? w * ((xb[i] - xb[j]) - l) : -w * l;
  };
  auto grad_term = [&](int i, int j) {
    const double w = tavkit::kernels::epanechnikov_sqrt5(s.z[i] - s.z[j]);
    if (w == 0.0 || s.y[i] == s.y[j]) return 0.0;
    const double p = e[i] / (e[i] + e[j]);
    return (s.y[i] > s.y[j] ? w * (1.0 - p) : -w * p) * (s.x[i] - s.x[j]);
  };
  double value = 0.0, value_t = 0.0, grad = 0.0, grad_t = 0.0;
  for (int i = 1; i < s.n; ++i)
    for (int j = 0; j < i; ++j) {
      value += value_term(i, j);
      grad += grad_term(i, j);
    }
  for (int j = 0; j < s.n; ++j)
    for (int i = j + 1; i < s.n; ++i) {
      value_t += value_term(i, j);
      grad_t += grad_term(i, j);
    }
  ASSERT_NE(value, value_t) << "fixture does not separate the pair orders";
  ASSERT_NE(grad, grad_t) << "fixture does not separate the pair orders";
  EXPECT_EQ(logit_value(s.y, xb, e, s.z), value);
  EXPECT_EQ(logit_gradient(s.y, s.x, e, s.z, 1)[0], grad);
}

}  // namespace
