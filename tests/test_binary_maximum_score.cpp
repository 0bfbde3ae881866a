// Maximum-score objective for several candidates, through the export.
#include <gtest/gtest.h>

#include <iomanip>
#include <random>
#include <vector>

#include "tavkit1.h"

namespace {

using Vec = std::vector<double>;

struct Scores {
  Vec values, work;
};

// work and values start filled with a marker so that untouched elements show.
Scores maximum_score(Vec y, Vec x, Vec bmat, double n, double k, double m, size_t nwork,
                     size_t nvalues) {
  Scores s{Vec(nvalues, -7.0), Vec(nwork, -7.0)};
  EXPECT_EQ(tavms(y.data(), x.data(), bmat.data(), &n, &k, &m, s.work.data(), s.values.data()), 0);
  return s;
}

struct ScoreCase {
  const char* what;
  Vec y, x, bmat;
  double n, k, m;
  Vec values, work;
};

TEST(MaximumScore, WorkedValues) {
  const ScoreCase cases[] = {
      // Candidate 1 predicts (1, 0, 1): two right; candidate 2 predicts (0, 1, 1): none.
      // The index 0 of observation 3 predicts 1 under both.
      {"two candidates", {1, 0, 0}, {1, -1, 0}, {1, -1}, 3, 1, 2, {2, 0}, {0, 1, 1}},
      {"integers truncated", {1, 0, 0}, {1, -1, 0}, {1, -1}, 3.9, 1.5, 2.7, {2, 0}, {0, 1, 1}},
      {"y = 0.5 adds 0.5 either way", {0.5, 0.5}, {1, -1}, {1}, 2, 1, 1, {1}, {1, 0}},
      // bmat 2-by-2 row-major: columns (1, 1) and (-1, 1). Indexes 0 and -1 under the first
      // (both right), -2 and -5 under the second (the second right).
      {"two regressors", {1, 0}, {1, -1, 2, -3}, {1, -1, 1, 1}, 2, 2, 2, {2, 1}, {0, 0}},
      {"k = 0 predicts 1 everywhere", {1, 0, 0.25}, {9, 9, 9}, {9}, 3, 0, 1, {1.25}, {1, 1, 1}},
      {"n = 0 leaves work", {1}, {1}, {1, 1}, 0, 1, 2, {0, 0}, {-7}},
      {"m = 0 writes nothing", {1}, {1}, {1}, 1, 1, 0, {-7}, {-7}},
      {"m < 0 writes nothing", {1}, {1}, {1}, 1, 1, -2, {-7}, {-7}},
      // The index is summed r = 1..k from 0: -1 + 2^54 rounds to 2^54, so the index is 0
      // and predicts 1 (summed from the last term it would be -1 and predict 0).
      {"index summed in order", {0}, {-1, 0x1p54, -0x1p54}, {1, 1, 1}, 1, 3, 1, {0}, {1}},
      {"index summed in order, k = 17",
       {0},
       {-1, 0x1p54, -0x1p54, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       Vec(17, 1.0),
       1,
       17,
       1,
       {0},
       {1}},
  };
  for (const auto& c : cases) {
    const Scores s = maximum_score(c.y, c.x, c.bmat, c.n, c.k, c.m, c.work.size(), c.values.size());
    EXPECT_EQ(s.values, c.values) << c.what;
    EXPECT_EQ(s.work, c.work) << c.what;
  }
}

// Integer regressors and candidates, so that some indexes are exactly 0.
struct ScoreSample {
  int n, k, m;
  Vec y, x, bmat;
};

ScoreSample score_sample(int n, int k, int m, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<int> small(-2, 2), bit(0, 1);
  ScoreSample s{n, k, m, Vec(n), Vec(n * k), Vec(k * m)};
  for (double& v : s.x) v = small(rng);
  for (double& v : s.bmat) v = 0.5 * small(rng);
  for (double& v : s.y) v = bit(rng);
  for (int r = 0; r < k; ++r) s.bmat[r * m] = 0.0;  // candidate 1 is the zero vector
  return s;
}

TEST(MaximumScore, ManyCandidatesEqualOneCallEach) {
  for (int k : {3, 17}) {
    const ScoreSample s = score_sample(50, k, 7, 11 + k);
    const Scores all = maximum_score(s.y, s.x, s.bmat, s.n, s.k, s.m, s.n, s.m);
    for (int c = 0; c < s.m; ++c) {
      Vec column(s.k);
      for (int r = 0; r < s.k; ++r) column[r] = s.bmat[r * s.m + c];
      const Scores one = maximum_score(s.y, s.x, column, s.n, s.k, 1, s.n, 1);
      EXPECT_EQ(all.values[c], one.values[0]) << "k " << k << " candidate " << c;
      if (c == s.m - 1) {
        EXPECT_EQ(all.work, one.work) << "k " << k << ": work holds the last predictions";
      }
    }
    double ones = 0;
    for (double v : s.y) ones += v;
    EXPECT_EQ(all.values[0], ones) << "k " << k << ": the zero candidate predicts 1 everywhere";
    EXPECT_NE(all.work, Vec(s.n, 1.0)) << "fixture: the last candidate must differ from the first";
  }
}

TEST(MaximumScore, CountsCorrectSignPredictions) {
  for (int k : {1, 2, 4, 5, 8, 9, 16, 17, 20}) {
    const ScoreSample s = score_sample(60, k, 5, 12 + k);
    const Scores all = maximum_score(s.y, s.x, s.bmat, s.n, s.k, s.m, s.n, s.m);
    int zero_indexes = 0;
    for (int c = 0; c < s.m; ++c) {
      int right = 0;
      for (int i = 0; i < s.n; ++i) {
        double index = 0;
        for (int r = 0; r < s.k; ++r) index += s.x[i * s.k + r] * s.bmat[r * s.m + c];
        zero_indexes += c > 0 && index == 0.0;
        right += (index >= 0.0) == (s.y[i] == 1.0);
      }
      EXPECT_EQ(all.values[c], right) << "k " << k << " candidate " << c;
    }
    EXPECT_GT(zero_indexes, 0) << "k " << k << ": no index of exactly 0 beyond the zero candidate";
  }
}

}  // namespace
