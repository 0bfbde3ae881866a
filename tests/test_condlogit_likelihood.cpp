// Conditional-logit likelihoods through the exports: values against enumeration of all
// subsets, derivatives against central differences, and the identities between exports.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iomanip>
#include <limits>
#include <vector>

#include "condlogit_fixture.h"
#include "tavkit1.h"

namespace {

using condlogit_test::binomial_table;
using condlogit_test::brute_group_loglik;
using condlogit_test::brute_loglik;
using condlogit_test::form_index;
using condlogit_test::random_sample;
using condlogit_test::Sample;

constexpr int kRows = 9, kNcol = 10, kSlots = 70;  // room for every T <= 8
constexpr double kFill = 0.125;                    // work arrays arrive holding this

using Export18 = int (*)(double*, double*, double*, double*, double*, double*, double*, double*,
                         double*, double*, double*, double*, double*, double*, double*, double*,
                         double*, double*);

// Every array an 18-argument export touches, so that two calls can be compared whole.
struct Call18 {
  std::vector<double> size, sum, xsum, wvec, wmat, scores, hess;
  double loglik = -5.0, arg12 = 3.7, arg13 = -2.6;
};

Call18 call18(Export18 fn, Sample d, int score_rows) {
  const int k = d.k;
  Call18 c;
  c.size.assign(kSlots, kFill);
  c.sum.assign(kSlots, kFill);
  c.xsum.assign(kSlots * k, kFill);
  c.wvec.assign(k, kFill);
  c.wmat.assign(k * k, kFill);
  c.scores.assign(score_rows * k, kFill);
  c.hess.assign(k * k, kFill);
  auto binom = binomial_table(kRows, kNcol);
  double ngroups = d.ngroups + 0.9, dk = k + 0.5, ncol = kNcol + 0.99;
  EXPECT_EQ(fn(c.size.data(), c.sum.data(), c.xsum.data(), c.wvec.data(), c.wmat.data(), &ngroups,
               &dk, d.x.data(), d.xb.data(), d.grouptab.data(), d.y.data(), &c.arg12, &c.arg13,
               binom.data(), &ncol, &c.loglik, c.scores.data(), c.hess.data()),
            0);
  return c;
}

Call18 full(Sample d) { return call18(tavcz1pl, d, d.ngroups); }
Call18 full5(Sample d) { return call18(tavcz5, d, d.ngroups); }
Call18 total(Sample d) { return call18(tavcz4, d, 1); }
Call18 pairwise(Sample d) { return call18(tavcz1p, d, d.ngroups); }

struct Call3 {
  double loglik = 9.0, arg11 = 2.9, arg12 = -2.9;
  std::vector<double> score;
};

Call3 call3(Sample d) {
  const int k = d.k;
  std::vector<double> size(kSlots), sum(kSlots), xsum(kSlots * k), wvec(k);
  auto binom = binomial_table(kRows, kNcol);
  double ngroups = d.ngroups, dk = k, ncol = kNcol;
  Call3 c;
  c.score.assign(k, kFill);
  EXPECT_EQ(tavcz3(size.data(), sum.data(), xsum.data(), wvec.data(), &ngroups, &dk, d.x.data(),
                   d.xb.data(), d.grouptab.data(), d.y.data(), &c.arg11, &c.arg12, binom.data(),
                   &ncol, &c.loglik, c.score.data()),
            0);
  return c;
}

struct Call2 {
  double loglik, arg8 = 2.9, arg9 = 0.5;
};

Call2 call2(Sample d, double loglik_in, double* arg4 = nullptr) {
  std::vector<double> size(kSlots), sum(kSlots);
  auto binom = binomial_table(kRows, kNcol);
  double ngroups = d.ngroups, ncol = kNcol;
  Call2 c{loglik_in};
  EXPECT_EQ(tavcz2(size.data(), sum.data(), &ngroups, arg4, d.xb.data(), d.grouptab.data(),
                   d.y.data(), &c.arg8, &c.arg9, binom.data(), &ncol, &c.loglik),
            0);
  return c;
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

Sample at_b(Sample d, const std::vector<double>& b) {
  d.b = b;
  form_index(d);
  return d;
}

// Samples with groups of one to eight observations, several regressors.
std::vector<Sample> samples() {
  return {random_sample(12, 3, 1, 6, 11), random_sample(5, 2, 7, 8, 12),
          random_sample(20, 4, 1, 4, 13), random_sample(1, 1, 8, 8, 14)};
}

TEST(ConditionalLogit, LoglikMatchesEnumerationOfAllSubsets) {
  for (const auto& d : samples()) {
    const double want = brute_loglik(d);
    const double tol = 1e-12 * (1.0 + std::fabs(want));
    EXPECT_NEAR(full(d).loglik, want, tol) << "groups " << d.ngroups;
    EXPECT_NEAR(total(d).loglik, want, tol);
    EXPECT_NEAR(call3(d).loglik, want, tol);
    EXPECT_NEAR(call2(d, 0.0).loglik, want, tol);
    const auto groups = full(d);
    for (int g = 0; g < d.ngroups; ++g) {
      Sample one = d;
      one.ngroups = 1;
      one.grouptab.assign(d.grouptab.begin() + 3 * g, d.grouptab.begin() + 3 * g + 3);
      EXPECT_NEAR(full(one).loglik, brute_group_loglik(d, g), 1e-12) << "group " << g;
    }
  }
}

// Score and group scores are central differences of the log-likelihood in b (xb = x*b);
// the Hessian is the central difference of the score.
TEST(ConditionalLogit, DerivativesAreCentralDifferences) {
  const double h = 1e-5;
  for (const auto& d : samples()) {
    const int k = d.k;
    const auto at = total(d);
    const auto groups = full(d);
    for (int c = 0; c < k; ++c) {
      auto up = d.b, down = d.b;
      up[c] += h;
      down[c] -= h;
      const Sample du = at_b(d, up), dd = at_b(d, down);
      const double slope = (brute_loglik(du) - brute_loglik(dd)) / (2 * h);
      EXPECT_NEAR(at.scores[c], slope, 1e-6 * (1 + std::fabs(slope))) << "coefficient " << c;
      for (int g = 0; g < d.ngroups; ++g) {
        const double gs = (brute_group_loglik(du, g) - brute_group_loglik(dd, g)) / (2 * h);
        EXPECT_NEAR(groups.scores[g * k + c], gs, 1e-6 * (1 + std::fabs(gs)))
            << "group " << g << " coefficient " << c;
      }
      const auto su = total(du).scores, sd = total(dd).scores;
      for (int r = 0; r < k; ++r) {
        const double second = (su[r] - sd[r]) / (2 * h);
        EXPECT_NEAR(at.hess[r * k + c], second, 1e-6 * (1 + std::fabs(second)))
            << "hess " << r << "," << c;
      }
    }
  }
}

// -H has a Cholesky factor once a tiny multiple of the identity is added.
bool negative_semidefinite(std::vector<double> h, int k) {
  double scale = 0.0;
  for (double v : h) scale = std::fmax(scale, std::fabs(v));
  std::vector<double> a(k * k);
  for (int i = 0; i < k * k; ++i) a[i] = -h[i];
  for (int i = 0; i < k; ++i) a[i * k + i] += 1e-12 * (1 + scale);
  for (int j = 0; j < k; ++j) {
    double diag = a[j * k + j];
    for (int p = 0; p < j; ++p) diag -= a[j * k + p] * a[j * k + p];
    if (!(diag > 0)) return false;
    a[j * k + j] = std::sqrt(diag);
    for (int i = j + 1; i < k; ++i) {
      double v = a[i * k + j];
      for (int p = 0; p < j; ++p) v -= a[i * k + p] * a[j * k + p];
      a[i * k + j] = v / a[j * k + j];
    }
  }
  return true;
}

TEST(ConditionalLogit, HessiansAreNegativeSemidefinite) {
  for (const auto& d : samples()) {
    EXPECT_TRUE(negative_semidefinite(total(d).hess, d.k)) << "full, groups " << d.ngroups;
    EXPECT_TRUE(negative_semidefinite(pairwise(d).hess, d.k)) << "pairwise, groups " << d.ngroups;
  }
}

TEST(ConditionalLogit, IdentitiesBetweenTheFullLikelihoodExports) {
  for (const auto& d : samples()) {
    const int k = d.k;
    const auto g1 = full(d), g5 = full5(d), t4 = total(d);
    // tavcz5 is tavcz1pl: every output and every work array, bit for bit.
    EXPECT_TRUE(same_bits(g1.size, g5.size));
    EXPECT_TRUE(same_bits(g1.sum, g5.sum));
    EXPECT_TRUE(same_bits(g1.xsum, g5.xsum));
    EXPECT_TRUE(same_bits(g1.wvec, g5.wvec));
    EXPECT_TRUE(same_bits(g1.wmat, g5.wmat));
    EXPECT_TRUE(same_bits(g1.scores, g5.scores));
    EXPECT_TRUE(same_bits(g1.hess, g5.hess));
    EXPECT_TRUE(same_bits({g1.loglik, g1.arg12, g1.arg13}, {g5.loglik, g5.arg12, g5.arg13}));
    // tavcz4: the same loglik, Hessian and work arrays; its score is the column sums of the
    // group scores (summed in another order, so to rounding).
    EXPECT_EQ(t4.loglik, g1.loglik);
    EXPECT_TRUE(same_bits(t4.hess, g1.hess));
    EXPECT_TRUE(same_bits(t4.wmat, g1.wmat));
    EXPECT_TRUE(same_bits(t4.xsum, g1.xsum));
    for (int c = 0; c < k; ++c) {
      double col = 0.0;
      for (int g = 0; g < d.ngroups; ++g) col += g1.scores[g * k + c];
      EXPECT_NEAR(t4.scores[c], col, 1e-12 * (1 + std::fabs(col)));
    }
    // tavcz3 on the whole table: the same loglik and tavcz4's score, bit for bit.
    const auto s3 = call3(d);
    EXPECT_EQ(s3.loglik, t4.loglik);
    EXPECT_TRUE(same_bits(s3.score, t4.scores));
    // tavcz3 on one group equals row 1 of tavcz1pl on that group.
    for (int g = 0; g < d.ngroups; ++g) {
      Sample one = d;
      one.ngroups = 1;
      one.grouptab.assign(d.grouptab.begin() + 3 * g, d.grouptab.begin() + 3 * g + 3);
      const auto row = full(one);
      const auto s = call3(one);
      EXPECT_EQ(s.loglik, row.loglik) << "group " << g;
      EXPECT_TRUE(
          same_bits(s.score, std::vector<double>(row.scores.begin(), row.scores.begin() + k)));
      EXPECT_TRUE(same_bits(
          std::vector<double>(row.scores.begin(), row.scores.begin() + k),
          std::vector<double>(g1.scores.begin() + g * k, g1.scores.begin() + (g + 1) * k)));
    }
  }
}

// tavcz2 adds to the value passed in: two calls without a reset are one call on the group
// table written twice, and give twice the log-likelihood plus the initial value.
TEST(ConditionalLogit, Tavcz2AccumulatesAcrossCalls) {
  for (const auto& d : samples()) {
    const double start = -3.25;
    const auto once = call2(d, start);
    const auto twice = call2(d, once.loglik);
    Sample doubled = d;
    doubled.ngroups = 2 * d.ngroups;
    doubled.grouptab.insert(doubled.grouptab.end(), d.grouptab.begin(), d.grouptab.end());
    EXPECT_EQ(twice.loglik, call2(doubled, start).loglik);
    const double L = full(d).loglik;
    EXPECT_NEAR(twice.loglik, 2 * L + start, 1e-12 * (1 + std::fabs(L)));
    // Argument 4 is never read: a null pointer and a real address give the same bits.
    double anything = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(call2(d, start, &anything).loglik, once.loglik);
  }
}

// Lays out each pair with different outcomes of every group as a group of its own, in pair
// order, so that the full likelihood of the new sample is the pairwise one of the old.
Sample pairs_as_groups(const Sample& d, std::vector<int>& group_of_pair) {
  Sample p;
  p.k = d.k;
  p.b = d.b;
  for (int g = 0; g < d.ngroups; ++g) {
    const int first = static_cast<int>(d.grouptab[3 * g]);
    const int last = static_cast<int>(d.grouptab[3 * g + 1]);
    for (int i = first; i < last; ++i) {
      for (int j = i + 1; j <= last; ++j) {
        if (d.y[i - 1] == d.y[j - 1]) continue;
        for (int t : {i, j}) {
          p.y.push_back(d.y[t - 1]);
          for (int c = 0; c < d.k; ++c) p.x.push_back(d.x[(t - 1) * d.k + c]);
        }
        p.grouptab.insert(p.grouptab.end(), {double(p.n + 1), double(p.n + 2), 1.0});
        p.n += 2;
        ++p.ngroups;
        group_of_pair.push_back(g);
      }
    }
  }
  form_index(p);
  return p;
}

TEST(PairwiseConditionalLogit, IsTheFullLikelihoodOfItsPairs) {
  for (const auto& d : samples()) {
    const int k = d.k;
    std::vector<int> owner;
    const Sample p = pairs_as_groups(d, owner);
    const auto pw = pairwise(d);
    const auto fl = full(p);
    EXPECT_NEAR(pw.loglik, fl.loglik, 1e-12 * (1 + std::fabs(fl.loglik)));
    std::vector<double> want(d.ngroups * k, 0.0);
    for (int q = 0; q < p.ngroups; ++q)
      for (int c = 0; c < k; ++c) want[owner[q] * k + c] += fl.scores[q * k + c];
    for (int i = 0; i < d.ngroups * k; ++i) EXPECT_NEAR(pw.scores[i], want[i], 1e-12);
    for (int i = 0; i < k * k; ++i)
      EXPECT_NEAR(pw.hess[i], fl.hess[i], 1e-12 * (1 + std::fabs(fl.hess[i])));
    // The walk's arrays are not touched, nor arguments 12 and 13.
    for (double v : pw.size) EXPECT_EQ(v, kFill);
    for (double v : pw.sum) EXPECT_EQ(v, kFill);
    for (double v : pw.xsum) EXPECT_EQ(v, kFill);
    EXPECT_EQ(pw.arg12, 3.7);
    EXPECT_EQ(pw.arg13, -2.6);
  }
}

// On groups of two observations the pairwise and the full likelihood agree.
TEST(PairwiseConditionalLogit, EqualsTheFullLikelihoodOnGroupsOfTwo) {
  for (unsigned seed : {21u, 22u, 23u}) {
    const Sample d = random_sample(15, 3, 2, 2, seed);
    const auto pw = pairwise(d), fl = full(d);
    EXPECT_NEAR(pw.loglik, fl.loglik, 1e-12 * (1 + std::fabs(fl.loglik)));
    for (size_t i = 0; i < fl.scores.size(); ++i) EXPECT_NEAR(pw.scores[i], fl.scores[i], 1e-12);
    for (size_t i = 0; i < fl.hess.size(); ++i) EXPECT_NEAR(pw.hess[i], fl.hess[i], 1e-12);
  }
}

Sample small(std::vector<double> y, std::vector<double> xb, std::vector<double> x, int k,
             std::vector<double> grouptab) {
  Sample d;
  d.k = k;
  d.n = static_cast<int>(y.size());
  d.y = y;
  d.xb = xb;
  d.x = x;
  d.grouptab = grouptab;
  d.ngroups = static_cast<int>(grouptab.size() / 3);
  return d;
}

TEST(ConditionalLogit, WorkedValues) {
  const double ln2 = std::log(2.0);
  // k = 1, one group of two, xb = (0, 0), y = (1, 0), x = (1, 3).
  const Sample two = small({1, 0}, {0, 0}, {1, 3}, 1, {1, 2, 1});
  for (const auto& c : {full(two), total(two), pairwise(two)}) {
    EXPECT_EQ(c.loglik, -ln2);
    EXPECT_EQ(c.scores[0], -1.0);  // (x_1 - x_2) / 2
    EXPECT_EQ(c.hess[0], -1.0);    // -0.5*(1 + 9) + 0.25*(1 + 3)^2
  }
  // Three observations, y = (1, 0, 0): one denominator over three subsets against two pair
  // terms.
  const Sample three = small({1, 0, 0}, {0, 0, 0}, {1, 2, 4}, 1, {1, 3, 1});
  EXPECT_DOUBLE_EQ(full(three).loglik, -std::log(3.0));
  EXPECT_DOUBLE_EQ(pairwise(three).loglik, -2 * ln2);
  // All outcomes 0 or all 1, and a group of one: nothing added, zero score rows.
  const Sample flat = small({0, 0, 1, 1, 1, 0}, {0.3, -0.2, 0.1, 0.4, -0.6, 0.9},
                            {1, 2, 3, 4, 5, 6}, 1, {1, 2, 0, 3, 5, 3, 6, 6, 0});
  for (const auto& c : {full(flat), pairwise(flat)}) {
    EXPECT_NEAR(c.loglik, 0.0, 1e-15);
    for (double s : c.scores) EXPECT_NEAR(s, 0.0, 1e-14);
    EXPECT_NEAR(c.hess[0], 0.0, 1e-14);
  }
  // A NaN outcome makes a pair with different outcomes.
  const Sample nan = small({std::nan(""), std::nan("")}, {0, 0}, {1, 3}, 1, {1, 2, 1});
  EXPECT_TRUE(std::isnan(pairwise(nan).loglik));
}

TEST(ConditionalLogit, NoGroups) {
  Sample none = random_sample(3, 2, 2, 4, 31);
  none.ngroups = 0;
  for (const auto& c : {full(none), pairwise(none)}) {
    EXPECT_EQ(c.loglik, 0.0);
    for (double v : c.hess) EXPECT_EQ(v, 0.0);
    for (double v : c.scores) EXPECT_EQ(v, kFill);  // group scores untouched
  }
  const auto t = total(none);
  EXPECT_EQ(t.loglik, 0.0);
  for (double v : t.scores) EXPECT_EQ(v, 0.0);
  for (double v : t.hess) EXPECT_EQ(v, 0.0);
  const auto s = call3(none);
  EXPECT_EQ(s.loglik, 0.0);
  for (double v : s.score) EXPECT_EQ(v, 0.0);
  EXPECT_EQ(call2(none, -4.5).loglik, -4.5);
}

// Integer arguments the computations do not use: stored back truncated where the entry
// point says so, left alone by tavcz1p.
TEST(ConditionalLogit, WriteBacksOfTheUnusedIntegers) {
  const Sample d = random_sample(2, 2, 2, 3, 41);
  for (const auto& c : {full(d), full5(d), total(d)}) {
    EXPECT_EQ(c.arg12, 3.0);
    EXPECT_EQ(c.arg13, -2.0);
  }
  const auto p = pairwise(d);
  EXPECT_EQ(p.arg12, 3.7);
  EXPECT_EQ(p.arg13, -2.6);
  const auto s = call3(d);
  EXPECT_EQ(s.arg11, 2.0);
  EXPECT_EQ(s.arg12, -2.0);
  const auto l = call2(d, 0.0);
  EXPECT_EQ(l.arg8, 2.0);
  EXPECT_EQ(l.arg9, 0.0);
}

}  // namespace

// With k <= 0 there are no regressors: the log-likelihood is the one computed with the
// regressors, bit for bit, and nothing of k or k-by-k size is written (a negative k squared
// is no size).
TEST(ConditionalLogit, NoRegressorsWritesNothingOfSizeK) {
  Sample d = random_sample(4, 2, 2, 5, 51);
  constexpr int kRoom = 16;
  for (double k_arg : {0.0, -1.0, -2.7, -3.0}) {
    for (const Export18 fn : {tavcz1pl, tavcz5, tavcz4, tavcz1p}) {
      const double want = call18(fn, d, d.ngroups).loglik;
      std::vector<double> size(kSlots), sum(kSlots), xsum(kRoom, kFill), wvec(kRoom, kFill),
          wmat(kRoom, kFill), scores(kRoom, kFill), hess(kRoom, kFill);
      auto binom = binomial_table(kRows, kNcol);
      double ngroups = d.ngroups, dk = k_arg, ncol = kNcol, loglik = -5.0, a12 = 0, a13 = 0;
      fn(size.data(), sum.data(), xsum.data(), wvec.data(), wmat.data(), &ngroups, &dk, d.x.data(),
         d.xb.data(), d.grouptab.data(), d.y.data(), &a12, &a13, binom.data(), &ncol, &loglik,
         scores.data(), hess.data());
      EXPECT_EQ(loglik, want) << "k " << k_arg;
      const std::vector<double> untouched(kRoom, kFill);
      EXPECT_EQ(xsum, untouched) << "k " << k_arg;
      EXPECT_EQ(wvec, untouched) << "k " << k_arg;
      EXPECT_EQ(wmat, untouched) << "k " << k_arg;
      EXPECT_EQ(scores, untouched) << "k " << k_arg;
      EXPECT_EQ(hess, untouched) << "k " << k_arg;
    }
  }
}

// Where the numerator enters the log-likelihood. The full-likelihood exports add y_t*xb_t
// to loglik term by term; tavcz2 sums a group's numerator from 0 and then adds it. Index
// values a fraction of an ulp of the running value tell the two orders apart.
TEST(ConditionalLogit, OrderInWhichTheNumeratorIsAdded) {
  const double ln2 = std::log(2.0);
  // Group 1 (y = (1, 0), xb = (0, 0)) leaves -ln 2; group 2 has y = (1, 1), z = 2 and
  // xb = (e, e), e = 0.375 ulp of ln 2, so that ln D = ln(exp(2e)) = 0. Term by term each e
  // is lost: -ln 2. Summed first, 2e = 0.75 ulp rounds to one ulp: -ln 2 + 2^-53.
  const double e = 3.0 * std::ldexp(1.0, -56);
  const Sample two_groups = small({1, 0, 1, 1}, {0, 0, e, e}, {0, 0, 0, 0}, 1, {1, 2, 1, 3, 4, 2});
  for (const auto& c : {full(two_groups), full5(two_groups), total(two_groups)})
    EXPECT_EQ(c.loglik, -ln2);
  EXPECT_EQ(call3(two_groups).loglik, -ln2);
  EXPECT_EQ(call2(two_groups, 0.0).loglik, -ln2 + std::ldexp(1.0, -53));
  // tavcz2 from 1.0 with y = (1, 1), z = 2, xb = (u, u), u = 2^-53 (half an ulp of 1):
  // (1 + 2u) - ln(exp(2u)) = 1, where adding u twice to 1 would give 1 - 2^-52.
  const double u = std::ldexp(1.0, -53);
  EXPECT_EQ(call2(small({1, 1}, {u, u}, {0, 0}, 1, {1, 2, 2}), 1.0).loglik, 1.0);
}

// The pairwise likelihood reads only first and last of each group row: whatever the z
// column holds, not a number included, the results are those with the true counts.
TEST(PairwiseConditionalLogit, ReadsOnlyFirstAndLast) {
  const Sample d = random_sample(6, 2, 1, 5, 61);
  const auto want = pairwise(d);
  for (double z : {std::numeric_limits<double>::quiet_NaN(), 1e300, -7.5}) {
    Sample other = d;
    for (int g = 0; g < d.ngroups; ++g) other.grouptab[3 * g + 2] = z;
    const auto got = pairwise(other);
    EXPECT_TRUE(same_bits({got.loglik}, {want.loglik})) << "z " << z;
    EXPECT_TRUE(same_bits(got.scores, want.scores)) << "z " << z;
    EXPECT_TRUE(same_bits(got.hess, want.hess)) << "z " << z;
    EXPECT_TRUE(same_bits(got.wvec, want.wvec)) << "z " << z;
    EXPECT_TRUE(same_bits(got.wmat, want.wmat)) << "z " << z;
  }
}
