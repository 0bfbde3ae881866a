// Reverse-time product-limit masses and partial moments: worked values, the empirical
// distribution without censoring, and a brute-force product over the risk sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "tavkit1.h"

namespace {

using Vec = std::vector<double>;

constexpr double kUnset = -777.0;

struct Estimate {
  Vec mass, f_before, f_at, moment, cdf;
};

Estimate kapm(Vec t, Vec delta, Vec s, double code) {
  double n = static_cast<double>(t.size()) + 0.6;
  const size_t sz = t.size();
  Estimate e{delta, Vec(sz, kUnset), Vec(sz, kUnset), Vec(sz, kUnset), Vec(sz, kUnset)};
  const Vec t_in = t, s_in = s;
  EXPECT_EQ(tavkapm(&n, t.data(), e.mass.data(), s.data(), e.f_before.data(), e.f_at.data(),
                    e.moment.data(), e.cdf.data(), &code),
            0);
  EXPECT_EQ(n, static_cast<double>(sz) + 0.6) << "n is not written back";
  EXPECT_EQ(t, t_in);
  EXPECT_EQ(s, s_in);
  return e;
}

void expect_near(const Vec& a, const Vec& b, double tol, const char* what) {
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], tol) << what << " " << i;
}

TEST(ProductLimit, WorkedValues) {
  struct Case {
    Vec delta, f_at, f_before, mass;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {{1, 1, 1}, {1.0 / 3, 2.0 / 3, 1}, {0, 1.0 / 3, 2.0 / 3}, {1.0 / 3, 1.0 / 3, 1.0 / 3}},
      {{1, 1, 0}, {0.5, 1, 1}, {0, 0.5, 1}, {0.5, 0.5, 0}},
      {{nan, 1, 0}, {0.5, 1, 1}, {0, 0.5, 1}, {0.5, 0.5, 0}},  // delta_1 is never read
      {{1}, {1}, {0}, {1}},
  };
  for (const Case& c : cases) {
    const Vec t = {1.0, 2.0, 3.0};
    const Estimate e =
        kapm(Vec(t.begin(), t.begin() + c.delta.size()), c.delta, Vec(c.delta.size(), 0.0), 5);
    expect_near(e.f_at, c.f_at, 1e-15, "F_at");
    expect_near(e.f_before, c.f_before, 1e-15, "F_before");
    expect_near(e.mass, c.mass, 1e-15, "mass");
    EXPECT_EQ(e.moment, Vec(c.delta.size(), kUnset)) << "code 5 leaves moment";
    EXPECT_EQ(e.cdf, Vec(c.delta.size(), kUnset)) << "code 5 leaves cdf";
  }
  // n = 1 under code 1: the single point at or below s, or above it.
  const Estimate below = kapm({2.5}, {0}, {3.0}, 1);
  EXPECT_EQ(below.moment[0], 2.5);
  EXPECT_EQ(below.cdf[0], 1.0);
  const Estimate above = kapm({2.5}, {1}, {2.0}, 1);
  EXPECT_EQ(above.moment[0], 0.0);
  EXPECT_EQ(above.cdf[0], 0.0);
}

TEST(ProductLimit, EvaluationPointOnASamplePoint) {
  // Masses 1/3 each; s = 2 is a sample point: code 1 counts it, code 2 does not.
  const Vec t = {1, 2, 4}, delta = {1, 1, 1}, s = {2, 0, 4};
  const Estimate m1 = kapm(t, delta, s, 1);
  expect_near(m1.moment, {(1.0 + 2.0) / 3, 0, 7.0 / 3}, 1e-15, "partial moment");
  expect_near(m1.cdf, {2.0 / 3, 0, 1}, 1e-15, "cdf");
  const Estimate m2 = kapm(t, delta, s, 2.7);
  expect_near(m2.moment, {2.0 / 3, (1.0 + 2.0 + 4.0) / 3, 0}, 1e-15, "excess");
  EXPECT_EQ(m2.cdf, Vec(3, kUnset)) << "code 2 leaves cdf";
}

Vec sorted_sample(int n, std::mt19937_64& rng) {
  std::uniform_int_distribution<int> pick(0, 2 * n);  // ties happen
  Vec t(n);
  for (auto& v : t) v = 0.5 * pick(rng);
  std::sort(t.begin(), t.end());
  return t;
}

