// Variance pieces of the pairwise censored LAD estimator: scores, outer product and the
// central-difference derivative of the mean pair score.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "tavkit1.h"
#include "test_data.h"

namespace {

struct Pieces {
  std::vector<double> s, v, h;
};

Pieces variance_pieces(std::vector<double> y, std::vector<double> xb, std::vector<double> x, int k,
                       std::vector<double> steps) {
  const auto y0 = y, xb0 = xb, x0 = x, steps0 = steps;
  const int n = static_cast<int>(y.size());
  const double dk0 = k + (k < 0 ? -0.5 : 0.5);
  double dn = n + 0.5, dk = dk0;
  const int size = std::max(k, 1);
  Pieces p{std::vector<double>(n * size, 99), std::vector<double>(size * size, 99),
           std::vector<double>(size * size, 99)};
  EXPECT_EQ(tavpo1_v(y.data(), xb.data(), x.data(), &dn, &dk, steps.data(), p.s.data(), p.v.data(),
                     p.h.data()),
            0);
  EXPECT_TRUE(y == y0 && xb == xb0 && x == x0 && steps == steps0) << "an input was changed";
  EXPECT_TRUE(dn == n + 0.5 && dk == dk0) << "an integer argument was written back";
  return p;
}

struct WorkedCase {
  const char* what;
  std::vector<double> y, xb, x, steps;
  std::vector<double> s, v, h;  // k = 1
};

TEST(LadVariancePieces, WorkedExamples) {
  const WorkedCase cases[] = {
      // rho(3, 1, 1) = 1 > 0, psi = 1 * (1 - 0); S = (1, 1), V = 4 (1 + 1) / 2.
      // Steps 0.5: rho(3, 1, 1.5) and rho(3, 1, 0.5) are both positive, H = 0.
      {"one pair, small step", {3, 1}, {1, 0}, {1, 0}, {0.5}, {1, 1}, {4}, {0}},
      // Steps 2: rho(3, 1, 3) = -1 and rho(3, 1, -1) = 3, D = -2, H = -2 / (2 * 1 * 2).
      {"one pair, sign change", {3, 1}, {1, 0}, {1, 0}, {2}, {1, 1}, {4}, {-0.5}},
      {"negative step", {3, 1}, {1, 0}, {1, 0}, {-2}, {1, 1}, {4}, {-0.5}},
      {"both responses zero at d = 0", {0, 0}, {0, 0}, {1, 3}, {1}, {0, 0}, {0}, {0}},
      {"equal regressor rows", {3, 1}, {1, 1}, {2, 2}, {1}, {0, 0}, {0}, {0}},
      // x = xb: psi_12 = +1 (1 - 0), psi_13 = +1 (1 - 2), psi_23 = +1 (0 - 2), so
      // S = ((1 - 1)/2, (1 - 2)/2, (-1 - 2)/2) and V = 4 (0 + 0.25 + 2.25) / 3.
      // Steps 1.5: pair (1,2) rho(3, 1, 2.5) < 0 < rho(3, 1, -0.5), D = -2, adds 1 * -2;
      // pair (1,3) keeps its sign; pair (2,3) rho(1, 0, -5) = 1, rho(1, 0, 1) = 0 exactly,
      // D = 1, adds (0 - 2) * 1. H = -4 / (3 * 2 * 1.5).
      {"three observations, a residual of exactly 0",
       {3, 1, 0},
       {1, 0, 2},
       {1, 0, 2},
       {1.5},
       {0, -0.5, -1.5},
       {4.0 * 2.5 / 3.0},
       {-4.0 / 9.0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto p = variance_pieces(c.y, c.xb, c.x, 1, c.steps);
    EXPECT_EQ(p.s, c.s);
    EXPECT_EQ(p.v, c.v);
    EXPECT_EQ(p.h, c.h);
  }
}

TEST(LadVariancePieces, NoRegressorsWritesNothing) {
  for (int k : {0, -2}) {
    const auto p = variance_pieces({3, 1, 2}, {1, 0, 2}, {1, 2, 3}, k, {1});
    EXPECT_EQ(p.s, std::vector<double>(3, 99)) << k;
    EXPECT_EQ(p.v, std::vector<double>(1, 99)) << k;
    EXPECT_EQ(p.h, std::vector<double>(1, 99)) << k;
  }
}

struct Sample {
  int n, k;
  std::vector<double> y, x, b;
};

// y = max(0, x b + e), first regressor a constant; about a third of the responses are zero.
Sample censored_sample(int n, int k, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> z;
  Sample s{n, k, {}, {}, {}};
  for (int r = 0; r < k; ++r) s.b.push_back(r == 0 ? 0.2 : 1.0 / r);
  for (int i = 0; i < n; ++i) {
    double v = 0;
    for (int r = 0; r < k; ++r) {
      const double xr = r == 0 ? 1.0 : z(rng);
      s.x.push_back(xr);
      v += xr * s.b[r];
    }
    s.y.push_back(std::fmax(0.0, v + z(rng)));
  }
  return s;
}

std::vector<double> index_values(const Sample& s, const std::vector<double>& b) {
  return test_data::index_values(s.x, b, s.n, s.k);
}

double sign(double v) { return (v > 0) - (v < 0); }

// Mean over the unordered pairs of sign(max(y_i, d) - max(y_j, -d) - d) (x_i - x_j).
std::vector<double> mean_pair_score(const Sample& s, const std::vector<double>& b) {
  const auto xb = index_values(s, b);
  std::vector<double> m(s.k, 0.0);
  for (int i = 0; i < s.n; ++i)
    for (int j = i + 1; j < s.n; ++j) {
      const double d = xb[i] - xb[j];
      const double g = sign(std::max(s.y[i], d) - std::max(s.y[j], -d) - d);
      for (int r = 0; r < s.k; ++r) m[r] += g * (s.x[i * s.k + r] - s.x[j * s.k + r]);
    }
  for (double& v : m) v *= 2.0 / (s.n * (s.n - 1.0));
  return m;
}

TEST(LadVariancePieces, RelationsOnSimulatedData) {
  for (unsigned seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    const Sample s = censored_sample(50, 3, seed);
    std::vector<double> b = s.b;
    for (double& v : b) v += 0.03 * seed;
    const std::vector<double> steps = {0.05, 0.1, 0.2};
    const auto xb = index_values(s, b);
    const auto p = variance_pieces(s.y, xb, s.x, s.k, steps);
    const int k = s.k;

    // H is the central difference of the mean pair score, column c moved by steps[c].
    for (int c = 0; c < k; ++c) {
      auto bp = b, bm = b;
      bp[c] += steps[c];
      bm[c] -= steps[c];
      const auto up = mean_pair_score(s, bp), down = mean_pair_score(s, bm);
      for (int r = 0; r < k; ++r) {
        const double numeric = (up[r] - down[r]) / (2 * steps[c]);
        EXPECT_NEAR(p.h[r * k + c], numeric, 1e-12) << "H(" << r << ", " << c << ")";
      }
    }
    EXPECT_TRUE(std::any_of(p.h.begin(), p.h.end(), [](double v) { return v != 0.0; }));

    // The score contributions average to the mean pair score, since psi_ji = psi_ij.
    const auto mean = mean_pair_score(s, b);
    for (int r = 0; r < k; ++r) {
      double sum = 0.0;
      for (int i = 0; i < s.n; ++i) sum += p.s[i * k + r];
      EXPECT_NEAR(sum / s.n, mean[r], 1e-12) << "component " << r;
    }

    // V is four times the mean outer product of the score contributions.
    for (int r = 0; r < k; ++r)
      for (int c = 0; c < k; ++c) {
        double sum = 0.0;
        for (int i = 0; i < s.n; ++i) sum += p.s[i * k + r] * p.s[i * k + c];
        EXPECT_NEAR(p.v[r * k + c], 4.0 * sum / s.n, 1e-14) << "V(" << r << ", " << c << ")";
        EXPECT_EQ(p.v[r * k + c], p.v[c * k + r]);
      }
  }
}

}  // namespace
