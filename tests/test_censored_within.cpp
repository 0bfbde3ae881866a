// Within-group pairwise censored objectives, gradients and second-derivative matrices,
// through the exports. Group lists are (first, last) rows, observations numbered from 1.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iomanip>
#include <random>
#include <vector>

#include "kernels/pair_kernels.h"
#include "tavkit1.h"

namespace {

using Groups = std::vector<std::pair<double, double>>;

std::vector<double> flat(const Groups& g) {
  std::vector<double> v;
  for (const auto& [first, last] : g) {
    v.push_back(first);
    v.push_back(last);
  }
  v.push_back(-123.0);  // never a valid row: data() stays valid for an empty list
  return v;
}

// Equal as doubles with NaN equal to NaN, and the same sign of zero.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }
bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

struct Data {
  std::vector<double> y, xb, x;
  int k;
};

double objective(const Data& d, const Groups& g, double loss, double h, bool scaled) {
  auto y = d.y, xb = d.xb, list = flat(g);
  double ng = static_cast<double>(g.size()), value = 55.0;
  const int rc =
      (scaled ? tavpt1 : tavpt)(y.data(), xb.data(), &ng, list.data(), &value, &loss, &h);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(y, d.y);
  return value;
}

// Gradient (k) or, with hessian, second-derivative matrix (k*k). work is passed to the
// scaled forms and returned through *work_out when given.
std::vector<double> derivative(const Data& d, const Groups& g, double loss, double h, bool scaled,
                               bool hessian, std::vector<double>* work_out = nullptr,
                               double fill = 99.0) {
  auto y = d.y, xb = d.xb, x = d.x, list = flat(g);
  double n = static_cast<double>(d.y.size()) + 0.5, ng = static_cast<double>(g.size()), k = d.k;
  const size_t kk = d.k > 0 ? static_cast<size_t>(d.k) : 0;
  const size_t size = hessian ? kk * kk : kk;
  std::vector<double> out(size ? size : 1, fill), work(size ? size : 1, fill);
  int rc;
  if (!hessian && !scaled) {
    rc = tavdpt(y.data(), xb.data(), x.data(), &n, &ng, list.data(), out.data(), &k, &loss, &h);
  } else if (!hessian) {
    rc = tavdpt1(y.data(), xb.data(), x.data(), &n, &ng, list.data(), out.data(), work.data(), &k,
                 &loss, &h);
  } else if (!scaled) {
    rc = tavddpt(y.data(), xb.data(), x.data(), &n, &ng, list.data(), out.data(), &k, &loss, &h);
  } else {
    rc = tavddpt1(y.data(), xb.data(), x.data(), &n, &ng, list.data(), out.data(), work.data(), &k,
                  &loss, &h);
  }
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(x, d.x);
  EXPECT_EQ(xb, d.xb);
  if (work_out) *work_out = work;
  return out;
}

// ---- Worked values --------------------------------------------------------------------

const Data kFour{{1, 2, 0.5, 3}, {0.3, -0.2, 0.8, 1.5}, {1, 0.5, -1, 2}, 1};

struct ObjectiveCase {
  Groups groups;
  double loss, plain, scaled;
};

TEST(WithinGroupObjective, WorkedValues) {
  const ObjectiveCase cases[] = {
      // Pair (1,2): d = 0.5 in the middle, residual -1.5.
      {{{1, 2}}, 1, 2.25, 1.125},
      // Pair (3,4): d = -0.7, residual -1.8, 3.24.
      {{{1, 2}, {3, 4}}, 1, 5.49, 2.745},
      // Pair (2,3): d = -1 < -0.5, residual 2, plus 2*2*(1 - 0.5).
      {{{2, 3}}, 1, 6, 3},
      {{{1.6, 2.3}}, 1, 2.25, 1.125},
      // The first row ends the scan of the plain form and is skipped by the scaled one.
      {{{1, 1}, {2, 3}}, 1, 0, 3},
      // |1 - 2 - 0.5| over T = 2.
      {{{1, 2}}, 2, 1.5, 0.75},
      // smooth_abs(-1.5, 1) = 16*1.5 - 5.
      {{{1, 2}}, 3, 19, 9.5},
      {{}, 1, 0, 0},
      {{{1, 2}}, 4, -9.99e100, -9.99e100},
      {{{1, 2}}, 0, -9.99e100, -9.99e100},
      {{{1, 2}}, 3.7, 19, 9.5},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(objective(kFour, c.groups, c.loss, 1.0, false), c.plain, 1e-12)
        << "loss " << c.loss;
    EXPECT_NEAR(objective(kFour, c.groups, c.loss, 1.0, true), c.scaled, 1e-12)
        << "loss " << c.loss;
  }
  double ng = -1, value = 5, loss = 1, h = 1, list[] = {1, 2};
  auto y = kFour.y, xb = kFour.xb;
  tavpt(y.data(), xb.data(), &ng, list, &value, &loss, &h);
  EXPECT_EQ(value, 0.0) << "ngroups <= 0";
}

struct GradientCase {
  Groups groups;
  double loss;
  double plain, scaled, work;
  double tolerance;
};

TEST(WithinGroupGradient, WorkedValues) {
  const GradientCase cases[] = {
      // Group 2..4, k = 1: pairs (2,3) lower, (2,4) and (3,4) middle.
      {{{2, 4}}, 1, -14.7, -4.9, -14.7, 1e-12},
      {{{2, 4}}, 2, -3, -1, -3, 0},
      {{{2, 4}}, 3, -49.27737, -16.42579, -49.27737, 5e-6},
      {{{1, 1}, {2, 4}}, 1, 0, -4.9, -14.7, 1e-12},
      {{{1, 1}, {2, 4}}, 3, 0, -16.42579, -49.27737, 5e-6},
      // Only (1,2) counts in the plain form: sign +1 times 0.5. Scaled: 0.25 - 3/2; the last
      // row processed is (3,4), whose pair sum is -3.
      {{{1, 2}, {3, 3}, {3, 4}}, 2, 0.5, -1.25, -3, 0},
  };
  for (const auto& c : cases) {
    std::vector<double> work;
    EXPECT_NEAR(derivative(kFour, c.groups, c.loss, 1.0, false, false)[0], c.plain, c.tolerance)
        << "loss " << c.loss;
    EXPECT_NEAR(derivative(kFour, c.groups, c.loss, 1.0, true, false, &work)[0], c.scaled,
                c.tolerance)
        << "loss " << c.loss;
    EXPECT_NEAR(work[0], c.work, c.tolerance) << "loss " << c.loss;
  }
}

struct HessianCase {
  const char* what;
  Data data;
  Groups groups;
  double loss, h, plain, scaled;
};

TEST(WithinGroupHessian, WorkedValues) {
  const Data pair{{3, 1}, {1, 0}, {1, 0}, 1};
  const HessianCase cases[] = {
      {"middle, loss 1", pair, {{1, 2}}, 1, 0.5, 2, 1},
      // u = (3 - 1) - 1 = 1, t = 0.5: 30*0.25*0.75^2.
      {"middle, loss 3", pair, {{1, 2}}, 3, 0.5, 4.21875, 2.109375},
      // u = 0: 30 h^2.
      {"u = 0", {{3, 1}, {2, 0}, {1, 0}, 1}, {{1, 2}}, 3, 0.5, 7.5, 3.75},
      // u*h = 1 exactly lies inside the polynomial's range, whose value there is 0.
      {"|u h| = 1", pair, {{1, 2}}, 3, 1, 0, 0},
      {"|u h| > 1", pair, {{1, 2}}, 3, 2, 0, 0},
      // d = y_i and d = -y_j: the open bounds exclude both.
      {"d = y_i", {{3, 1}, {3, 0}, {1, 0}, 1}, {{1, 2}}, 1, 0.5, 0, 0},
      {"d = -y_j", {{3, 1}, {-1, 0}, {1, 0}, 1}, {{1, 2}}, 1, 0.5, 0, 0},
      {"loss 2", pair, {{1, 2}}, 2, 0.5, 0, 0},
      {"loss 0", pair, {{1, 2}}, 0, 0.5, 0, 0},
      {"loss 4", pair, {{1, 2}}, 4, 0.5, 0, 0},
      {"loss -1", pair, {{1, 2}}, -1, 0.5, 0, 0},
      {"no groups", pair, {}, 1, 0.5, 0, 0},
      {"first row s = e", pair, {{1, 1}, {1, 2}}, 1, 0.5, 0, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(derivative(c.data, c.groups, c.loss, c.h, false, true)[0], c.plain) << c.what;
    EXPECT_EQ(derivative(c.data, c.groups, c.loss, c.h, true, true)[0], c.scaled) << c.what;
  }
}

// The scale factor is read for loss 3 only: any address will do for the other codes.
TEST(WithinGroupExports, ReadTheScaleFactorForTheSmoothedLossOnly) {
  auto y = kFour.y, xb = kFour.xb, x = kFour.x;
  double list[] = {1, 4}, n = 4, ng = 1, k = 1, value = 0, out = 0, work = 0;
  for (double loss : {1.0, 2.0, 5.0}) {
    EXPECT_EQ(tavpt(y.data(), xb.data(), &ng, list, &value, &loss, nullptr), 0);
    EXPECT_EQ(tavpt1(y.data(), xb.data(), &ng, list, &value, &loss, nullptr), 0);
    EXPECT_EQ(tavdpt(y.data(), xb.data(), x.data(), &n, &ng, list, &out, &k, &loss, nullptr), 0);
    EXPECT_EQ(
        tavdpt1(y.data(), xb.data(), x.data(), &n, &ng, list, &out, &work, &k, &loss, nullptr), 0);
    EXPECT_EQ(tavddpt(y.data(), xb.data(), x.data(), &n, &ng, list, &out, &k, &loss, nullptr), 0);
    EXPECT_EQ(
        tavddpt1(y.data(), xb.data(), x.data(), &n, &ng, list, &out, &work, &k, &loss, nullptr), 0);
  }
}

// ---- Random panels ----------------------------------------------------------------------

struct Panel {
  Data data;
  Groups groups;  // consecutive groups of 1 to 6 observations
  std::vector<double> b;
};

// y = max(0, x b + e - 0.6) with about a third of the outcomes zero.
Panel random_panel(int ngroups, int k, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> z;
  std::uniform_int_distribution<int> size(1, 6);
  Panel p{{{}, {}, {}, k}, {}, {}};
  for (int c = 0; c < k; ++c) p.b.push_back(c == 0 ? 1.0 : 0.5 / c);
  int next = 1;
  for (int g = 0; g < ngroups; ++g) {
    const int t = size(rng);
    p.groups.push_back({static_cast<double>(next), static_cast<double>(next + t - 1)});
    next += t;
  }
  for (int i = 1; i < next; ++i) {
    double xb = 0;
    for (int c = 0; c < k; ++c) {
      const double v = z(rng);
      p.data.x.push_back(v);
      xb += v * p.b[c];
    }
    p.data.xb.push_back(xb);
    p.data.y.push_back(std::fmax(0.0, xb + z(rng) - 0.6));
  }
  return p;
}

Groups without_one_observation_rows(const Groups& g) {
  Groups out;
  for (const auto& row : g)
    if (row.first != row.second) out.push_back(row);
  return out;
}

void set_index(Data& d, const std::vector<double>& b) {
  const int n = static_cast<int>(d.y.size());
  for (int i = 0; i < n; ++i) {
    double v = 0;
    for (int c = 0; c < d.k; ++c) v += d.x[i * d.k + c] * b[c];
    d.xb[i] = v;
  }
}

// Smallest distance of any pair's d to a bound of its middle region.
double bound_distance(const Data& d, const Groups& g) {
  double m = INFINITY;
  for (const auto& [first, last] : g)
    for (int i = static_cast<int>(first) - 1; i < static_cast<int>(last) - 1; ++i)
      for (int j = i + 1; j < static_cast<int>(last); ++j) {
        const double dij = d.xb[i] - d.xb[j];
        m = std::fmin(m, std::fmin(std::fabs(dij - d.y[i]), std::fabs(dij + d.y[j])));
      }
  return m;
}

constexpr double kH = 0.8;

// The gradient is the central-difference derivative of the objective, and the matrix of
// second derivatives that of the gradient, for the plain and the scaled forms, on panels
// with one-observation groups (which end the plain scan) and without them.
TEST(WithinGroupDerivatives, AreCentralDifferencesOfTheLevelBelow) {
  const double step = 1e-6;
  for (double loss : {1.0, 3.0}) {
    int checked = 0;
    for (unsigned seed = 1; seed <= 60 && checked < 12; ++seed) {
      Panel p = random_panel(25, 3, seed);
      for (double& v : p.b) v += 0.03 * seed;
      set_index(p.data, p.b);
      for (const Groups& g : {p.groups, without_one_observation_rows(p.groups)}) {
        if (bound_distance(p.data, g) < 1e-4) continue;
        for (bool scaled : {false, true}) {
          const auto grad = derivative(p.data, g, loss, kH, scaled, false);
          const auto hess = derivative(p.data, g, loss, kH, scaled, true);
          for (int a = 0; a < p.data.k; ++a) {
            Data up = p.data, down = p.data;
            auto bu = p.b, bd = p.b;
            bu[a] += step;
            bd[a] -= step;
            set_index(up, bu);
            set_index(down, bd);
            const double dobj =
                (objective(up, g, loss, kH, scaled) - objective(down, g, loss, kH, scaled)) /
                (2 * step);
            EXPECT_NEAR(grad[a], dobj, 1e-6 * (1 + std::fabs(dobj)))
                << "loss " << loss << " seed " << seed << " scaled " << scaled;
            const auto gu = derivative(up, g, loss, kH, scaled, false);
            const auto gd = derivative(down, g, loss, kH, scaled, false);
            for (int c = 0; c < p.data.k; ++c) {
              const double dgrad = (gu[c] - gd[c]) / (2 * step);
              EXPECT_NEAR(hess[c * p.data.k + a], dgrad, 1e-6 * (1 + std::fabs(dgrad)))
                  << "loss " << loss << " seed " << seed << " scaled " << scaled;
            }
          }
        }
        ++checked;
      }
    }
    EXPECT_GE(checked, 12) << "too few panels away from the region bounds for loss " << loss;
  }
}

// The matrices are symmetric, bit for bit.
TEST(WithinGroupHessian, IsSymmetric) {
  Panel p = random_panel(30, 4, 3);
  for (double loss : {1.0, 3.0})
    for (bool scaled : {false, true}) {
      const auto hess = derivative(p.data, p.groups, loss, kH, scaled, true);
      for (int a = 0; a < 4; ++a)
        for (int b = 0; b < a; ++b) EXPECT_EQ(hess[a * 4 + b], hess[b * 4 + a]);
    }
}

// One group holding all n observations: n(n-1)/2 times the all-pairs objective.
TEST(WithinGroupObjective, OneGroupIsTheAllPairsSumUnscaled) {
  for (int n : {2, 7, 40}) {
    std::vector<double> y(n), xb(n);
    std::mt19937_64 rng(n);
    std::normal_distribution<double> z;
    for (int i = 0; i < n; ++i) {
      xb[i] = z(rng);
      y[i] = std::fmax(0.0, xb[i] + z(rng) - 0.6);
    }
    const Data d{y, xb, {}, 1};
    for (double loss : {1.0, 2.0}) {
      double dn = n, value = 0;
      tavcen(y.data(), xb.data(), &dn, &value, &loss);
      const double all = objective(d, {{1, n}}, loss, 1.0, false);
      const double pairs = 0.5 * n * (n - 1.0);
      EXPECT_NEAR(all, pairs * value, 1e-13 * pairs * std::fabs(value)) << "n " << n;
      EXPECT_EQ(objective(d, {{1, n}}, loss, 1.0, true), all / n) << "n " << n;
    }
  }
}

// A single group of T observations: the scaled forms are the plain ones divided by T.
TEST(WithinGroupDerivatives, OneGroupScaledIsPlainOverItsSize) {
  Panel p = random_panel(1, 3, 5);
  const int t = static_cast<int>(p.data.y.size());
  const Groups g = {{1, static_cast<double>(t)}};
  for (double loss : {1.0, 2.0, 3.0})
    for (bool hessian : {false, true}) {
      auto plain = derivative(p.data, g, loss, kH, false, hessian);
      for (double& v : plain) v = 0.0 + v / t;
      EXPECT_TRUE(same_bits(derivative(p.data, g, loss, kH, true, hessian), plain))
          << "loss " << loss << " hessian " << hessian;
    }
}

// Each column's sums run on their own, so the leading block of the result for a wide
// regressor matrix (columns beyond those repeated) equals the result for its leading
// columns bit for bit, whichever column count the loops are specialised for.
TEST(WithinGroupDerivatives, LeadingColumnsOfAWideMatrixAgreeBitForBit) {
  const Panel narrow = random_panel(15, 3, 66);
  for (int wide_k : {4, 7, 9, 12}) {
    Data wide = narrow.data;
    wide.k = wide_k;
    wide.x.clear();
    const int n = static_cast<int>(narrow.data.y.size());
    for (int i = 0; i < n; ++i)
      for (int c = 0; c < wide_k; ++c) wide.x.push_back(narrow.data.x[i * 3 + c % 3] * (1 + c / 3));
    for (double loss : {1.0, 2.0, 3.0})
      for (bool scaled : {false, true}) {
        std::vector<double> wn, ww;
        const auto gn = derivative(narrow.data, narrow.groups, loss, kH, scaled, false, &wn);
        const auto gw = derivative(wide, narrow.groups, loss, kH, scaled, false, &ww);
        for (int c = 0; c < 3; ++c) {
          EXPECT_TRUE(same_bits(gw[c], gn[c])) << "k " << wide_k << " loss " << loss;
          EXPECT_TRUE(same_bits(ww[c], wn[c])) << "work, k " << wide_k << " loss " << loss;
        }
        const auto hn = derivative(narrow.data, narrow.groups, loss, kH, scaled, true, &wn);
        const auto hw = derivative(wide, narrow.groups, loss, kH, scaled, true, &ww);
        for (int a = 0; a < 3; ++a)
          for (int b = 0; b < 3; ++b) {
            EXPECT_TRUE(same_bits(hw[b * wide_k + a], hn[b * 3 + a]))
                << "k " << wide_k << " loss " << loss << " element " << b << "," << a;
            EXPECT_TRUE(same_bits(ww[b * wide_k + a], wn[b * 3 + a]))
                << "k " << wide_k << " loss " << loss << " work " << b << "," << a;
          }
      }
  }
}

// ---- Summation order ------------------------------------------------------------------

namespace kern = tavkit::kernels;

// Plain loops over the rows and the pairs of each group, i = first..last-1, j = i+1..last.
// The objectives sum each group from 0 and add the group's sum to the total; the plain
// gradient and matrix add every pair straight into the result; the scaled forms add each
// group's own sum divided by its size.
struct Direct {
  double value;
  std::vector<double> grad, hess;
};

Direct direct_sums(const Data& d, const Groups& g, int loss, double h, bool scaled) {
  const int k = d.k;
  Direct r{0.0, std::vector<double>(k, 0.0), std::vector<double>(k * k, 0.0)};
  for (const auto& [f, l] : g) {
    const int first = static_cast<int>(f), last = static_cast<int>(l);
    if (first == last) {
      if (scaled) continue;
      break;
    }
    double sum = 0.0;
    std::vector<double> gs(k, 0.0), hs(k * k, 0.0);
    std::vector<double>& gacc = scaled ? gs : r.grad;
    std::vector<double>& hacc = scaled ? hs : r.hess;
    for (int i = first - 1; i < last - 1; ++i)
      for (int j = i + 1; j < last; ++j) {
        const double yi = d.y[i], yj = d.y[j], dij = d.xb[i] - d.xb[j];
        sum += loss == 1   ? kern::trimmed_pair_sq_loss(yi, yj, dij)
               : loss == 2 ? kern::trimmed_pair_loss(yi, yj, dij)
                           : kern::trimmed_pair_smooth_loss(yi, yj, dij, h);
        const double phi = loss == 1   ? kern::trimmed_pair_sq_score(yi, yj, dij)
                           : loss == 2 ? kern::trimmed_pair_sign(yi, yj, dij)
                                       : kern::trimmed_pair_smooth_score(yi, yj, dij, h);
        double w = 0.0;
        if (dij < yi && -yj < dij)
          w = loss == 1 ? 2.0 : kern::smooth_sign_slope((yi - yj) - dij, h);
        for (int a = 0; a < k; ++a) {
          const double da = d.x[i * k + a] - d.x[j * k + a];
          gacc[a] += phi * da;
          const double c = da * w;
          for (int b = 0; b <= a; ++b) hacc[b * k + a] += (d.x[i * k + b] - d.x[j * k + b]) * c;
        }
      }
    const double size = static_cast<double>(last) - first + 1.0;
    r.value += scaled ? sum / size : sum;
    if (scaled) {
      for (int a = 0; a < k; ++a) r.grad[a] += gs[a] / size;
      for (int a = 0; a < k; ++a)
        for (int b = 0; b <= a; ++b) r.hess[b * k + a] += hs[b * k + a] / size;
    }
  }
  for (int a = 0; a < k; ++a)
    for (int b = 0; b < a; ++b) r.hess[a * k + b] = r.hess[b * k + a];
  return r;
}

// Every export adds its terms in the order above, so the results agree bit for bit.
TEST(WithinGroupExports, AddInGroupAndPairOrder) {
  for (unsigned seed : {71u, 72u, 73u}) {
    for (int k : {1, 3, 7, 10}) {
      Panel p = random_panel(30, k, seed);
      for (const Groups& g : {p.groups, without_one_observation_rows(p.groups)})
        for (int loss : {1, 2, 3})
          for (bool scaled : {false, true}) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << " k " << k << " loss " << loss
                                            << " scaled " << scaled);
            const Direct want = direct_sums(p.data, g, loss, kH, scaled);
            EXPECT_TRUE(same_bits(objective(p.data, g, loss, kH, scaled), want.value));
            EXPECT_TRUE(same_bits(derivative(p.data, g, loss, kH, scaled, false), want.grad));
            if (loss != 2) {
              EXPECT_TRUE(same_bits(derivative(p.data, g, loss, kH, scaled, true), want.hess));
            }
          }
    }
  }
}

