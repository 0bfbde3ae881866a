// Pairwise average-derivative sums: worked values, the kernel-gradient identity they come
// from, and the identities between the three exports.
#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
#include <limits>
#include <random>
#include <vector>

#include "tavkit1.h"

namespace {

using Vec = std::vector<double>;

constexpr double kUnset = -777.0;
constexpr double kInvSqrt2Pi12 = 0.398942280401;  // the twelve-digit constant of the sums

struct Sums {
  Vec s, scratch;
};

struct Problem {
  Vec y, x;
  int n, m, k;
};

// Calls tavpss (variant 0), tavpss1 (1) or tavpss2 (2) with its own copies of the data.
Sums call(const Problem& p, int variant, double nu = 0, double code = 1) {
  Vec y = p.y, x = p.x;
  double n = p.n, m = p.m, k = p.k;
  Sums r{Vec(std::max(1, p.k * p.m), kUnset), Vec(std::max(1, p.k), kUnset)};
  int rc = -1;
  if (variant == 0) rc = tavpss(y.data(), x.data(), &n, &m, &k, r.scratch.data(), r.s.data());
  if (variant == 1) rc = tavpss1(y.data(), x.data(), &n, &m, &k, &nu, r.scratch.data(), r.s.data());
  if (variant == 2)
    rc = tavpss2(y.data(), x.data(), &n, &m, &k, &nu, r.scratch.data(), &code, r.s.data());
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(y, p.y);
  EXPECT_EQ(x, p.x);
  return r;
}

Problem sample(int n, int m, int k, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> z;
  Problem p{Vec(static_cast<size_t>(n) * m), Vec(static_cast<size_t>(n) * k), n, m, k};
  for (auto& v : p.x) v = 0.8 * z(rng);
  for (int i = 0; i < n; ++i)
    for (int c = 0; c < m; ++c) p.y[i * m + c] = p.x[i * k] * (c + 1) + z(rng);
  return p;
}

TEST(AverageDerivative, WorkedValues) {
  const Problem two{{0, 1}, {0, 1}, 2, 1, 1};
  const double s = call(two, 0).s[0];
  EXPECT_EQ(s, std::exp(-0.5) * kInvSqrt2Pi12) << std::setprecision(17) << s;
  EXPECT_NE(s, std::exp(-0.5) * 0.3989422804014327) << "the constant is the twelve-digit decimal";
  EXPECT_NEAR(s, 0.24197, 1e-5);
  EXPECT_EQ(call(two, 0).scratch[0], 1.0) << "scratch holds the difference row 2 - row 1";

  // X = (0, 1, 5), Y = (0, 2, 7): only the pair (2, 1) has Q = 1/7 < 1, with u = 1, delta = 2.
  const Problem three{{0, 2, 7}, {0, 1, 5}, 3, 1, 1};
  EXPECT_EQ(call(three, 1, 0).s[0], 2.0) << "power 0: uniform weight";
  EXPECT_EQ(call(three, 1, -2.5).s[0], 2.0) << "negative power: uniform weight";
  const double w = (1.0 - 1.0 / 7.0) * (1.0 - 1.0 / 7.0);
  EXPECT_EQ(call(three, 1, 2.9).s[0], w * 2.0) << "power 2.9 acts as 2";
  EXPECT_EQ(call(three, 1, 2).scratch[0], 4.0) << "last pair (3, 2)";

  // u = (1, 2): each square is divided by 7 before it is added, 1/7 + 4/7 (not 5/7).
  const Problem split{{0, 1}, {0, 0, 1, 2}, 2, 1, 2};
  const double w12 = 1.0 - (1.0 / 7.0 + 4.0 / 7.0);
  ASSERT_NE(w12, 1.0 - 5.0 / 7.0);
  EXPECT_EQ(call(split, 1, 1).s, (Vec{w12 * 1.0, w12 * 2.0}));

  // k = 3: kappa is three successive products, which differs from pow in the last bit.
  const Problem cube{{0, 1}, {0, 0, 0, 1, 0, 0}, 2, 1, 3};
  const double kappa3 = kInvSqrt2Pi12 * kInvSqrt2Pi12 * kInvSqrt2Pi12;
  ASSERT_NE(kappa3, std::pow(kInvSqrt2Pi12, 3));
  EXPECT_EQ(call(cube, 0).s, (Vec{std::exp(-0.5) * kappa3, 0.0, 0.0}));
}

TEST(AverageDerivative, FewRowsAndIdenticalRows) {
  for (int variant : {0, 1, 2}) {
    for (int n : {0, 1}) {
      const Sums r = call(Problem{{3, 4}, {1, 2}, n, 2, 1}, variant, 1, 2);
      EXPECT_EQ(r.s[0], 0.0);
      EXPECT_EQ(r.s[1], 0.0);
      EXPECT_EQ(r.scratch[0], kUnset) << "scratch untouched with n = " << n;
    }
    // Identical regressor rows: zero difference, zero contribution whatever the responses.
    const Sums same = call(Problem{{3, -9, 100, 4}, {1, 2, 1, 2}, 2, 2, 2}, variant, 1, 2);
    for (double v : same.s) EXPECT_EQ(v, 0.0);
  }
}

TEST(AverageDerivative, PolynomialWeightCutsOffAtQEqualToOne) {
  // u = (2, 1.7320508075688774): 4/7 + u_2^2/7 is exactly 1.0 in double arithmetic, so the
  // weight is 0 and the pair is skipped, even with an infinite response difference.
  const double inf = std::numeric_limits<double>::infinity();
  const Problem edge{{0, inf}, {0, 0, 2, 1.7320508075688774}, 2, 1, 2};
  for (double nu : {0.0, 1.0, 3.0}) {
    const Sums r = call(edge, 1, nu);
    EXPECT_EQ(r.s, (Vec{0.0, 0.0})) << "nu " << nu;
    EXPECT_EQ(r.scratch, (Vec{2, 1.7320508075688774}));
    EXPECT_EQ(call(edge, 2, nu, 2).s, (Vec{0.0, 0.0}));
  }
  // The normal weight never skips: an underflowed weight times an infinite difference is NaN.
  const Problem far{{0, inf}, {0, 60}, 2, 1, 1};
  EXPECT_TRUE(std::isnan(call(far, 0).s[0]));
  EXPECT_EQ(call(far, 2, 0, 1).s[0], 0.0) << "code 1 of tavpss2 skips zero weights";
}

TEST(AverageDerivative, CodedFormEqualsTheTwoKernelsBitForBit) {
  for (int k : {1, 2, 3, 5}) {
    for (int m : {1, 2, 3}) {
      const Problem p = sample(45, m, k, 100 * k + m);
      const Sums normal = call(p, 0);
      const Sums coded1 = call(p, 2, 7, 1.6);
      EXPECT_EQ(coded1.s, normal.s) << "k " << k << " m " << m;
      EXPECT_EQ(coded1.scratch, normal.scratch);
      for (double nu : {0.0, 1.0, 2.0, 4.0}) {
        const Sums poly = call(p, 1, nu);
        const Sums coded2 = call(p, 2, nu, 2);
        EXPECT_EQ(coded2.s, poly.s) << "k " << k << " m " << m << " nu " << nu;
        EXPECT_EQ(coded2.scratch, poly.scratch);
      }
    }
  }
}

// Plain reference loop: pairs i = 2..n, j = 1..i-1, responses outer and regressors inner
// for each pair, then kappa once at the end. `transposed` walks j outer instead, only to
// check that the fixture tells the two pair orders apart.
Vec reference_sums(const Problem& p, bool normal, int nu, bool transposed) {
  const int n = p.n, m = p.m, k = p.k;
  Vec s(static_cast<size_t>(k) * m, 0.0), u(k);
  auto pair = [&](int i, int j) {
    double q = 0.0;
    for (int r = 0; r < k; ++r) {
      u[r] = p.x[i * k + r] - p.x[j * k + r];
      q += normal ? u[r] * u[r] : (u[r] * u[r]) / 7.0;
    }
    double w = 1.0;
    if (normal) {
      w = std::exp(-0.5 * q);
    } else if (q < 1.0) {
      for (int t = 0; t < nu; ++t) w *= 1.0 - q;
    } else {
      return;
    }
    for (int c = 0; c < m; ++c) {
      const double delta = p.y[i * m + c] - p.y[j * m + c];
      for (int r = 0; r < k; ++r) s[r * m + c] += (w * u[r]) * delta;
    }
  };
  if (transposed) {
    for (int j = 0; j < n; ++j)
      for (int i = j + 1; i < n; ++i) pair(i, j);
  } else {
    for (int i = 1; i < n; ++i)
      for (int j = 0; j < i; ++j) pair(i, j);
  }
  if (normal) {
    double kappa = 1.0;
    for (int r = 0; r < k; ++r) kappa *= kInvSqrt2Pi12;
    for (double& v : s) v *= kappa;
  }
  return s;
}

TEST(AverageDerivative, EqualsThePlainPairLoopBitForBit) {
  for (int k : {1, 2, 3, 6}) {
    for (int m : {1, 3}) {
      const Problem p = sample(70, m, k, 300 + 10 * k + m);
      const Vec normal = reference_sums(p, true, 0, false);
      ASSERT_NE(normal, reference_sums(p, true, 0, true)) << "fixture: pair orders agree";
      EXPECT_EQ(call(p, 0).s, normal) << "k " << k << " m " << m;
      for (int nu : {0, 1, 3}) {
        const Vec poly = reference_sums(p, false, nu, false);
        if (nu == 3) {
          ASSERT_NE(poly, reference_sums(p, false, nu, true)) << "fixture: pair orders agree";
        }
        EXPECT_EQ(call(p, 1, nu).s, poly) << "k " << k << " m " << m << " nu " << nu;
      }
    }
  }
}

TEST(AverageDerivative, OtherCodesLeaveZeroSums) {
  const Problem p = sample(10, 2, 3, 7);
  for (double code : {0.0, 3.0, -1.0, 0.9}) {
    const Sums r = call(p, 2, 1, code);
    for (double v : r.s) EXPECT_EQ(v, 0.0) << "code " << code;
  }
}

// Column c of S depends only on column c of Y, and doubling Y doubles S exactly.
TEST(AverageDerivative, ColumnsAreSeparateAndScaleExactly) {
  const Problem p = sample(30, 3, 2, 11);
  for (int variant : {0, 1}) {
    const Sums all = call(p, variant, 2);
    for (int c = 0; c < 3; ++c) {
      Problem one{Vec(30), p.x, 30, 1, 2};
      for (int i = 0; i < 30; ++i) one.y[i] = p.y[i * 3 + c];
      const Sums col = call(one, variant, 2);
      for (int r = 0; r < 2; ++r) EXPECT_EQ(col.s[r], all.s[r * 3 + c]) << "r " << r << " c " << c;
    }
    Problem twice = p;
    for (auto& v : twice.y) v *= 2;
    const Sums doubled = call(twice, variant, 2);
    for (size_t e = 0; e < all.s.size(); ++e) EXPECT_EQ(doubled.s[e], 2 * all.s[e]);
  }
}

// Each summand is -(1/a) grad K(X_i - X_j) (Y_i - Y_j) for the kernel K behind the weight:
// the k-variate normal density (a = 1) or (1 - |u|^2/7)^(nu+1) (a = 2(nu+1)/7). The gradient
// is taken here by central differences of K.
TEST(AverageDerivative, IsTheKernelGradientSum) {
  for (int k : {1, 2, 3}) {
    const Problem p = sample(25, 2, k, 50 + k);
    const double density_constant = std::pow(kInvSqrt2Pi12, k);
    auto normal_density = [&](const Vec& u) {
      double q = 0;
      for (double v : u) q += v * v;
      return density_constant * std::exp(-q / 2);
    };
    for (int nu : {-1, 2, 3}) {
      const bool normal = nu < 0;
      auto poly = [&](const Vec& u) {
        double q = 0;
        for (double v : u) q += v * v;
        return q < 7 ? std::pow(1 - q / 7, nu + 1) : 0.0;
      };
      const double a = normal ? 1.0 : 2.0 * (nu + 1) / 7.0;
      Vec expected(k * 2, 0.0);
      const double h = 1e-6;
      for (int i = 1; i < p.n; ++i) {
        for (int j = 0; j < i; ++j) {
          Vec u(k);
          for (int r = 0; r < k; ++r) u[r] = p.x[i * k + r] - p.x[j * k + r];
          for (int r = 0; r < k; ++r) {
            Vec up = u, dn = u;
            up[r] += h;
            dn[r] -= h;
            const double grad = normal ? (normal_density(up) - normal_density(dn)) / (2 * h)
                                       : (poly(up) - poly(dn)) / (2 * h);
            for (int c = 0; c < 2; ++c)
              expected[r * 2 + c] -= grad / a * (p.y[i * 2 + c] - p.y[j * 2 + c]);
          }
        }
      }
      const Sums r = normal ? call(p, 0) : call(p, 1, nu);
      for (int e = 0; e < 2 * k; ++e)
        EXPECT_NEAR(r.s[e], expected[e], 1e-6 * (1 + std::fabs(expected[e])))
            << "k " << k << " nu " << nu << " entry " << e;
    }
  }
}

}  // namespace
