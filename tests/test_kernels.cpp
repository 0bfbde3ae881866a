// Pair losses and kernel weights: worked values, and the derivative and continuity
// relations that the gradients rely on.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iomanip>
#include <limits>
#include <random>

#include "kernels/kernel_weights.h"
#include "kernels/pair_kernels.h"

namespace k = tavkit::kernels;

namespace {

struct PairCase {
  const char* fn;
  double (*f)(double, double, double);
  double yi, yj, d, expected;
};

const PairCase kPairCases[] = {
    {"loss", k::trimmed_pair_loss, 0, 0, 7.5, 0},
    {"loss", k::trimmed_pair_loss, 0, 0, -1e10, 0},
    {"loss", k::trimmed_pair_loss, 0, 2, -5, 0},  // lower case with y_i = 0 gives y_i
    {"loss", k::trimmed_pair_loss, 1, 2, -3, 2},
    {"loss", k::trimmed_pair_loss, 3, 1, 3, 1},       // on the upper bound: middle case
    {"loss", k::trimmed_pair_loss, -3, 2, -2.5, -3},  // lower and upper both hold: lower
    {"loss", k::trimmed_pair_loss, 1, 2, 4, 2 + 3},   // upper: y_j + (d - y_i)
    {"loss", k::trimmed_pair_loss, 1, 0, 4, 0},       // upper with y_j = 0
    {"sign", k::trimmed_pair_sign, 3, 1, 3, 1},
    {"sign", k::trimmed_pair_sign, 3, 1, -1, -1},
    {"sign", k::trimmed_pair_sign, 2, 1, 1, 0},
    {"sign", k::trimmed_pair_sign, 0, 1, -2, 0},
    {"sign", k::trimmed_pair_sign, 1, 0, 2, 0},
    {"sign", k::trimmed_pair_sign, 1, 2, -3, -1},
    {"sign", k::trimmed_pair_sign, 1, 2, 4, 1},
    {"sign", k::trimmed_pair_sign, 0, 0, 4, 0},
    {"sign", k::trimmed_pair_sign, -3, 2, -2.5, 0},  // lower and upper both hold: lower
    // Inclusive middle bounds, seen where an outcome is negative: d = y_i with y_j < 0 and
    // d = -y_j with y_i < 0 take the middle case, not the upper or lower one.
    {"loss", k::trimmed_pair_loss, 3, -1, 3, 1},
    {"loss", k::trimmed_pair_loss, -1, 3, -3, 1},
    {"sign", k::trimmed_pair_sign, 3, -1, 3, -1},
    {"sign", k::trimmed_pair_sign, -1, 3, -3, 1},
    {"residual", k::trimmed_pair_residual, 2, 1, 0.5, 0.5},
    {"residual", k::trimmed_pair_residual, 2, 1, 3, -1},  // d > y_i: -max(y_j, -d)
    {"residual", k::trimmed_pair_residual, 2, 1, -4, 2},  // d < -y_j: max(y_i, d)
    {"sq_loss", k::trimmed_pair_sq_loss, 2, 1, 0.5, 0.25},
    {"sq_loss", k::trimmed_pair_sq_loss, 2, 1, 2, 1},       // on the bound: residual squared only
    {"sq_loss", k::trimmed_pair_sq_loss, 2, 1, 3, 1 + 2},   // y_j^2 + 2 y_j (d - y_i)
    {"sq_loss", k::trimmed_pair_sq_loss, 2, 1, -3, 4 + 8},  // y_i^2 + 2 y_i (-d - y_j)
    {"sq_loss", k::trimmed_pair_sq_loss, 0, 0, 5, 0},
    {"sq_score", k::trimmed_pair_sq_score, 2, 1, 0.5, -1},  // -2 (y_i - y_j - d)
    {"sq_score", k::trimmed_pair_sq_score, 2, 1, 3, 2},     // -2 (-y_j)
    {"sq_score", k::trimmed_pair_sq_score, 2, 1, -3, -4},   // -2 y_i
};

TEST(PairKernels, WorkedValues) {
  for (const auto& c : kPairCases) {
    EXPECT_EQ(c.f(c.yi, c.yj, c.d), c.expected)
        << std::setprecision(17) << c.fn << "(" << c.yi << ", " << c.yj << ", " << c.d << ")";
  }
}

// The smoothed pair functions take their case from the same analysis; each case's value is
// stated through smooth_abs and smooth_sign. With y_i = -3, y_j = 2, d = -2.5 both the
// lower and the upper condition hold, and the lower case applies.
TEST(PairKernels, SmoothedCasesInOrder) {
  const double h = 0.25;
  struct Case {
    const char* what;
    double yi, yj, d, loss, score;
  };
  const Case cases[] = {
      {"middle", 2, 1, 0.5, k::smooth_abs(0.5, h), -k::smooth_sign(0.5, h)},
      {"lower", 1, 2, -3, k::smooth_abs(1, h) - (-3.0 + 2) * k::smooth_sign(1, h),
       -k::smooth_sign(1, h)},
      {"upper", 1, 2, 4, k::smooth_abs(2, h) + (4.0 - 1) * k::smooth_sign(2, h),
       k::smooth_sign(2, h)},
      {"lower before upper", -3, 2, -2.5, k::smooth_abs(-3, h) - (-2.5 + 2) * k::smooth_sign(-3, h),
       -k::smooth_sign(-3, h)},
      {"both zero", 0, 0, 3, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(k::trimmed_pair_smooth_loss(c.yi, c.yj, c.d, h), c.loss) << c.what;
    EXPECT_EQ(k::trimmed_pair_smooth_score(c.yi, c.yj, c.d, h), c.score) << c.what;
  }
}

struct SmoothCase {
  const char* fn;
  double (*f)(double, double);
  double u, h, expected;
};

const SmoothCase kSmoothCases[] = {
    {"smooth_sign", k::smooth_sign, 1, 1, 16},
    {"smooth_sign", k::smooth_sign, 2, 1, 16},
    {"smooth_sign", k::smooth_sign, 2, 2, 32},
    {"smooth_sign", k::smooth_sign, -2, 2, -32},
    {"smooth_sign", k::smooth_sign, 0.7, 0, 0},
    {"smooth_sign", k::smooth_sign, 0.5, 1, 30 * 0.5 - 20 * 0.125 + 6 * 0.03125},
    {"smooth_abs", k::smooth_abs, 1, 1, 11},
    {"smooth_abs", k::smooth_abs, 2, 1, 27},
    {"smooth_abs", k::smooth_abs, -2, 1, 27},
    {"smooth_abs", k::smooth_abs, 0, 3, 0},
    {"smooth_sign_slope", k::smooth_sign_slope, 0, 2, 120},
    {"smooth_sign_slope", k::smooth_sign_slope, 0, 1, 30},
    {"smooth_sign_slope", k::smooth_sign_slope, 1.5, 1, 0},
    {"smooth_sign_slope", k::smooth_sign_slope, -0.6, 2, 0},
    {"smooth_sign_slope", k::smooth_sign_slope, 1, 1, 0},  // (1 - t^2)^2 vanishes at the bound
    // 30 h^2 (1 - t^2)^2 evaluated left to right, 30*h*h*w*w with w = 1 - t*t; grouping the
    // squares as 30*(h*h)*(w*w) gives 47.464089266999991 and 7.1662968750000005.
    {"smooth_sign_slope", k::smooth_sign_slope, 0.3, 1.7, 47.464089267000006},
    {"smooth_sign_slope", k::smooth_sign_slope, 0.3, 0.5, 7.1662968750000013},
};

TEST(SmoothKernels, WorkedValues) {
  for (const auto& c : kSmoothCases) {
    EXPECT_EQ(c.f(c.u, c.h), c.expected)
        << std::setprecision(17) << c.fn << "(" << c.u << ", " << c.h << ")";
  }
}

TEST(SmoothKernels, BeyondTheKnotsTheyAreLinearAndConstant) {
  for (double h : {0.5, 1.0, 3.0})
    for (double u : {-7.0, -2.5, 2.5, 9.0}) {
      EXPECT_DOUBLE_EQ(k::smooth_abs(u, h), 16 * h * std::fabs(u) - 5) << u << " " << h;
      EXPECT_EQ(k::smooth_sign(u, h), 16 * h * (u > 0 ? 1 : -1)) << u << " " << h;
    }
}

struct WeightCase {
  const char* fn;
  double (*f)(double);
  double x, expected;
};

const WeightCase kWeightCases[] = {
    {"epanechnikov_sqrt5", k::epanechnikov_sqrt5, 0, 1},
    {"epanechnikov_sqrt5", k::epanechnikov_sqrt5, 1, 0.8},
    // On the bound the polynomial is used, not a clip to 0.
    {"epanechnikov_sqrt5", k::epanechnikov_sqrt5, 2.23606797749979,
     1.0 - (0.2 * 2.23606797749979) * 2.23606797749979},
    {"epanechnikov_sqrt5", k::epanechnikov_sqrt5, -2.23606797749979,
     1.0 - (0.2 * -2.23606797749979) * -2.23606797749979},
    {"epanechnikov_sqrt5", k::epanechnikov_sqrt5, 2.3, 0},
    {"epanechnikov_sqrt5", k::epanechnikov_sqrt5, std::numeric_limits<double>::quiet_NaN(), 0},
    {"biweight", k::biweight, 0, 0.9375},
    {"biweight", k::biweight, 1, 0},
    {"biweight", k::biweight, -1, 0},
    {"biweight", k::biweight, 1.0001, 0},
    {"biweight", k::biweight, 0.5, 0.9375 * 0.5625},
    // 0.9375 (1 - x^2)^2 evaluated left to right, 0.9375*w*w with w = 1 - x*x; grouping the
    // square as 0.9375*(w*w) gives 0.77634375000000011 and 0.66149999999999987.
    {"biweight", k::biweight, 0.3, 0.77634375},
    {"biweight", k::biweight, 0.4, 0.66149999999999998},
    {"biweight_cdf_centered", k::biweight_cdf_centered, -1, -0.5},
    {"biweight_cdf_centered", k::biweight_cdf_centered, 1, 0.5},
    {"biweight_cdf_centered", k::biweight_cdf_centered, 0, 0},
    {"biweight_cdf_centered", k::biweight_cdf_centered, -3, -0.5},
    {"biweight_cdf_centered", k::biweight_cdf_centered, 3, 0.5},
};

TEST(KernelWeights, WorkedValues) {
  for (const auto& c : kWeightCases) {
    EXPECT_EQ(c.f(c.x), c.expected) << std::setprecision(17) << c.fn << "(" << c.x << ")";
  }
  // The bound value is about -2.2e-16, not clipped.
  EXPECT_LT(k::epanechnikov_sqrt5(2.23606797749979), 0.0);
  EXPECT_GT(k::epanechnikov_sqrt5(2.23606797749979), -1e-15);
}

TEST(KernelWeights, CdfIsTheIntegralOfTheBiweight) {
  // Simpson's rule on a fine grid; the twelve-digit constant keeps the error below 4e-13.
  for (double x : {-0.9, -0.3, 0.2, 0.75, 0.999}) {
    const int steps = 2000;
    const double step = x / steps;
    double s = k::biweight(0) + k::biweight(x);
    for (int i = 1; i < steps; ++i) s += (i % 2 ? 4 : 2) * k::biweight(i * step);
    EXPECT_NEAR(k::biweight_cdf_centered(x), s * step / 3, 1e-12) << x;
  }
}

double central_difference(const std::function<double(double)>& f, double x, double step) {
  return (f(x + step) - f(x - step)) / (2 * step);
}

struct LossPair {
  const char* name;
  std::function<double(double, double, double)> loss, score;
};

// Each score is the derivative of its loss in d away from the case boundaries, and each
// loss is continuous at d = -y_j and d = y_i for non-negative outcomes.
TEST(PairKernels, ScoresAreDerivativesAndLossesAreContinuous) {
  const double h = 1.7;
  const LossPair pairs[] = {
      {"absolute", k::trimmed_pair_loss, k::trimmed_pair_sign},
      {"squared", k::trimmed_pair_sq_loss, k::trimmed_pair_sq_score},
      {"smoothed",
       [h](double a, double b, double d) { return k::trimmed_pair_smooth_loss(a, b, d, h); },
       [h](double a, double b, double d) { return k::trimmed_pair_smooth_score(a, b, d, h); }},
  };
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> ud(-4, 4), uy(0, 3);
  const double step = 1e-6;
  for (const auto& p : pairs) {
    int checked = 0;
    for (int trial = 0; trial < 3000; ++trial) {
      const double yi = trial % 5 == 0 ? 0.0 : uy(rng);
      const double yj = trial % 7 == 0 ? 0.0 : uy(rng);
      const double d = ud(rng);
      // Away from the kinks: the region bounds, and where the middle residual is 0.
      const double gap =
          std::fmin(std::fabs(d + yj), std::fmin(std::fabs(d - yi), std::fabs(yi - yj - d)));
      if (gap < 1e-3) continue;
      auto f = [&](double t) { return p.loss(yi, yj, t); };
      EXPECT_NEAR(p.score(yi, yj, d), central_difference(f, d, step), 1e-6)
          << p.name << std::setprecision(17) << " y_i=" << yi << " y_j=" << yj << " d=" << d;
      ++checked;
    }
    EXPECT_GT(checked, 1000) << p.name;
    for (int trial = 0; trial < 200; ++trial) {
      const double yi = uy(rng), yj = uy(rng);
      for (double bound : {-yj, yi}) {
        const double eps = 1e-9;
        EXPECT_NEAR(p.loss(yi, yj, bound - eps), p.loss(yi, yj, bound + eps), 1e-7)
            << p.name << std::setprecision(17) << " y_i=" << yi << " y_j=" << yj << " at " << bound;
      }
    }
  }
}

TEST(SmoothKernels, SlopeAndSignAreDerivatives) {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> uu(-2, 2), uh(0.3, 3);
  for (int trial = 0; trial < 2000; ++trial) {
    const double u = uu(rng), h = uh(rng);
    if (std::fabs(std::fabs(u * h) - 1) < 1e-3) continue;
    EXPECT_NEAR(k::smooth_sign(u, h),
                central_difference([h](double v) { return k::smooth_abs(v, h); }, u, 1e-6),
                1e-5 * h)
        << u << " " << h;
    EXPECT_NEAR(k::smooth_sign_slope(u, h),
                central_difference([h](double v) { return k::smooth_sign(v, h); }, u, 1e-6),
                1e-4 * h * h)
        << u << " " << h;
  }
}

}  // namespace
