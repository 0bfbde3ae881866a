// Pairwise objectives of truncated samples: the full objective and the middle-term objective
// for several candidates, through the exports.
#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
#include <random>
#include <vector>

#include "tavkit1.h"

namespace {

constexpr double kSentinel = -9.99e100;
constexpr double kUntouched = 12345.5;

double full_objective(std::vector<double> y, std::vector<double> xb, double loss) {
  double n = static_cast<double>(y.size()), value = kUntouched;
  EXPECT_EQ(tavtru(y.data(), xb.data(), &n, &value, &loss), 0);
  return value;
}

// tavtru1 for the candidates in the columns of bmat (k-by-m); work is returned through `work`.
std::vector<double> candidate_objectives(std::vector<double> y, std::vector<double> x, int k,
                                         std::vector<double> bmat, int m, double loss,
                                         std::vector<double>* work = nullptr) {
  double n = static_cast<double>(y.size()), kk = k, mm = m;
  std::vector<double> w(y.size() + 1, kUntouched), values(m > 0 ? m : 1, kUntouched);
  EXPECT_EQ(tavtru1(y.data(), x.data(), &n, &kk, &mm, bmat.data(), w.data(), &loss, values.data()),
            0);
  w.pop_back();
  if (work) *work = w;
  return values;
}

// tavtru2 for the index values in the columns of xbmat (n-by-m).
std::vector<double> index_objectives(std::vector<double> y, std::vector<double> xbmat, int m,
                                     double loss) {
  double n = static_cast<double>(y.size()), k = 3.0, mm = m, unused = kUntouched;
  std::vector<double> values(m > 0 ? m : 1, kUntouched);
  EXPECT_EQ(tavtru2(y.data(), &unused, &n, &k, &mm, &unused, xbmat.data(), &loss, values.data()),
            0);
  EXPECT_EQ(unused, kUntouched);
  return values;
}

bool same(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// Index values x*b summed from 0 in the order of the regressors.
std::vector<double> index_values(const std::vector<double>& x, int k, const double* b,
                                 long stride) {
  const int n = static_cast<int>(x.size()) / (k > 0 ? k : 1);
  std::vector<double> xb(n);
  for (int i = 0; i < n; ++i) {
    double v = 0.0;
    for (int r = 0; r < k; ++r) v += x[i * k + r] * b[r * stride];
    xb[i] = v;
  }
  return xb;
}

struct PairCase {
  const char* what;
  std::vector<double> y, xb;
  double loss;
  double full;    // tavtru
  double middle;  // tavtru1 and tavtru2
};

// Every case is also run through tavtru1 with x = xb (k = 1, b = 1) and through tavtru2.
TEST(TruncatedObjectives, WorkedPairs) {
  const double nan = NAN;
  const PairCase cases[] = {
      {"middle, squared: u = 2 - 1 - 0.5", {2, 1}, {0.5, 0}, 1, 0.25, 0.25},
      {"middle, absolute", {2, 1}, {0.5, 0}, 2, 0.5, 0.5},
      {"loss 2.7 acts as 2", {2, 1}, {0.5, 0}, 2.7, 0.5, 0.5},
      {"loss 1.9 acts as 1", {2, 1}, {0.5, 0}, 1.9, 0.25, 0.25},
      {"d = -y_j: lower term y_i^2, no middle term", {2, 1}, {-1, 0}, 1, 4, 0},
      {"d = -y_j: lower term y_i", {2, 1}, {-1, 0}, 2, 2, 0},
      {"d = y_i: upper term y_j^2, no middle term", {2, 3}, {2, 0}, 1, 9, 0},
      {"d = y_i: upper term y_j", {2, 3}, {2, 0}, 2, 3, 0},
      {"below the region", {2, 3}, {-7, 0}, 1, 4, 0},
      {"above the region", {2, 3}, {7, 0}, 2, 3, 0},
      // y_i + y_j <= 0: y_i <= d <= -y_j adds both outer terms.
      {"non-positive outcomes add both outer terms", {-1, -2}, {0, 0}, 1, 5, 0},
      {"non-positive outcomes, absolute: y_i + y_j", {-1, -2}, {0.5, 0}, 2, -3, 0},
      {"y_i + y_j = 0 at d = y_i = -y_j", {-1, 1}, {-1, 0}, 1, 2, 0},
      {"outcomes themselves, not their absolute values", {-1, 1}, {-1, 0}, 2, 0, 0},
      // Three observations, loss 2: (1,2) d = 0.5 middle |2 - 1 - 0.5|; (1,3) d = -1 = -y_3
      // lower, y_1 = 2; (2,3) d = -1.5 < -y_3 lower, y_2 = 1. Middle only: 0.5.
      {"three observations", {2, 1, 1}, {0.5, 0, 1.5}, 2, 2 * 3.5 / 6, 2 * 0.5 / 6},
      {"no pairs: 0/0", {1.5}, {0.2}, 1, nan, nan},
      {"no observations: 0/0", {}, {}, 2, nan, nan},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(same(full_objective(c.y, c.xb, c.loss), c.full))
        << std::setprecision(17) << full_objective(c.y, c.xb, c.loss) << " vs " << c.full;
    std::vector<double> work;
    const double one = candidate_objectives(c.y, c.xb, 1, {1.0}, 1, c.loss, &work)[0];
    EXPECT_TRUE(same(one, c.middle)) << std::setprecision(17) << one << " vs " << c.middle;
    EXPECT_EQ(work, c.xb);
    const double two = index_objectives(c.y, c.xb, 1, c.loss)[0];
    EXPECT_TRUE(same(two, c.middle)) << std::setprecision(17) << two << " vs " << c.middle;
  }
}

TEST(TruncatedObjectives, InvalidLossCodes) {
  const std::vector<double> y = {2, 1, 3}, x = {0.5, 0, 1};
  for (double loss : {0.9, -0.5, 0.0, 3.0, -1.0, -2.0}) {
    SCOPED_TRACE(loss);
    EXPECT_EQ(full_objective(y, x, loss), kSentinel);
    std::vector<double> work;
    EXPECT_EQ(candidate_objectives(y, x, 1, {1.0, 2.0}, 2, loss, &work),
              std::vector<double>(2, kUntouched));
    EXPECT_EQ(work, std::vector<double>(3, kUntouched)) << "tavtru1 wrote work";
    EXPECT_EQ(index_objectives(y, {0.5, 1, 0, 2, 1, 3}, 2, loss),
              std::vector<double>(2, kUntouched));
  }
}

TEST(TruncatedObjectives, NoCandidatesWritesNothing) {
  const std::vector<double> y = {2, 1, 3}, x = {0.5, 0, 1};
  for (int m : {0, -1}) {
    std::vector<double> work;
    EXPECT_EQ(candidate_objectives(y, x, 1, {1.0}, m, 1, &work)[0], kUntouched);
    EXPECT_EQ(work, std::vector<double>(3, kUntouched));
    EXPECT_EQ(index_objectives(y, x, m, 2)[0], kUntouched);
  }
}

// The plain pair loop in pair order, each term tested on its own.
double plain_objective(const std::vector<double>& y, const std::vector<double>& xb, int loss,
                       bool middle_only) {
  const int n = static_cast<int>(y.size());
  double sum = 0.0;
  for (int i = 0; i < n - 1; ++i)
    for (int j = i + 1; j < n; ++j) {
      const double d = xb[i] - xb[j], u = y[i] - y[j] - d;
      double pair = 0.0;
      if (!middle_only && d <= -y[j]) pair += loss == 1 ? y[i] * y[i] : y[i];
      if (-y[j] < d && d < y[i]) pair += loss == 1 ? u * u : std::fabs(u);
      if (!middle_only && d >= y[i]) pair += loss == 1 ? y[j] * y[j] : y[j];
      sum += pair;
    }
  return 2.0 * sum / (n * (n - 1.0));
}

// Values mostly on a coarse grid, so that many pairs sit exactly on a bound, some outcomes at
// or below zero; odd and even n.
TEST(TruncatedObjectives, EqualThePlainPairLoopBitForBit) {
  std::mt19937_64 rng(3);
  std::normal_distribution<double> z;
  for (int n : {2, 3, 4, 5, 8, 17, 60, 61, 300, 301}) {
    std::vector<double> y(n), xb(n);
    for (int i = 0; i < n; ++i) {
      y[i] = 0.25 * static_cast<double>(rng() % 16) - 0.5;
      xb[i] = 0.25 * static_cast<double>(rng() % 24) - 3.0;
      // Every third outcome off the grid (all of them in the larger samples), so that the order
      // of the sum shows in its bits.
      if (i % 3 == 2 || n >= 300) y[i] += 0.1 * z(rng);
    }
    for (double loss : {1.0, 2.0}) {
      SCOPED_TRACE(testing::Message() << "n " << n << " loss " << loss);
      const int code = static_cast<int>(loss);
      EXPECT_EQ(full_objective(y, xb, loss), plain_objective(y, xb, code, false));
      const double middle = plain_objective(y, xb, code, true);
      EXPECT_EQ(candidate_objectives(y, xb, 1, {1.0}, 1, loss)[0], middle);
      // xbmat with this column second of three.
      std::vector<double> xbmat(3 * n);
      for (int i = 0; i < n; ++i) {
        xbmat[3 * i] = 0.0;
        xbmat[3 * i + 1] = xb[i];
        xbmat[3 * i + 2] = -xb[i];
      }
      EXPECT_EQ(index_objectives(y, xbmat, 3, loss)[1], middle);
    }
  }
}

struct Sample {
  int n, k;
  std::vector<double> y, x, b;
};

// y = 0.3 + x b + e kept when positive, so the sample is truncated at zero.
Sample truncated_sample(int n, int k, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> z;
  Sample s{n, k, {}, {}, {}};
  for (int r = 0; r < k; ++r) s.b.push_back(r % 2 ? -0.5 : 1.0);
  while (static_cast<int>(s.y.size()) < n) {
    std::vector<double> xi(k);
    double v = 0.3;
    for (int r = 0; r < k; ++r) v += (xi[r] = z(rng)) * s.b[r];
    v += z(rng);
    if (v <= 0) continue;
    s.y.push_back(v);
    s.x.insert(s.x.end(), xi.begin(), xi.end());
  }
  return s;
}

// Candidate matrix k-by-m: candidate c is the truth shifted by 0.2 (c - 1) in every slope.
std::vector<double> candidates(const Sample& s, int m) {
  std::vector<double> bmat(s.k * m);
  for (int r = 0; r < s.k; ++r)
    for (int c = 0; c < m; ++c) bmat[r * m + c] = s.b[r] + 0.2 * (c - 1);
  return bmat;
}

// The lower and upper terms summed over the pairs outside the middle region.
double outer_terms(const std::vector<double>& y, const std::vector<double>& xb, int loss) {
  double sum = 0.0;
  const int n = static_cast<int>(y.size());
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j) {
      const double d = xb[i] - xb[j];
      if (d <= -y[j]) sum += loss == 1 ? y[i] * y[i] : y[i];
      if (d >= y[i]) sum += loss == 1 ? y[j] * y[j] : y[j];
    }
  return sum;
}

TEST(TruncatedObjectives, CandidatesAgreeWithSuppliedIndexValuesAndTheFullObjective) {
  const int m = 3;
  for (unsigned seed = 1; seed <= 4; ++seed) {
    const Sample s = truncated_sample(60, 2 + static_cast<int>(seed % 2), seed);
    const auto bmat = candidates(s, m);
    std::vector<double> xbmat(s.n * m);
    for (int c = 0; c < m; ++c) {
      const auto xb = index_values(s.x, s.k, bmat.data() + c, m);
      for (int i = 0; i < s.n; ++i) xbmat[i * m + c] = xb[i];
    }
    for (double loss : {1.0, 2.0}) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << " loss " << loss);
      std::vector<double> work;
      const auto values = candidate_objectives(s.y, s.x, s.k, bmat, m, loss, &work);
      EXPECT_EQ(work, index_values(s.x, s.k, bmat.data() + (m - 1), m)) << "work holds the last";
      EXPECT_EQ(values, index_objectives(s.y, xbmat, m, loss));
      const double pairs = 0.5 * s.n * (s.n - 1.0);
      for (int c = 0; c < m; ++c) {
        std::vector<double> b(s.k);
        for (int r = 0; r < s.k; ++r) b[r] = bmat[r * m + c];
        // One candidate at a time gives the same value as its column among m.
        EXPECT_EQ(candidate_objectives(s.y, s.x, s.k, b, 1, loss)[0], values[c]);
        const auto xb = index_values(s.x, s.k, b.data(), 1);
        EXPECT_EQ(index_objectives(s.y, xb, 1, loss)[0], values[c]);
        // The full objective adds the outer terms of the pairs outside the middle region.
        const double outer = outer_terms(s.y, xb, static_cast<int>(loss));
        EXPECT_GT(outer, 0.0);
        const double diff = (full_objective(s.y, xb, loss) - values[c]) * pairs;
        EXPECT_NEAR(diff, outer, 1e-11 * outer) << "candidate " << c;
      }
    }
  }
}

TEST(TruncatedObjectives, NoRegressorsMeansZeroIndexValues) {
  // k <= 0: every index value is 0 and a pair counts when -y_j < 0 < y_i.
  const std::vector<double> y = {2, 0, 1, -1, 3};
  double middle = 0.0;
  for (int i = 0; i < 5; ++i)
    for (int j = i + 1; j < 5; ++j)
      if (y[i] > 0 && y[j] > 0) middle += (y[i] - y[j]) * (y[i] - y[j]);
  for (int k : {0, -2}) {
    std::vector<double> work;
    const auto values = candidate_objectives(y, {}, k, {}, 2, 1, &work);
    EXPECT_EQ(work, std::vector<double>(5, 0.0));
    EXPECT_EQ(values[0], 2 * middle / 20);
    EXPECT_EQ(values[1], 2 * middle / 20);
  }
}

}  // namespace
