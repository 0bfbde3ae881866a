// Pairwise censored objective and gradient over all pairs, through the exports.
#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
#include <random>
#include <vector>

#include "kernels/pair_kernels.h"
#include "tavkit1.h"
#include "test_data.h"

namespace {

double objective(std::vector<double> y, std::vector<double> xb, double loss) {
  double n = static_cast<double>(y.size()), value = 0.0;
  EXPECT_EQ(tavcen(y.data(), xb.data(), &n, &value, &loss), 0);
  return value;
}

std::vector<double> gradient(std::vector<double> y, std::vector<double> xb, std::vector<double> x,
                             int k, double loss) {
  double n = static_cast<double>(y.size()), kk = k;
  std::vector<double> grad(k, 99.0);
  EXPECT_EQ(tavdcen(y.data(), xb.data(), x.data(), &n, grad.data(), &kk, &loss), 0);
  return grad;
}

struct ObjectiveCase {
  std::vector<double> y, xb;
  double loss, expected;
};

TEST(PairwiseCensoredObjective, WorkedValues) {
  const ObjectiveCase cases[] = {
      {{2, 1}, {0.5, 0}, 2, 0.5},
      {{2, 1}, {0.5, 0}, 1, 0.25},
      {{2, 1}, {0.5, 0}, 1.9, 0.25},  // loss 1.9 acts as 1
      {{0, 0}, {3, -8}, 2, 0},
      {{0, 0}, {3, -8}, 1, 0},
      {{2, 1}, {2, 0}, 2, 1},   // d = y_i: middle region, |2 - 1 - 2|
      {{2, 1}, {2, 0}, 1, 1},   // on the bound only the squared residual
      {{2, 1}, {-1, 0}, 1, 4},  // d = -y_j: residual 2 - 1 + 1
      {{2, 1}, {0.5, 0}, 3, -9.99e100},
      {{2, 1}, {0.5, 0}, 0, -9.99e100},
      // Three observations: pair (1,2) in the middle, 0.5; (1,3) with d = -0.5 < -y_3 in the
      // lower case, y_1 - (d + y_3) = 2.5; (2,3) with d = -1, 1 + 1 = 2. Value 2*5/6.
      {{2, 1, 0}, {0.5, 0, 1}, 2, 2 * 5.0 / 6},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(objective(c.y, c.xb, c.loss), c.expected)
        << std::setprecision(17) << "loss " << c.loss;
  }
  EXPECT_TRUE(std::isnan(objective({1.5}, {0.2}, 2))) << "n = 1 gives 0/0";
  EXPECT_TRUE(std::isnan(objective({1.5}, {0.2}, 1)));
}

TEST(PairwiseCensoredGradient, EdgeCases) {
  // Invalid loss: zero gradient, no sentinel.
  for (double loss : {0.0, 3.0, -2.0}) {
    for (double g : gradient({2, 1, 0}, {0.5, 0, 1}, {1, 2, 3, 4, 5, 6}, 2, loss))
      EXPECT_EQ(g, 0.0);
  }
  // n = 1: not a number in every element.
  for (double g : gradient({1}, {0}, {1, 2}, 2, 1)) EXPECT_TRUE(std::isnan(g));
  // k = 0 writes nothing.
  double y[] = {2, 1}, xb[] = {0.5, 0}, x[] = {1, 2}, n = 2, grad = 42, k = 0, loss = 2;
  tavdcen(y, xb, x, &n, &grad, &k, &loss);
  EXPECT_EQ(grad, 42);
  // One pair, loss 2: residual 2 - 1 - 0.5 > 0 gives sign -1, times x_1 - x_2 = -1, scaled by 2/2.
  EXPECT_EQ(gradient({2, 1}, {0.5, 0}, {1, 2}, 1, 2)[0], 1.0);
  // Loss 1: psi = 0.5, grad = -(0.5)(-1)*4/2 = 1.
  EXPECT_EQ(gradient({2, 1}, {0.5, 0}, {1, 2}, 1, 1)[0], 1.0);
}

struct Sample {
  std::vector<double> y, x, b;
  int n, k;
};

// y = max(0, x b + e) with about a third of the outcomes zero.
Sample censored_sample(int n, int k, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> z;
  Sample s{{}, {}, {}, n, k};
  for (int c = 0; c < k; ++c) s.b.push_back(c == 0 ? 0.5 : 1.0 / (c + 1));
  for (int i = 0; i < n; ++i) {
    double xb = 0;
    for (int c = 0; c < k; ++c) {
      const double v = z(rng);
      s.x.push_back(v);
      xb += v * s.b[c];
    }
    s.y.push_back(std::fmax(0.0, xb + z(rng)));
  }
  return s;
}

std::vector<double> index_values(const Sample& s, const std::vector<double>& b) {
  return test_data::index_values(s.x, b, s.n, s.k);
}

// Distance from b to the nearest kink of any pair: a region bound or, for loss 2, a zero
// of the middle residual.
double kink_distance(const Sample& s, const std::vector<double>& xb) {
  double m = INFINITY;
  for (int i = 0; i < s.n; ++i)
    for (int j = i + 1; j < s.n; ++j) {
      const double d = xb[i] - xb[j];
      m = std::fmin(m, std::fmin(std::fabs(d + s.y[j]), std::fabs(d - s.y[i])));
      m = std::fmin(m, std::fabs(s.y[i] - s.y[j] - d));
    }
  return m;
}

TEST(PairwiseCensoredGradient, IsTheDerivativeOfTheObjective) {
  for (double loss : {1.0, 2.0}) {
    int checked = 0;
    for (unsigned seed = 1; seed <= 40 && checked < 10; ++seed) {
      const Sample s = censored_sample(30, 3, seed);
      std::vector<double> b = s.b;
      for (double& v : b) v += 0.05 * seed;
      const auto xb = index_values(s, b);
      const double step = 1e-7;
      // Loss 2 is piecewise linear: the central difference is exact only if no kink is
      // crossed within the step.
      if (kink_distance(s, xb) < 1e-4) continue;
      const auto grad = gradient(s.y, xb, s.x, s.k, loss);
      for (int c = 0; c < s.k; ++c) {
        auto bp = b, bm = b;
        bp[c] += step;
        bm[c] -= step;
        const double numeric = (objective(s.y, index_values(s, bp), loss) -
                                objective(s.y, index_values(s, bm), loss)) /
                               (2 * step);
        EXPECT_NEAR(grad[c], numeric, 1e-6 * (1 + std::fabs(numeric)))
            << "loss " << loss << " seed " << seed;
      }
      ++checked;
    }
    EXPECT_EQ(checked, 10) << "too few samples away from kinks for loss " << loss;
  }
}

// The objective adds its pair terms from 0 in the order i = 1..n-1, j = i+1..n and then
// forms 2*sum/(n(n-1)); on any data a plain loop in that order gives the same bits.
TEST(PairwiseCensoredObjective, AddsThePairsInOrder) {
  namespace kern = tavkit::kernels;
  for (unsigned seed : {5u, 6u}) {
    const Sample s = censored_sample(45, 2, seed);
    const auto xb = index_values(s, s.b);
    for (int loss : {1, 2}) {
      double sum = 0.0;
      for (int i = 0; i < s.n - 1; ++i)
        for (int j = i + 1; j < s.n; ++j) {
          const double d = xb[i] - xb[j];
          sum += loss == 1 ? kern::trimmed_pair_sq_loss(s.y[i], s.y[j], d)
                           : kern::trimmed_pair_loss(s.y[i], s.y[j], d);
        }
      const double dn = s.n;
      EXPECT_EQ(objective(s.y, xb, loss), 2.0 * sum / (dn * (dn - 1.0)))
          << "seed " << seed << " loss " << loss;
    }
  }
}

}  // namespace