// ---- Reading the group list ---------------------------------------------------------------

struct Outputs {
  double plain_value, scaled_value;
  std::vector<double> plain_grad, scaled_grad, plain_hess, scaled_hess;
};

Outputs all_outputs(const Data& d, const Groups& g, double loss) {
  return {objective(d, g, loss, kH, false),         objective(d, g, loss, kH, true),
          derivative(d, g, loss, kH, false, false), derivative(d, g, loss, kH, true, false),
          derivative(d, g, loss, kH, false, true),  derivative(d, g, loss, kH, true, true)};
}

// A row with first = last ends the scan of the plain forms (the result is that of the rows
// before it) and is skipped by the scaled forms (the result is that of the list without it).
TEST(WithinGroupList, OneObservationRowEndsThePlainScanAndIsSkippedByTheScaled) {
  Panel p = random_panel(12, 3, 21);
  const Groups base = without_one_observation_rows(p.groups);
  for (double loss : {1.0, 2.0, 3.0})
    for (size_t at : {size_t{0}, size_t{3}, base.size()}) {
      Groups with = base;
      const double s = base[at == base.size() ? at - 1 : at].first;
      with.insert(with.begin() + at, {s + 0.4, s + 0.9});  // truncates to (s, s)
      const Groups before(base.begin(), base.begin() + at);
      const Outputs got = all_outputs(p.data, with, loss);
      const Outputs head = all_outputs(p.data, before, loss);
      const Outputs all = all_outputs(p.data, base, loss);
      EXPECT_TRUE(same_bits(got.plain_value, head.plain_value)) << "loss " << loss << " at " << at;
      EXPECT_TRUE(same_bits(got.plain_grad, head.plain_grad));
      EXPECT_TRUE(same_bits(got.plain_hess, head.plain_hess));
      EXPECT_TRUE(same_bits(got.scaled_value, all.scaled_value)) << "loss " << loss << " at " << at;
      EXPECT_TRUE(same_bits(got.scaled_grad, all.scaled_grad));
      EXPECT_TRUE(same_bits(got.scaled_hess, all.scaled_hess));
    }
}

