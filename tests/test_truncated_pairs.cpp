// Differenced data of the middle-region pairs of a truncated sample, and the iteration a host
// runs on them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "tavkit1.h"

namespace {

constexpr double kUntouched = -777.25;

struct PairData {
  int count;
  std::vector<double> dy, dx, xb;  // dy and dx have `rows` rows, unwritten ones kUntouched
};

// tavtrpr with output arrays of `rows` rows (at least cap), so writes past cap would show.
PairData middle_pairs(const std::vector<double>& y, const std::vector<double>& x, int k, int cap,
                      const std::vector<double>& b, int rows) {
  std::vector<double> yy = y, xx = x, bb = b;
  const int n = static_cast<int>(y.size());
  // Fractions that truncate back to the integers.
  const double dk0 = k + (k < 0 ? -0.5 : 0.5);
  double dk = dk0, dcap = cap + (cap < 0 ? -0.5 : 0.5), dn = n + 0.25, count = kUntouched;
  PairData p{0, std::vector<double>(std::max(rows, 1), kUntouched),
             std::vector<double>(std::max(rows * k, 1), kUntouched),
             std::vector<double>(std::max(n, 1), kUntouched)};
  EXPECT_EQ(tavtrpr(yy.data(), xx.data(), &dk, &dcap, &dn, p.dy.data(), p.dx.data(), bb.data(),
                    p.xb.data(), &count),
            0);
  EXPECT_EQ(yy, y);
  EXPECT_EQ(xx, x);
  EXPECT_EQ(bb, b);
  EXPECT_EQ(dk, dk0);
  EXPECT_EQ(dn, n + 0.25);
  EXPECT_EQ(count, std::floor(count));
  p.count = static_cast<int>(count);
  p.dy.resize(rows);
  p.dx.resize(static_cast<size_t>(rows) * std::max(k, 0));
  p.xb.resize(n);
  return p;
}

struct WorkedPair {
  const char* what;
  std::vector<double> y, x;  // k = 1, b = 1, so xb = x and d = x_2 - x_1
  bool stored;
};

TEST(TruncatedMiddlePairs, WorkedPairs) {
  const WorkedPair cases[] = {
      {"inside: d = 1.5 < y_2 = 2 and -d < y_1", {1, 2}, {0, 1.5}, true},
      {"d exactly y_t", {1, 2}, {0, 2}, false},
      {"d exactly -y_j", {1, 2}, {1, 0}, false},
      {"above", {1, 2}, {0, 5}, false},
      {"below", {1, 2}, {5, 0}, false},
      {"just inside the lower bound", {1, 2}, {0.9999999999, 0}, true},
      {"non-positive outcomes: empty region", {-1, 0.5}, {0, -0.75}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto p = middle_pairs(c.y, c.x, 1, 1, {1.0}, 2);
    EXPECT_EQ(p.xb, c.x);
    EXPECT_EQ(p.count, c.stored ? 1 : 0);
    // The later observation comes first in every difference.
    const std::vector<double> dy = {c.stored ? c.y[1] - c.y[0] : kUntouched, kUntouched};
    const std::vector<double> dx = {c.stored ? c.x[1] - c.x[0] : kUntouched, kUntouched};
    EXPECT_EQ(p.dy, dy);
    EXPECT_EQ(p.dx, dx);
  }
}

struct CapacityCase {
  int cap, count, stored;
};

// Three observations whose pairs all qualify, stored in the order (2,1), (3,1), (3,2).
TEST(TruncatedMiddlePairs, CapacityAndOrder) {
  const std::vector<double> y = {5, 7, 11}, x = {0.5, 10, 0, 20, 1, 40};
  const std::vector<double> b = {0.25, 0.0};
  const std::vector<double> dy = {7 - 5, 11 - 5, 11 - 7};
  const std::vector<double> dx = {0 - 0.5, 20 - 10, 1 - 0.5, 40 - 10, 1 - 0, 40 - 20};
  const CapacityCase cases[] = {{-2, 1, 0}, {0, 1, 0}, {1, 2, 1}, {2, 3, 2}, {3, 3, 3}, {5, 3, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "cap " << c.cap);
    const int rows = 5;
    const auto p = middle_pairs(y, x, 2, c.cap, b, rows);
    EXPECT_EQ(p.count, c.count);
    for (int r = 0; r < rows; ++r) {
      EXPECT_EQ(p.dy[r], r < c.stored ? dy[r] : kUntouched) << "row " << r;
      for (int e = 0; e < 2; ++e)
        EXPECT_EQ(p.dx[r * 2 + e], r < c.stored ? dx[r * 2 + e] : kUntouched) << "row " << r;
    }
  }
}

// Pairs qualify when both outcomes are positive (k <= 0: every index value is 0).
TEST(TruncatedMiddlePairs, NoRegressors) {
  const std::vector<double> y = {1, 0, 2, 3};  // qualifying: (3,1), (4,1), (4,3)
  const CapacityCase cases[] = {{10, 3, 3}, {3, 3, 3}, {2, 3, 2}, {0, 1, 0}};
  for (int k : {0, -1})
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << "k " << k << " cap " << c.cap);
      const auto p = middle_pairs(y, {}, k, c.cap, {}, 4);
      EXPECT_EQ(p.count, c.count);
      EXPECT_EQ(p.xb, std::vector<double>(4, 0.0));
      const std::vector<double> dy = {2 - 1, 3 - 1, 3 - 2};
      for (int r = 0; r < 4; ++r) EXPECT_EQ(p.dy[r], r < c.stored ? dy[r] : kUntouched) << r;
    }
}

