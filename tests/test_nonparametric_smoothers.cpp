// Kernel regression smoothers and the sign average: worked values, brute-force oracles over
// ordered neighbours, and the identities between the four exports.
#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
#include <random>
#include <vector>

#include "tavkit1.h"

namespace {

using Vec = std::vector<double>;

constexpr double kUnset = -777.0;  // marks outputs that must not be written

struct Smooth {
  Vec fit, second, work;  // second: leverage (tavnpr) or ok (tavnpr1, tavnpr2)
};

Smooth npr(Vec y, Vec x, int k, double code) {
  double n = static_cast<double>(y.size()), kk = k;
  Smooth r{Vec(y.size(), kUnset), Vec(y.size(), kUnset), Vec(2 * y.size(), kUnset)};
  EXPECT_EQ(
      tavnpr(y.data(), x.data(), &n, &kk, &code, r.fit.data(), r.second.data(), r.work.data()), 0);
  return r;
}

Smooth npr1(Vec y, Vec x, Vec z, int k, double code) {
  const size_t m = z.size() / (k > 0 ? k : 1);
  double n = static_cast<double>(y.size()), mm = static_cast<double>(m), kk = k;
  Smooth r{Vec(m, kUnset), Vec(m, kUnset), Vec(2 * m, kUnset)};
  EXPECT_EQ(tavnpr1(y.data(), x.data(), z.data(), &n, &mm, &kk, &code, r.fit.data(),
                    r.second.data(), r.work.data()),
            0);
  return r;
}

Smooth npr2(Vec y, Vec x, int k, double code, double own) {
  double n = static_cast<double>(y.size()), kk = k;
  Smooth r{Vec(y.size(), kUnset), Vec(y.size(), kUnset), Vec(2 * y.size(), kUnset)};
  EXPECT_EQ(tavnpr2(y.data(), x.data(), &n, &kk, &code, &own, r.fit.data(), r.second.data(),
                    r.work.data()),
            0);
  return r;
}

// Weight of a squared distance under each code, from the kernel table.
double table_weight(int code, double d) {
  switch (code) {
    case 1:
      return d < 1.0 ? (1.0 - d) * (1.0 - d) : 0.0;
    case 2:
      return d < 1.0 ? 1.0 - d : 0.0;
    default:
      return d < 20.0 ? std::exp(-d / 2.0) : 0.0;
  }
}

double sq_dist(const Vec& a, size_t i, const Vec& b, size_t j, int k) {
  double d = 0.0;
  for (int c = 0; c < k; ++c) {
    const double e = a[i * k + c] - b[j * k + c];
    d += e * e;
  }
  return d;
}

// Oracle: the neighbours of row p in increasing order, skipping p, then p itself when own.
// Each weight is w(d_pj) from p's side, which the pair loop reaches in the same order.
Smooth brute_force(const Vec& y, const Vec& x, int k, int code, bool own) {
  const size_t n = y.size();
  Smooth r{Vec(n), Vec(n), Vec(2 * n)};
  for (size_t p = 0; p < n; ++p) {
    double num = 0.0, den = 0.0;
    for (size_t j = 0; j < n; ++j) {
      if (j == p) continue;
      const double d = sq_dist(x, p, x, j, k);
      const double support = code == 3 ? 20.0 : 1.0;
      if (d < support) {
        const double w = table_weight(code, d);
        num += w * y[j];
        den += w;
      }
    }
    if (own) {
      num += y[p];
      den += 1.0;
    }
    r.work[2 * p] = num;
    r.work[2 * p + 1] = den;
    r.fit[p] = den != 0.0 ? num / den : 0.0;
    r.second[p] = den != 0.0 ? 1.0 / den : 0.0;
  }
  return r;
}

struct Data {
  Vec y, x;
  int k;
};

// Rows spread so that every code sees pairs inside and outside its support.
Data sample(int n, int k, double spread, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> z;
  Data d{Vec(n), Vec(static_cast<size_t>(n) * k), k};
  for (auto& v : d.x) v = spread * z(rng);
  for (int i = 0; i < n; ++i) d.y[i] = d.x[static_cast<size_t>(i) * k] + z(rng);
  return d;
}

struct WorkedCase {
  const char* what;
  Vec y, x;
  int k;
  double code;
  Vec fit, leverage;
};

TEST(KernelRegression, WorkedValues) {
  const double e05 = std::exp(-0.5);
  const double e10 = std::exp(-19.9601 / 2.0);
  const WorkedCase cases[] = {
      {"n = 1", {4.5}, {0.3}, 1, 1, {4.5}, {1.0}},
      {"n = 1 code 3", {4.5}, {0.3, 9.0}, 2, 3, {4.5}, {1.0}},
      // d = 0.25: biweight 0.5625, Epanechnikov 0.75.
      {"biweight",
       {1, 3},
       {0, 0.5},
       1,
       1,
       {(1 + 0.5625 * 3) / 1.5625, (3 + 0.5625 * 1) / 1.5625},
       {1 / 1.5625, 1 / 1.5625}},
      {"epanechnikov",
       {1, 3},
       {0, 0.5},
       1,
       2,
       {(1 + 0.75 * 3) / 1.75, (3 + 0.75) / 1.75},
       {1 / 1.75, 1 / 1.75}},
      {"code 2.9 acts as 2",
       {1, 3},
       {0, 0.5},
       1,
       2.9,
       {(1 + 0.75 * 3) / 1.75, (3 + 0.75) / 1.75},
       {1 / 1.75, 1 / 1.75}},
      // d = 1 exactly is outside the support of codes 1 and 2; code 3 weighs it exp(-1/2).
      {"d = 1 code 1", {1, 3}, {0, 1}, 1, 1, {1, 3}, {1, 1}},
      {"d = 1 code 2", {1, 3}, {0, 1}, 1, 2, {1, 3}, {1, 1}},
      {"d = 1 code 3",
       {1, 3},
       {0, 1},
       1,
       3,
       {(1 + e05 * 3) / (1 + e05), (3 + e05) / (1 + e05)},
       {1 / (1 + e05), 1 / (1 + e05)}},
      // d = 16 + 4 = 20 exactly: cut off; d = 16 + 3.9601 just below: about exp(-10).
      {"d = 20 code 3", {1, 3}, {0, 0, 4, 2}, 2, 3, {1, 3}, {1, 1}},
      {"d < 20 code 3",
       {1, 3},
       {0, 0, 4, 1.99},
       2,
       3,
       {(1 + e10 * 3) / (1 + e10), (3 + e10) / (1 + e10)},
       {1 / (1 + e10), 1 / (1 + e10)}},
  };
  for (const auto& c : cases) {
    const Smooth r = npr(c.y, c.x, c.k, c.code);
    for (size_t i = 0; i < c.y.size(); ++i) {
      EXPECT_EQ(r.fit[i], c.fit[i]) << c.what << " fit " << i << std::setprecision(17);
      EXPECT_EQ(r.second[i], c.leverage[i]) << c.what << " leverage " << i;
    }
  }
  EXPECT_NEAR(e10, std::exp(-10.0), 1e-6);  // just below the cut-off: about exp(-10)
}

TEST(KernelRegression, InvalidCodesZeroWorkAndWriteNothingElse) {
  const Data d = sample(6, 2, 0.4, 3);
  for (double code : {0.0, 4.0, -1.0, 0.99}) {
    const Smooth a = npr(d.y, d.x, 2, code);
    const Smooth b = npr2(d.y, d.x, 2, code, 1);
    const Smooth c = npr1(d.y, d.x, d.x, 2, code);
    for (const Smooth* r : {&a, &b, &c}) {
      for (double v : r->work) EXPECT_EQ(v, 0.0) << "code " << code;
      for (double v : r->fit) EXPECT_EQ(v, kUnset) << "code " << code;
      for (double v : r->second) EXPECT_EQ(v, kUnset) << "code " << code;
    }
  }
}

TEST(KernelRegression, NoRegressorsGiveTheSampleMean) {
  const Vec y = {0.3, -1.7, 2.25, 5.0, 0.125, -0.6, 3.3};
  double mean = 0.0;
  for (double v : y) mean += v;
  mean /= static_cast<double>(y.size());
  for (double code : {1.0, 2.0, 3.0}) {
    for (int k : {0, -2}) {
      const Smooth r = npr(y, {0.0}, k, code);
      for (size_t i = 0; i < y.size(); ++i) {
        EXPECT_NEAR(r.fit[i], mean, 1e-15 * 8) << "code " << code << " k " << k;
        EXPECT_EQ(r.second[i], 1.0 / 7.0) << "code " << code << " k " << k;
      }
    }
  }
}

// The pair loop credits each weight to both members in the order an observation-by-
// observation loop over its neighbours would: fit, leverage and work agree bit for bit.
TEST(KernelRegression, EqualsTheNeighbourLoopBitForBit) {
  for (int k : {1, 2, 3, 4, 6}) {
    const Data d = sample(60, k, 0.5 + 0.4 * k, 10 + k);
    for (int code : {1, 2, 3}) {
      const Smooth r = npr(d.y, d.x, k, code);
      const Smooth o = brute_force(d.y, d.x, k, code, true);
      EXPECT_EQ(r.fit, o.fit) << "k " << k << " code " << code;
      EXPECT_EQ(r.second, o.second) << "k " << k << " code " << code;
      EXPECT_EQ(r.work, o.work) << "k " << k << " code " << code;
      const Smooth loo = npr2(d.y, d.x, k, code, 0);
      const Smooth ol = brute_force(d.y, d.x, k, code, false);
      EXPECT_EQ(loo.fit, ol.fit) << "leave-one-out k " << k << " code " << code;
      EXPECT_EQ(loo.work, ol.work) << "leave-one-out k " << k << " code " << code;
      for (size_t i = 0; i < d.y.size(); ++i)
        EXPECT_EQ(loo.second[i], ol.work[2 * i + 1] != 0.0 ? 1.0 : 0.0);
    }
  }
}

TEST(KernelRegression, LeaveInEqualsTheSmootherWithItsDiagonal) {
  for (int k : {1, 3, 5}) {
    const Data d = sample(40, k, 0.6, 20 + k);
    for (int code : {1, 2, 3}) {
      const Smooth a = npr(d.y, d.x, k, code);
      for (double own : {1.0, -3.0, 0.5 + 0.6}) {
        const Smooth b = npr2(d.y, d.x, k, code, own);
        EXPECT_EQ(b.fit, a.fit) << "k " << k << " code " << code << " own " << own;
        EXPECT_EQ(b.work, a.work);
        for (double ok : b.second) EXPECT_EQ(ok, 1.0);
      }
    }
  }
}

TEST(KernelRegression, IsolatedObservationLeftOutOrIn) {
  // Row 3 is at d >= 1 from both others (d = 1 exactly from row 2).
  const Vec y = {1.0, 2.0, 9.0}, x = {0.0, 0.5, 1.5};
  for (double code : {1.0, 2.0}) {
    const Smooth out = npr2(y, x, 1, code, 0);
    EXPECT_EQ(out.second[2], 0.0);
    EXPECT_EQ(out.fit[2], 0.0);
    EXPECT_EQ(out.second[0], 1.0);
    EXPECT_EQ(out.fit[0], 2.0);  // only row 2 is its neighbour
    const Smooth in = npr2(y, x, 1, code, 1);
    EXPECT_EQ(in.second[2], 1.0);
    EXPECT_EQ(in.fit[2], 9.0);
  }
}

TEST(KernelRegression, WritesBackTheTruncatedIntegers) {
  Vec y = {1, 2, 3, 4, 5, 6}, x = {0, 0.1, 0.2, 0.3, 0.4, 9, 9, 9, 9, 9, 9, 9};
  double n = 5.7, k = 1.9, code = 2.2, own = 0.4;
  Vec fit(6, kUnset), ok(6, kUnset), work(12, kUnset);
  EXPECT_EQ(tavnpr2(y.data(), x.data(), &n, &k, &code, &own, fit.data(), ok.data(), work.data()),
            0);
  EXPECT_EQ(n, 5.0);
  EXPECT_EQ(k, 1.0);
  EXPECT_EQ(code, 2.0);
  EXPECT_EQ(own, 0.4);
  EXPECT_EQ(fit[5], kUnset) << "row 6 is beyond n";
  EXPECT_EQ(work[10], kUnset);
}

TEST(KernelRegressionAtPoints, MatchesTheSmootherAndTheDataLoop) {
  for (int k : {1, 2, 3, 5}) {
    const Data d = sample(50, k, 0.5 + 0.3 * k, 30 + k);
    for (int code : {1, 2, 3}) {
      // Evaluated at the data rows it is the leave-in smoother, summed in another order.
      const Smooth a = npr(d.y, d.x, k, code);
      const Smooth b = npr1(d.y, d.x, d.x, k, code);
      for (size_t i = 0; i < d.y.size(); ++i) {
        EXPECT_NEAR(b.fit[i], a.fit[i], 1e-13 * (1 + std::fabs(a.fit[i]))) << "k " << k;
        EXPECT_EQ(b.second[i], 1.0);
      }
      // At other points it is the data-ordered weighted mean.
      const Data z = sample(17, k, 1.2, 40 + k);
      const Smooth c = npr1(d.y, d.x, z.x, k, code);
      for (size_t j = 0; j < 17; ++j) {
        double num = 0.0, den = 0.0;
        for (size_t i = 0; i < d.y.size(); ++i) {
          const double w = table_weight(code, sq_dist(d.x, i, z.x, j, k));
          if (w != 0.0 || code == 3) {
            num += w * d.y[i];
            den += w;
          }
        }
        EXPECT_EQ(c.work[2 * j], num) << "k " << k << " code " << code << " point " << j;
        EXPECT_EQ(c.work[2 * j + 1], den);
        EXPECT_EQ(c.second[j], den != 0.0 ? 1.0 : 0.0);
        EXPECT_EQ(c.fit[j], den != 0.0 ? num / den : 0.0);
      }
    }
  }
}

TEST(KernelRegressionAtPoints, FarPointsAndNoDataAreNotFilled) {
  const Smooth far = npr1({1, 2}, {0, 0.5}, {0.25, 40.0}, 1, 3);
  EXPECT_EQ(far.second, (Vec{1.0, 0.0}));
  EXPECT_EQ(far.fit[1], 0.0);
  const Smooth none = npr1({}, {}, {0.25, 40.0}, 1, 1);
  EXPECT_EQ(none.second, (Vec{0.0, 0.0}));
  EXPECT_EQ(none.fit, (Vec{0.0, 0.0}));
  EXPECT_EQ(none.work, (Vec{0.0, 0.0, 0.0, 0.0}));
}

TEST(KernelRegressionAtPoints, NormalCutOffIsStrict) {
  // One data row at the origin; the points are at d = 16 + 4 = 20 exactly (cut off) and at
  // d = 16 + 3.9601 just below it (weight about exp(-10)).
  const double w = std::exp(-19.9601 / 2.0);
  const Smooth r = npr1({1.0}, {0.0, 0.0}, {4.0, 2.0, 4.0, 1.99}, 2, 3);
  EXPECT_EQ(r.second, (Vec{0.0, 1.0}));
  EXPECT_EQ(r.fit, (Vec{0.0, 1.0}));
  EXPECT_EQ(r.work, (Vec{0.0, 0.0, w, w}));
}

struct SignAverage {
  Vec g, dg, ok, work;
};

SignAverage npr4(Vec y, Vec x) {
  double n = static_cast<double>(y.size()) + 0.8;
  SignAverage r{Vec(y.size(), kUnset), Vec(y.size(), kUnset), Vec(y.size(), kUnset),
                Vec(4 * y.size(), kUnset)};
  EXPECT_EQ(tavnpr4(y.data(), x.data(), &n, r.g.data(), r.dg.data(), r.ok.data(), r.work.data()),
            0);
  EXPECT_EQ(n, static_cast<double>(y.size())) << "n is written back truncated";
  return r;
}

// g at observation i with its regressor moved to v, the other rows and the signs fixed.
double sign_average_at(const Vec& y, const Vec& x, size_t i, double v) {
  double num = 0.0, den = 0.0;
  for (size_t j = 0; j < y.size(); ++j) {
    if (j == i) continue;
    const double s = y[j] < y[i] ? 1.0 : (y[j] > y[i] ? -1.0 : 0.0);
    const double w = std::exp(-0.5 * (v - x[j]) * (v - x[j]));
    num += s * w;
    den += w;
  }
  return num / den;
}

TEST(SignLocalAverage, DerivativeIsTheCentralDifferenceInTheEvaluationPoint) {
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> u(0.0, 3.0);  // every u^2 < 20
  std::normal_distribution<double> z;
  for (int n : {2, 3, 8, 40}) {
    Vec y(n), x(n);
    for (int i = 0; i < n; ++i) {
      x[i] = u(rng);
      y[i] = std::round(2 * (x[i] + z(rng))) / 2;  // some ties
    }
    const SignAverage r = npr4(y, x);
    const double h = 1e-5;
    for (int i = 0; i < n; ++i) {
      ASSERT_EQ(r.ok[i], 1.0);
      EXPECT_NEAR(r.g[i], sign_average_at(y, x, i, x[i]), 1e-14);
      const double cd =
          (sign_average_at(y, x, i, x[i] + h) - sign_average_at(y, x, i, x[i] - h)) / (2 * h);
      EXPECT_NEAR(r.dg[i], cd, 1e-8) << "n " << n << " i " << i;
    }
  }
}

TEST(SignLocalAverage, WorkedValuesAndEmptyNeighbourhoods) {
  // Equal responses: every sign is 0.
  const SignAverage eq = npr4({2, 2, 2}, {0.0, 0.5, 1.5});
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(eq.ok[i], 1.0);
    EXPECT_EQ(eq.g[i], 0.0);
    EXPECT_EQ(eq.dg[i], 0.0);
  }
  // Row 3 is far (u^2 >= 20) from both others: nothing enters its sums, W1 included.
  const SignAverage far = npr4({1, 0, 5}, {0.0, 1.0, 10.0});
  EXPECT_EQ(far.ok[2], 0.0);
  EXPECT_EQ(far.g[2], 0.0);
  EXPECT_EQ(far.dg[2], 0.0);
  for (int c = 0; c < 4; ++c) EXPECT_EQ(far.work[8 + c], 0.0);
  // Rows 1 and 2 see only each other, w = exp(-1/2): g = +1 and -1, dg = 0.
  const double w = std::exp(-0.5);
  EXPECT_EQ(far.g[0], 1.0);
  EXPECT_EQ(far.g[1], -1.0);
  EXPECT_EQ((Vec{far.work[0], far.work[1], far.work[2], far.work[3]}), (Vec{w, w, w, w}));
  EXPECT_EQ(far.dg[0], 0.0);
  const SignAverage one = npr4({3}, {1});
  EXPECT_EQ(one.ok[0], 0.0);
}