TEST(ProductLimit, WithoutCensoringIsTheEmpiricalDistribution) {
  std::mt19937_64 rng(8);
  for (int n : {1, 2, 7, 30}) {
    const Vec t = sorted_sample(n, rng);
    Vec s = sorted_sample(n, rng);
    std::shuffle(s.begin(), s.end(), rng);
    const Estimate m1 = kapm(t, Vec(n, 1.0), s, 1);
    const Estimate m2 = kapm(t, Vec(n, 1.0), s, 2);
    for (int k = 0; k < n; ++k) {
      EXPECT_NEAR(m1.f_at[k], (k + 1.0) / n, 1e-14);
      EXPECT_NEAR(m1.mass[k], 1.0 / n, 1e-14);
    }
    for (int m = 0; m < n; ++m) {
      double first = 0, below = 0, excess = 0;
      for (double v : t) {
        if (v <= s[m]) {
          first += v;
          below += 1;
        } else {
          excess += v - s[m];
        }
      }
      EXPECT_NEAR(m1.moment[m], first / n, 1e-13) << "n " << n << " s " << s[m];
      EXPECT_NEAR(m1.cdf[m], below / n, 1e-14) << "n " << n << " s " << s[m];
      EXPECT_NEAR(m2.moment[m], excess / n, 1e-13) << "n " << n << " s " << s[m];
    }
  }
}

TEST(ProductLimit, EqualsTheProductOverRiskSets) {
  std::mt19937_64 rng(9);
  std::bernoulli_distribution observed(0.6);
  for (int n : {2, 5, 12, 40}) {
    const Vec t = sorted_sample(n, rng);
    Vec delta(n);
    for (auto& d : delta) d = observed(rng) ? 1.0 : 0.0;
    Vec s = t;
    s.push_back(-1.0);
    std::shuffle(s.begin(), s.end(), rng);
    s.resize(n);
    const Estimate e1 = kapm(t, delta, s, 1);
    const Estimate e2 = kapm(t, delta, s, 2);
    // F at point k: product, over the later points i, of one minus delta_i over the size of
    // the risk set {points 1..i}; the mass is F_at minus the same product just below.
    auto f_at = [&](int k) {
      double f = 1.0;
      for (int i = k + 1; i < n; ++i) {
        const double risk = i + 1.0;  // the points at or below t_i (i from 0)
        f *= 1.0 - delta[i] / risk;
      }
      return f;
    };
    Vec mass(n);
    for (int k = 0; k < n; ++k) {
      const double before = k == 0 ? 0.0 : f_at(k - 1);
      EXPECT_NEAR(e1.f_at[k], f_at(k), 1e-14) << "n " << n << " k " << k;
      EXPECT_NEAR(e1.f_before[k], before, 1e-14);
      mass[k] = f_at(k) - before;
      EXPECT_NEAR(e1.mass[k], mass[k], 1e-14);
      if (k > 0 && delta[k] == 0.0) {
        EXPECT_EQ(e1.mass[k], 0.0) << "a censored point has no mass";
      }
    }
    double total = 0;
    for (double p : e1.mass) total += p;
    EXPECT_NEAR(total, 1.0, 1e-14);
    for (int m = 0; m < n; ++m) {
      double first = 0, below = 0, excess = 0;
      for (int k = 0; k < n; ++k) {
        if (t[k] <= s[m]) {
          first += t[k] * mass[k];
          below += mass[k];
        } else {
          excess += (t[k] - s[m]) * mass[k];
        }
      }
      EXPECT_NEAR(e1.moment[m], first, 1e-13);
      EXPECT_NEAR(e1.cdf[m], below, 1e-14);
      EXPECT_NEAR(e2.moment[m], excess, 1e-13);
    }
  }
}