TEST(TruncatedMiddlePairs, FewerThanTwoObservations) {
  const auto one = middle_pairs({2}, {3, 4}, 2, 5, {0.5, 0.25}, 2);
  EXPECT_EQ(one.count, 0);
  EXPECT_EQ(one.xb, std::vector<double>{3 * 0.5 + 4 * 0.25});
  EXPECT_EQ(one.dy, std::vector<double>(2, kUntouched));
  const auto none = middle_pairs({}, {}, 2, 5, {0.5, 0.25}, 2);
  EXPECT_EQ(none.count, 0);
  EXPECT_EQ(none.dx, std::vector<double>(4, kUntouched));
}

struct Sample {
  int n, k;
  std::vector<double> y, x, b;
};

// y = 0.5 + x b + e, kept only when positive: a sample truncated at zero.
Sample truncated_sample(int n, int k, const std::vector<double>& b, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> z;
  Sample s{n, k, {}, {}, b};
  while (static_cast<int>(s.y.size()) < n) {
    std::vector<double> xi(k);
    double v = 0.5;
    for (int r = 0; r < k; ++r) v += (xi[r] = z(rng)) * b[r];
    v += z(rng);
    if (v <= 0) continue;
    s.y.push_back(v);
    s.x.insert(s.x.end(), xi.begin(), xi.end());
  }
  return s;
}

// Index values of tavtru1 at b (its work array), and its middle-term objective for loss 1.
double middle_objective(const Sample& s, std::vector<double> b, std::vector<double>* xb) {
  std::vector<double> y = s.y, x = s.x, work(s.n);
  double n = s.n, k = s.k, m = 1, loss = 1, value;
  tavtru1(y.data(), x.data(), &n, &k, &m, b.data(), work.data(), &loss, &value);
  if (xb) *xb = work;
  return value;
}

double full_objective(const Sample& s, const std::vector<double>& b) {
  std::vector<double> xb, y = s.y;
  middle_objective(s, b, &xb);
  double n = s.n, loss = 1, value;
  tavtru(y.data(), xb.data(), &n, &value, &loss);
  return value;
}