bool all_nan(const std::vector<double>& v) {
  for (double e : v)
    if (!std::isnan(e)) return false;
  return true;
}

// last = first - 1: no pairs, and a group size of 0 makes the scaled forms 0/0 everywhere;
// the plain forms are unchanged by the row. Further reversed rows contribute nothing.
TEST(WithinGroupList, ReversedRows) {
  Panel p = random_panel(8, 3, 33);
  const Groups base = without_one_observation_rows(p.groups);
  for (double loss : {1.0, 3.0}) {
    const Outputs all = all_outputs(p.data, base, loss);
    Groups empty = base;
    empty.insert(empty.begin() + 2, {5, 4});
    const Outputs got = all_outputs(p.data, empty, loss);
    EXPECT_TRUE(same_bits(got.plain_value, all.plain_value));
    EXPECT_TRUE(same_bits(got.plain_grad, all.plain_grad));
    EXPECT_TRUE(same_bits(got.plain_hess, all.plain_hess));
    EXPECT_TRUE(std::isnan(got.scaled_value));
    EXPECT_TRUE(all_nan(got.scaled_grad));
    EXPECT_TRUE(all_nan(got.scaled_hess));
    Groups reversed = base;
    reversed.insert(reversed.begin() + 2, {6, 2});
    const Outputs far = all_outputs(p.data, reversed, loss);
    EXPECT_TRUE(same_bits(far.plain_value, all.plain_value));
    EXPECT_TRUE(same_bits(far.plain_hess, all.plain_hess));
    EXPECT_EQ(far.scaled_value, all.scaled_value);
    EXPECT_EQ(far.scaled_grad, all.scaled_grad);
    EXPECT_EQ(far.scaled_hess, all.scaled_hess);
  }
}