// The recursion runs from the last point down, F_before_k is F_at_{k-1}, and the masses are
// F_at - F_before (not delta_k / k * F_at_k, which rounds differently); the moments add the
// returned masses in increasing k. All of it exactly.
TEST(ProductLimit, RecursionMassesAndMomentsHoldExactly) {
  std::mt19937_64 rng(12);
  std::bernoulli_distribution observed(0.7);
  for (int n : {1, 3, 17, 60}) {
    const Vec t = sorted_sample(n, rng);
    Vec delta(n), s = sorted_sample(n, rng);
    for (auto& d : delta) d = observed(rng) ? 1.0 : 0.0;
    std::shuffle(s.begin(), s.end(), rng);
    const Estimate e1 = kapm(t, delta, s, 1);
    const Estimate e2 = kapm(t, delta, s, 2);
    EXPECT_EQ(e1.f_at[n - 1], 1.0);
    EXPECT_EQ(e1.f_before[0], 0.0);
    for (int k = n - 1; k >= 1; --k) {
      EXPECT_EQ(e1.f_at[k - 1], (1.0 - delta[k] / (k + 1.0)) * e1.f_at[k]) << "n " << n;
      EXPECT_EQ(e1.f_before[k], e1.f_at[k - 1]) << "n " << n << " k " << k;
    }
    for (int k = 0; k < n; ++k) {
      EXPECT_EQ(e1.mass[k], e1.f_at[k] - e1.f_before[k]) << "n " << n << " k " << k;
    }
    EXPECT_EQ(e2.mass, e1.mass);
    for (int m = 0; m < n; ++m) {
      double first = 0.0, below = 0.0, excess = 0.0;
      for (int k = 0; k < n; ++k) {
        if (t[k] <= s[m]) {
          first += t[k] * e1.mass[k];
          below += e1.mass[k];
        } else {
          excess += (t[k] - s[m]) * e1.mass[k];
        }
      }
      EXPECT_EQ(e1.moment[m], first) << "n " << n << " m " << m;
      EXPECT_EQ(e1.cdf[m], below) << "n " << n << " m " << m;
      EXPECT_EQ(e2.moment[m], excess) << "n " << n << " m " << m;
    }
  }
}

TEST(ProductLimit, ScansOfTheTwoMomentCodes) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    Vec t, delta, s;
    Vec moment1, cdf1, moment2;
  };
  const Case cases[] = {
      // Unsorted t: code 1 stops at the first point above s (t_2 = 5), so t_3 = 2 is not
      // counted; code 2 scans every point.
      {"unsorted",
       {1, 5, 2},
       {1, 1, 1},
       {3, 3, 3},
       {1.0 / 3, 1.0 / 3, 1.0 / 3},
       {1.0 / 3, 1.0 / 3, 1.0 / 3},
       {2.0 / 3, 2.0 / 3, 2.0 / 3}},
      // A censored last point at infinity has mass 0: code 1 reaches it only at s = inf and
      // skips it; code 2 forms (inf - s) * 0 for every finite s.
      {"massless point at infinity",
       {1, 2, inf},
       {1, 1, 0},
       {inf, 2, 0},
       {1.5, 1.5, 0},
       {1, 1, 0},
       {0, NAN, NAN}},
  };
  for (const Case& c : cases) {
    const Estimate e1 = kapm(c.t, c.delta, c.s, 1);
    const Estimate e2 = kapm(c.t, c.delta, c.s, 2);
    for (size_t m = 0; m < c.s.size(); ++m) {
      EXPECT_NEAR(e1.moment[m], c.moment1[m], 1e-15) << c.what << " m " << m;
      EXPECT_NEAR(e1.cdf[m], c.cdf1[m], 1e-15) << c.what << " m " << m;
      if (std::isnan(c.moment2[m])) {
        EXPECT_TRUE(std::isnan(e2.moment[m])) << c.what << " m " << m;
      } else {
        EXPECT_NEAR(e2.moment[m], c.moment2[m], 1e-15) << c.what << " m " << m;
      }
    }
  }
}

TEST(ProductLimit, NoPointsWriteNothing) {
  // n >= 1 is required; with n <= 0 there is no last point to anchor the product, and no
  // argument is written.
  for (double n : {0.0, 0.7, -2.0}) {
    Vec t = {1.0}, delta = {1.0}, s = {1.0};
    Vec fb = {kUnset}, fa = {kUnset}, moment = {kUnset}, cdf = {kUnset};
    double code = 1.0;
    EXPECT_EQ(tavkapm(&n, t.data(), delta.data(), s.data(), fb.data(), fa.data(), moment.data(),
                      cdf.data(), &code),
              0);
    EXPECT_EQ(delta, Vec{1.0}) << "n " << n;
    EXPECT_EQ(fb, Vec{kUnset}) << "n " << n;
    EXPECT_EQ(fa, Vec{kUnset}) << "n " << n;
    EXPECT_EQ(moment, Vec{kUnset}) << "n " << n;
    EXPECT_EQ(cdf, Vec{kUnset}) << "n " << n;
  }
}

}  // namespace
