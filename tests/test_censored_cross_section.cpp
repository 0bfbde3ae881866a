// Cross-section censored objectives evaluated for m candidates in one call.
#include <gtest/gtest.h>

#include <iomanip>
#include <random>
#include <vector>

#include "tavkit1.h"

namespace {

using Objective = int (*)(double*, double*, double*, double*, double*, double*, double*);

// Runs one export on its own copies of the data, since the export takes every argument, counts
// included, as a pointer to non-const double. x is stored by observation, k values each, and the
// result has one entry per candidate.
std::vector<double> evaluate(Objective f, std::vector<double> y, std::vector<double> x, int k,
                             std::vector<double> bmat, int m) {
  double n = static_cast<double>(y.size()), dk = k, dm = m;
  // At least one entry is allocated, so that with m of 0 or less element 0 can still be read and
  // shows 77 if nothing was written.
  std::vector<double> values(m > 0 ? m : 1, 77.0);
  EXPECT_EQ(f(y.data(), x.data(), &n, &dk, &dm, bmat.data(), values.data()), 0);
  return values;
}

// bmat holds k rows of m values, one column per candidate. clad and stls are sums over the
// observations, not means: y = (2, 1) with index 0 gives 2 + 1 = 3 and 2 + 0.5 = 2.5.
struct Case {
  const char* what;
  std::vector<double> y, x, bmat;
  int k, m;
  std::vector<double> clad, stls;
};

TEST(CrossSectionObjectives, WorkedValues) {
  const Case cases[] = {
      // b = -1: index -1 counts as 0; 2*(-1) <= 2, so 0.5*4 - 0. b = 0.5: 1 <= 2, 2 - 0.25.
      // b = 3: 6 > 2, (2 - 3)^2.
      {"three candidates", {2}, {1}, {-1, 0.5, 3}, 1, 3, {2, 1.5, 1}, {2, 1.75, 1}},
      // 2 xb = y exactly: the second form, 2 - 1, equal to (2 - 1)^2.
      {"on the trimming point", {2}, {1}, {1}, 1, 1, {1}, {1}},
      // Index 0.5*2 - 1*3 = -2 < 0: |y| and 0.5 y^2.
      {"negative index, two regressors", {3}, {2, 3}, {0.5, -1}, 2, 1, {3}, {4.5}},
      // Observations: xb = 1 (y = 0.5, 2 > 0.5: (0.5 - 1)^2) and xb = -1 (y = 4: 8).
      {"two observations", {0.5, 4}, {1, -1}, {1}, 1, 1, {0.5 + 4}, {0.25 + 8}},
      {"no regressors: every index is 0", {2, 1}, {}, {}, 0, 2, {3, 3}, {2.5, 2.5}},
      {"no observations", {}, {}, {1, 2}, 1, 2, {0, 0}, {0, 0}},
  };
  for (const auto& c : cases) {
    // Exact comparison works because all the worked values are short binary fractions.
    EXPECT_EQ(evaluate(tavclad, c.y, c.x, c.k, c.bmat, c.m), c.clad) << c.what;
    EXPECT_EQ(evaluate(tavstls, c.y, c.x, c.k, c.bmat, c.m), c.stls) << c.what;
  }
}

TEST(CrossSectionObjectives, NoCandidatesLeaveValuesAlone) {
  for (Objective f : {tavclad, tavstls}) {
    for (int m : {0, -2}) EXPECT_EQ(evaluate(f, {1, 2}, {1, 1}, 1, {1}, m)[0], 77.0);
  }
}

// Column c of bmat evaluated alone gives exactly entry c of the m-candidate call.
TEST(CrossSectionObjectives, ManyCandidatesAgreeWithSingleCalls) {
  std::mt19937_64 rng(7);
  std::normal_distribution<double> z;
  const int n = 60, k = 3, m = 9;
  std::vector<double> y(n), x(n * k), bmat(k * m);
  for (double& v : x) v = z(rng);
  for (int i = 0; i < n; ++i) y[i] = std::fmax(0.0, x[i * k] - 0.5 * x[i * k + 1] + z(rng));
  for (double& v : bmat) v = z(rng);
  for (Objective f : {tavclad, tavstls}) {
    const auto all = evaluate(f, y, x, k, bmat, m);
    for (int c = 0; c < m; ++c) {
      std::vector<double> b(k);
      // Candidate c is every m-th entry from c on: with m = 9, candidate 2 takes entries 2, 11 and
      // 20.
      for (int r = 0; r < k; ++r) b[r] = bmat[r * m + c];
      // Equality is exact, so a candidate's sum must not depend on how many others share the call.
      EXPECT_EQ(evaluate(f, y, x, k, b, 1)[0], all[c])
          << std::setprecision(17) << "candidate " << c;
    }
  }
}

}  // namespace