// ---- Work arrays -------------------------------------------------------------------------

// On return work holds the unscaled sum of the last row processed: bit for bit the plain
// result over that row alone (upper triangle for the matrix, the lower one untouched).
TEST(WithinGroupWork, HoldsTheLastProcessedGroupUnscaled) {
  Panel p = random_panel(10, 3, 44);
  const int k = 3;
  Groups g = without_one_observation_rows(p.groups);
  const auto last = g.back();
  g.push_back({2, 2});  // skipped, so not processed
  for (double loss : {1.0, 2.0, 3.0}) {
    std::vector<double> work;
    derivative(p.data, g, loss, kH, true, false, &work);
    EXPECT_TRUE(same_bits(work, derivative(p.data, {last}, loss, kH, false, false)))
        << "loss " << loss;
    if (loss == 2.0) continue;
    derivative(p.data, g, loss, kH, true, true, &work, 99.0);
    const auto alone = derivative(p.data, {last}, loss, kH, false, true);
    for (int a = 0; a < k; ++a)
      for (int b = 0; b < k; ++b)
        EXPECT_TRUE(same_bits(work[b * k + a], b <= a ? alone[b * k + a] : 99.0))
            << "loss " << loss << " element " << b << "," << a;
  }
  // A reversed last row leaves a zero sum in work.
  Groups reversed = without_one_observation_rows(p.groups);
  reversed.push_back({9, 3});
  std::vector<double> work;
  derivative(p.data, reversed, 1, kH, true, false, &work);
  EXPECT_EQ(work, std::vector<double>(k, 0.0));
  derivative(p.data, reversed, 1, kH, true, true, &work);
  EXPECT_EQ(work, (std::vector<double>{0, 0, 0, 99, 0, 0, 99, 99, 0}));
}

