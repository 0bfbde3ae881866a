// Iterative pairwise LAD estimation run as a host runs it: build the pairwise problem at the
// current coefficients, solve it for a step, add the step, until the step vanishes.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "tavkit1.h"

namespace {

const std::vector<double> kTruth{1.0, -1.0, 0.5};

struct Sample {
  int n, k;
  std::vector<double> X, y, group;
};

// y = max(0, a_g + x beta + 1 + eps) with about 30% zeros; a_g is a group effect (0 without
// groups), eps standard normal.
Sample censored_sample(int n, int group_size, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> z;
  const int k = static_cast<int>(kTruth.size());
  Sample s{n, k, std::vector<double>(n * k), std::vector<double>(n), std::vector<double>(n)};
  double effect = 0;
  for (int i = 0; i < n; ++i) {
    if (group_size > 1 && i % group_size == 0) effect = 0.5 * z(rng);
    double xb = group_size > 1 ? effect : 0.0;
    for (int c = 0; c < k; ++c) {
      s.X[i * k + c] = z(rng);
      xb += s.X[i * k + c] * kTruth[c];
    }
    s.y[i] = std::fmax(0.0, xb + 1.0 + z(rng));
    s.group[i] = group_size > 1 ? i / group_size : 0;
  }
  return s;
}

struct Estimate {
  std::vector<double> b;
  int rounds;
  bool converged;
};

Estimate iterate(const Sample& s, bool grouped) {
  int pairs = 0;
  for (int i = 1; i < s.n; ++i)
    for (int j = 0; j < i; ++j) pairs += s.group[i] == s.group[j] && !(s.y[i] == 0 && s.y[j] == 0);
  const int k = s.k;
  std::vector<double> X = s.X, y = s.y, group = s.group, b(k, 0.0);
  std::vector<double> tableau(static_cast<size_t>(k + 2) * (pairs + 2)), d(pairs), t(pairs), e(s.n),
      step(k), resid(pairs), work((pairs + 1) / 2);
  double np = pairs, n = s.n, dk = k, stride = pairs + 2, ignored = 0, code = 0;
  for (int round = 1; round <= 50; ++round) {
    if (grouped) {
      tavprep2(&np, X.data(), y.data(), group.data(), &n, b.data(), &dk, tableau.data(), d.data(),
               t.data(), &stride, &ignored, e.data());
    } else {
      tavprep(&np, X.data(), y.data(), &n, b.data(), &dk, tableau.data(), d.data(), t.data(),
              &stride, &ignored, e.data());
    }
    tavladth(d.data(), tableau.data(), &np, &dk, step.data(), resid.data(), work.data(), &code,
             t.data());
    EXPECT_NE(code, 3.0) << "round " << round;
    double size = 0;
    for (int c = 0; c < k; ++c) {
      b[c] += step[c];
      size = std::fmax(size, std::fabs(step[c]));
    }
    if (size < 1e-10) return {b, round, true};
  }
  return {b, 50, false};
}

struct EndToEndCase {
  const char* name;
  int group_size;
  bool grouped;
  double standard_error;
};

// The standard errors are the spread of the estimates over 60 simulated samples (at most
// 0.09 per coefficient over all pairs, 0.12 within groups of 4); every estimate must land
// within four of them of the truth.
TEST(PairwiseLadIteration, ConvergesNearTheTruth) {
  const EndToEndCase cases[] = {{"all pairs", 1, false, 0.09}, {"grouped panel", 4, true, 0.12}};
  for (const auto& c : cases) {
    for (unsigned seed : {1u, 2u, 3u}) {
      const Sample s = censored_sample(200, c.group_size, seed);
      int zeros = 0;
      for (double v : s.y) zeros += v == 0.0;
      EXPECT_NEAR(zeros / 200.0, 0.3, 0.1) << c.name;
      const Estimate est = iterate(s, c.grouped);
      EXPECT_TRUE(est.converged) << c.name << " seed " << seed;
      for (int j = 0; j < s.k; ++j)
        EXPECT_NEAR(est.b[j], kTruth[j], 4 * c.standard_error)
            << c.name << " seed " << seed << " coefficient " << j;
      EXPECT_LE(est.rounds, 50);
    }
  }
}

}  // namespace