TEST(TruncatedMiddlePairs, AreThePairsWithAMiddleTerm) {
  for (unsigned seed = 1; seed <= 5; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    const Sample s = truncated_sample(40, 3, {1.0, -0.5, 0.25}, seed);
    const std::vector<double> b = {0.8 + 0.1 * seed, -0.3, 0.0};
    std::vector<double> xb;
    const double middle = middle_objective(s, b, &xb);
    // Brute force: the pairs i < j with -y_j < xb_i - xb_j < y_i, listed later one first.
    std::vector<double> dy, dx;
    for (int t = 1; t < s.n; ++t)
      for (int j = 0; j < t; ++j) {
        const double d = xb[j] - xb[t];
        if (-s.y[t] < d && d < s.y[j]) {
          dy.push_back(s.y[t] - s.y[j]);
          for (int r = 0; r < s.k; ++r) dx.push_back(s.x[t * s.k + r] - s.x[j * s.k + r]);
        }
      }
    const int expected = static_cast<int>(dy.size());
    ASSERT_GT(expected, 100);
    const int all = s.n * (s.n - 1) / 2;
    const auto p = middle_pairs(s.y, s.x, s.k, all, b, all);
    EXPECT_EQ(p.xb, xb) << "the same index values as tavtru1";
    ASSERT_EQ(p.count, expected);
    EXPECT_EQ(std::vector<double>(p.dy.begin(), p.dy.begin() + expected), dy);
    EXPECT_EQ(std::vector<double>(p.dx.begin(), p.dx.begin() + expected * s.k), dx);
    EXPECT_EQ(p.dy[expected], kUntouched);
    // With the pairs fixed the middle term is least squares in the stored differences.
    double ssr = 0.0;
    for (int q = 0; q < expected; ++q) {
      double fit = 0.0;
      for (int r = 0; r < s.k; ++r) fit += p.dx[q * s.k + r] * b[r];
      ssr += (p.dy[q] - fit) * (p.dy[q] - fit);
    }
    EXPECT_NEAR(2.0 * ssr / (s.n * (s.n - 1.0)), middle, 1e-12 * middle);
    // Room for exactly that many pairs stores them all; one less reports the overflow.
    EXPECT_EQ(middle_pairs(s.y, s.x, s.k, expected, b, expected + 1).count, expected);
    const auto short_by_one = middle_pairs(s.y, s.x, s.k, expected - 1, b, expected + 1);
    EXPECT_EQ(short_by_one.count, expected);
    EXPECT_EQ(short_by_one.dy[expected - 1], kUntouched);
    EXPECT_EQ(std::vector<double>(short_by_one.dy.begin(), short_by_one.dy.end() - 2),
              std::vector<double>(dy.begin(), dy.end() - 1));
  }
}

// Least squares of dy on dx over the stored pairs, by the normal equations (k = 2).
std::vector<double> least_squares(const PairData& p, int count) {
  double a11 = 0, a12 = 0, a22 = 0, c1 = 0, c2 = 0;
  for (int q = 0; q < count; ++q) {
    const double u = p.dx[2 * q], v = p.dx[2 * q + 1], w = p.dy[q];
    a11 += u * u;
    a12 += u * v;
    a22 += v * v;
    c1 += u * w;
    c2 += v * w;
  }
  const double det = a11 * a22 - a12 * a12;
  return {(a22 * c1 - a12 * c2) / det, (a11 * c2 - a12 * c1) / det};
}

// The host's iteration: least squares on the stored pairs, update b, until the set of pairs
// stops changing.
TEST(TruncatedMiddlePairs, IteratedLeastSquaresOnTheStoredPairs) {
  const std::vector<double> truth = {1.0, -0.5};
  for (unsigned seed = 11; seed <= 13; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    const Sample s = truncated_sample(300, 2, truth, seed);
    const int cap = s.n * (s.n - 1) / 2;
    std::vector<double> b = {0.0, 0.0};
    const double start = full_objective(s, b);
    PairData previous{-1, {}, {}, {}};
    int rounds = 0;
    for (; rounds < 50; ++rounds) {
      PairData p = middle_pairs(s.y, s.x, 2, cap, b, cap);
      ASSERT_LE(p.count, cap);
      if (p.count == previous.count && p.dy == previous.dy && p.dx == previous.dx) break;
      b = least_squares(p, p.count);
      previous = std::move(p);
    }
    EXPECT_LT(rounds, 50) << "the set of pairs kept changing";
    EXPECT_NEAR(b[0], truth[0], 0.25);
    EXPECT_NEAR(b[1], truth[1], 0.25);
    EXPECT_LE(full_objective(s, b), start);
  }
}

}  // namespace