struct UntouchedCase {
  const char* what;
  Groups groups;
  double loss;
  bool zero_output;  // the output is the zero vector or matrix (else untouched too)
  int k;
};

TEST(WithinGroupWork, UntouchedWhenNoGroupIsProcessed) {
  Panel p = random_panel(6, 2, 55);
  const UntouchedCase cases[] = {
      {"invalid loss", p.groups, 7, true, 2},
      {"no groups", {}, 1, true, 2},
      {"only one-observation rows", {{1, 1}, {3, 3}}, 3, true, 2},
      {"k = 0", p.groups, 1, false, 0},
      {"k < 0", p.groups, 1, false, -1},
  };
  for (const auto& c : cases) {
    Data d = p.data;
    d.k = c.k;
    for (bool hessian : {false, true}) {
      std::vector<double> work;
      const auto out = derivative(d, c.groups, c.loss, kH, true, hessian, &work, 99.0);
      for (double w : work) EXPECT_EQ(w, 99.0) << c.what << " hessian " << hessian;
      for (double o : out) EXPECT_EQ(o, c.zero_output ? 0.0 : 99.0) << c.what;
      const auto plain = derivative(d, c.groups, c.loss, kH, false, hessian, nullptr, 99.0);
      for (double o : plain) EXPECT_EQ(o, c.zero_output ? 0.0 : 99.0) << c.what;
    }
  }
  // Loss 2 has no second derivatives: a zero matrix and an untouched work matrix.
  std::vector<double> work;
  for (double o : derivative(p.data, p.groups, 2, kH, true, true, &work, 99.0)) EXPECT_EQ(o, 0.0);
  for (double w : work) EXPECT_EQ(w, 99.0);
}

}  // namespace