TEST(SignLocalAverage, CutOffAtASquaredGapOfTwenty) {
  // No double u has u * u == 20 exactly; these are the neighbours on either side of it.
  struct Case {
    double u;
    double ok;
  };
  const Case cases[] = {{4.472135954999579, 1.0}, {4.47213595499958, 0.0}};
  for (const Case& c : cases) {
    ASSERT_EQ(c.u * c.u < 20.0, c.ok == 1.0) << std::setprecision(17) << c.u;
    const SignAverage r = npr4({1, 0}, {0.0, c.u});
    const double w = c.ok == 1.0 ? std::exp(-(c.u * c.u) / 2.0) : 0.0;
    EXPECT_EQ(r.ok, (Vec{c.ok, c.ok})) << std::setprecision(17) << c.u;
    EXPECT_EQ(r.g, (Vec{c.ok, -c.ok})) << std::setprecision(17) << c.u;
    // Row 1 at 0 sees u = -c.u, row 2 sees +c.u.
    EXPECT_EQ(r.work, (Vec{w, w, c.u * w, c.u * w, -w, w, c.u * w, -(c.u * w)}))
        << std::setprecision(17) << c.u;
  }
}

// Ordered neighbours j = 1..n, j != i, accumulated in j order from zero: the oracle of the
// sums; g and dg follow from them by the quotient rule.
TEST(SignLocalAverage, SumsEqualTheOrderedNeighbourLoopBitForBit) {
  std::mt19937_64 rng(21);
  std::normal_distribution<double> z;
  for (int n : {2, 9, 50}) {
    Vec y(n), x(n);
    for (int i = 0; i < n; ++i) {
      x[i] = 2.0 * z(rng);               // some gaps beyond the cut-off
      y[i] = std::round(x[i] + z(rng));  // ties
    }
    const SignAverage r = npr4(y, x);
    for (int i = 0; i < n; ++i) {
      double w0 = 0.0, w1 = 0.0, w2 = 0.0, w3 = 0.0;
      for (int j = 0; j < n; ++j) {
        if (j == i) continue;
        const double s = y[j] < y[i] ? 1.0 : (y[j] > y[i] ? -1.0 : 0.0);
        const double u = x[i] - x[j];
        if (!(u * u < 20.0)) continue;
        const double w = std::exp(-(u * u) / 2.0);
        w0 += s * w;
        w1 += w;
        w2 -= u * (s * w);
        w3 -= u * w;
      }
      EXPECT_EQ((Vec{r.work[4 * i], r.work[4 * i + 1], r.work[4 * i + 2], r.work[4 * i + 3]}),
                (Vec{w0, w1, w2, w3}))
          << "n " << n << " i " << i;
      if (w1 != 0.0) {
        EXPECT_EQ(r.g[i], w0 / w1);
        EXPECT_EQ(r.dg[i], (w1 * w2 - w0 * w3) / (w1 * w1));
      }
    }
  }
}

}  // namespace
