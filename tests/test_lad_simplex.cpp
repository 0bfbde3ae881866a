// Weighted least-absolute-deviations simplex: optimality against an exhaustive search over
// the fits through N observations, and the reports of the final tableau.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iomanip>
#include <random>
#include <sstream>
#include <utility>
#include <vector>

#include "lad/lad.h"
#include "tavkit1.h"

namespace {

// One problem: regs holds regressor j of observation i at j*m + i (the host rows of the
// tableau), t the per-observation levels.
struct Problem {
  int m, n;
  std::vector<double> y, regs, t;
};

struct Fit {
  std::vector<double> x, e, tableau, b_after;
  int code;
  // Cell (i, j) of the final tableau, 1-based.
  double cell(int m, int i, int j) const { return tableau[(j - 1) * (m + 2) + (i - 1)]; }
};

Fit solve(const Problem& p) {
  Fit f;
  f.tableau.assign(static_cast<size_t>(p.m + 2) * (p.n + 2), -777.0);
  for (int j = 0; j < p.n; ++j)
    for (int i = 0; i < p.m; ++i) f.tableau[j * (p.m + 2) + i] = p.regs[j * p.m + i];
  f.b_after = p.y;
  f.x.assign(p.n, -555.0);
  f.e.assign(p.m, -555.0);
  std::vector<double> work((p.m + 1) / 2, 0.0);
  std::vector<double> t = p.t;
  double m = p.m + 0.7, n = p.n + 0.2, code = -1.0;
  EXPECT_EQ(tavladth(f.b_after.data(), f.tableau.data(), &m, &n, f.x.data(), f.e.data(),
                     work.data(), &code, t.data()),
            0);
  EXPECT_EQ(t, p.t) << "t is read only";
  f.code = static_cast<int>(code);
  EXPECT_EQ(code, f.code);
  return f;
}

double residual(const Problem& p, const std::vector<double>& x, int i) {
  double r = p.y[i];
  for (int j = 0; j < p.n; ++j) r -= p.regs[j * p.m + i] * x[j];
  return r;
}

double objective(const Problem& p, const std::vector<double>& x) {
  double f = 0.0;
  for (int i = 0; i < p.m; ++i) {
    const double r = residual(p, x, i);
    f += r > 0 ? 2 * p.t[i] * r : -2 * (1 - p.t[i]) * r;
  }
  return f;
}

// Solves the square system rows[] x = y[rows] by elimination with partial pivoting; false
// when it is (numerically) singular.
bool interpolate(const Problem& p, const std::vector<int>& rows, const std::vector<int>& cols,
                 std::vector<double>& x) {
  const int r = static_cast<int>(rows.size());
  std::vector<double> a(r * (r + 1));
  for (int u = 0; u < r; ++u) {
    for (int v = 0; v < r; ++v) a[u * (r + 1) + v] = p.regs[cols[v] * p.m + rows[u]];
    a[u * (r + 1) + r] = p.y[rows[u]];
  }
  for (int c = 0; c < r; ++c) {
    int piv = c;
    for (int u = c + 1; u < r; ++u)
      if (std::fabs(a[u * (r + 1) + c]) > std::fabs(a[piv * (r + 1) + c])) piv = u;
    if (std::fabs(a[piv * (r + 1) + c]) < 1e-10) return false;
    for (int v = 0; v <= r; ++v) std::swap(a[c * (r + 1) + v], a[piv * (r + 1) + v]);
    for (int u = 0; u < r; ++u) {
      if (u == c) continue;
      const double f = a[u * (r + 1) + c] / a[c * (r + 1) + c];
      for (int v = c; v <= r; ++v) a[u * (r + 1) + v] -= f * a[c * (r + 1) + v];
    }
  }
  x.assign(p.n, 0.0);
  for (int c = 0; c < r; ++c) x[cols[c]] = a[c * (r + 1) + r] / a[c * (r + 1) + c];
  return true;
}

// Some optimal basic solution of a weighted LAD problem interpolates as many observations as
// the rank: the least objective over all fits through |cols| observations, using only the
// regressors cols, is the optimum when cols span the regressor space.
double exhaustive_optimum(const Problem& p, const std::vector<int>& cols) {
  const int r = static_cast<int>(cols.size());
  std::vector<int> rows(r);
  for (int u = 0; u < r; ++u) rows[u] = u;
  double best = INFINITY;
  std::vector<double> x;
  for (;;) {
    if (interpolate(p, rows, cols, x)) best = std::min(best, objective(p, x));
    int u = r - 1;
    while (u >= 0 && rows[u] == p.m - r + u) --u;
    if (u < 0) break;
    ++rows[u];
    for (int v = u + 1; v < r; ++v) rows[v] = rows[v - 1] + 1;
  }
  return best;
}

std::vector<int> all_columns(int n) {
  std::vector<int> c(n);
  for (int j = 0; j < n; ++j) c[j] = j;
  return c;
}

enum class Levels { half, uniform, extremes };

Problem random_problem(std::mt19937_64& rng, int m, int n, Levels levels) {
  std::normal_distribution<double> z;
  std::student_t_distribution<double> noise(2.0);
  std::uniform_real_distribution<double> u(0.02, 0.98);
  std::uniform_int_distribution<int> pick(0, 2);
  Problem p{m, n, std::vector<double>(m), std::vector<double>(n * m), std::vector<double>(m)};
  const bool intercept = pick(rng) != 0;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < m; ++i) p.regs[j * m + i] = (j == 0 && intercept) ? 1.0 : z(rng);
  for (int i = 0; i < m; ++i) {
    double v = 0.3 + noise(rng);
    for (int j = 0; j < n; ++j) v += p.regs[j * m + i] * (j % 2 ? -0.7 : 1.1);
    p.y[i] = v;
    p.t[i] = levels == Levels::half ? 0.5 : levels == Levels::uniform ? u(rng) : 0.5 * pick(rng);
  }
  return p;
}

std::string describe(const Problem& p) {
  std::ostringstream s;
  s << std::setprecision(17) << "m = " << p.m << ", n = " << p.n << "\ny:";
  for (double v : p.y) s << ' ' << v;
  s << "\nregressors:";
  for (double v : p.regs) s << ' ' << v;
  s << "\nt:";
  for (double v : p.t) s << ' ' << v;
  return s.str();
}

// Everything a returned fit must satisfy besides optimality: the residuals are b - A x,
// the reported sum, rank, exit state and pivot count agree with x, e and the code.
void expect_consistent_reports(const Problem& p, const Fit& f, int rank) {
  double scale = 1.0, abs_sum = 0.0;
  int zeros = 0;
  for (int i = 0; i < p.m; ++i) {
    scale += std::fabs(p.y[i]);
    const double r = residual(p, f.x, i);
    EXPECT_NEAR(f.e[i], r, 1e-9 * scale) << "residual " << i;
    abs_sum += std::fabs(f.e[i]);
    zeros += f.e[i] == 0.0;
  }
  const int m = p.m, n = p.n;
  EXPECT_NEAR(f.cell(m, m + 1, n + 1), abs_sum, 1e-9 * scale) << "sum of absolute residuals";
  EXPECT_EQ(f.cell(m, m + 1, n + 2), rank) << "rank";
  EXPECT_EQ(f.cell(m, m + 2, n + 1), f.code - 1) << "exit state";
  const double pivots = f.cell(m, m + 2, n + 2);
  EXPECT_EQ(pivots, std::floor(pivots));
  EXPECT_GE(pivots, rank) << "every basic regressor took a pivot";
  EXPECT_GE(zeros, rank) << "the basic observations have zero residuals";
}

TEST(WeightedLadSimplex, ReachesTheOptimumOnRandomProblems) {
  std::mt19937_64 rng(4);
  std::uniform_int_distribution<int> ncols(1, 4);
  for (Levels levels : {Levels::half, Levels::uniform, Levels::extremes}) {
    for (int rep = 0; rep < 100; ++rep) {
      const int n = ncols(rng);
      const int m = std::uniform_int_distribution<int>(n, 40)(rng);
      const Problem p = random_problem(rng, m, n, levels);
      const Fit f = solve(p);
      const double best = exhaustive_optimum(p, all_columns(n));
      EXPECT_NEAR(objective(p, f.x), best, 1e-9 * std::max(best, 1.0)) << describe(p);
      if (levels == Levels::extremes) {
        // Levels 0 and 1 give rows of weight 0 on one side, and with them the set-aside
        // columns and early stops of the pairwise problems below.
        const int rank = static_cast<int>(f.cell(m, m + 1, n + 2));
        EXPECT_LE(rank, n);
        EXPECT_TRUE(rank == n || f.code != 2) << "a unique optimum has full rank\n" << describe(p);
        expect_consistent_reports(p, f, rank);
        continue;
      }
      expect_consistent_reports(p, f, n);
      // Continuous data with levels inside (0, 1) has a unique optimum, except the median of
      // an even number of responses (a single column of ones, all levels 0.5).
      const bool median = n == 1 && p.regs[0] == 1.0 && levels == Levels::half;
      EXPECT_EQ(f.code, median && m % 2 == 0 ? 1 : 2) << describe(p);
    }
  }
}

// The regressors and responses of the pairs of a small censored sample, built by the pair
// builder: rows with t = 0 or 1 and weights of exactly 2.
TEST(WeightedLadSimplex, ReachesTheOptimumOnPairwiseProblems) {
  std::mt19937_64 rng(9);
  std::normal_distribution<double> z;
  for (int rep = 0; rep < 150; ++rep) {
    const int nobs = 4 + rep % 5, k = 1 + rep % 3;
    std::vector<double> X(nobs * k), y(nobs), b(k);
    for (double& v : X) v = z(rng);
    for (double& v : b) v = 0.5 * z(rng);
    for (int i = 0; i < nobs; ++i) y[i] = std::fmax(0.0, X[i * k] - 0.2 + z(rng));
    int pairs = 0;
    for (int i = 1; i < nobs; ++i)
      for (int j = 0; j < i; ++j) pairs += !(y[i] == 0 && y[j] == 0);
    if (pairs < k) continue;
    std::vector<double> DX(static_cast<size_t>(k + 2) * (pairs + 2)), d(pairs), t(pairs), e(nobs);
    double np = pairs, dn = nobs, dk = k, stride = pairs + 2, ignored = 0;
    tavprep(&np, X.data(), y.data(), &dn, b.data(), &dk, DX.data(), d.data(), t.data(), &stride,
            &ignored, e.data());
    Problem p{pairs, k, d, std::vector<double>(k * pairs), t};
    for (int c = 0; c < k; ++c)
      for (int q = 0; q < pairs; ++q) p.regs[c * pairs + q] = DX[c * (pairs + 2) + q];
    const Fit f = solve(p);
    const double best = exhaustive_optimum(p, all_columns(k));
    EXPECT_NEAR(objective(p, f.x), best, 1e-9 * std::max(best, 1.0)) << describe(p);
    // Rows of weight 0 on one side can leave an independent column with zero cost and no
    // positive entry, which the first stage sets aside, and costs that vanish in exact
    // arithmetic can end the second stage without a leaving row (code 3); the fit is optimal
    // either way, and the reports agree with it.
    const int rank = static_cast<int>(f.cell(pairs, pairs + 1, k + 2));
    EXPECT_LE(rank, k);
    EXPECT_TRUE(rank == k || f.code != 2) << "a unique optimum has full rank\n" << describe(p);
    expect_consistent_reports(p, f, rank);
  }
}

// A case where rounding lets the last ratio candidate pass the pass-through test; taking the
// pass would empty the list and set aside a regressor that is not dependent.
TEST(WeightedLadSimplex, PivotsOnTheLastCandidate) {
  const Problem p{
      4,
      2,
      {2.6183353445922646, -1.7961199919410415, -1.362108353156136, -1.6342466658619124},
      {0.22033022901921936, -0.5255911022987034, 1.8320214472746916, -1.6357024848929111,
       -1.6895224709700811, 0.6964124800124895, 2.0315527159766327, 0.8356609640110253},
      {1, 0, 0, 0}};
  const Fit f = solve(p);
  EXPECT_EQ(exhaustive_optimum(p, all_columns(2)), 0.0);
  EXPECT_LE(objective(p, f.x), 1e-12);
  EXPECT_EQ(f.cell(4, 5, 4), 2.0) << "full rank";
  // At the optimum a cost of rounding size (about 5e-15, exactly 0 in exact arithmetic)
  // still exceeds the tolerance and no row can leave for it: the second stage stops there.
  EXPECT_EQ(f.code, 3);
}

struct CollinearCase {
  int dependent, on;  // regressor `dependent` = factor * regressor `on`
  double factor;
};

// An exactly dependent regressor is set aside in the first stage: rank n - 1, one of the two
// coefficients 0, code 1, and the fit is optimal over the regressors that remain.
TEST(WeightedLadSimplex, SetsAsideAnExactlyCollinearRegressor) {
  const CollinearCase cases[] = {{2, 0, 2.0}, {0, 1, -0.5}, {1, 2, 1.0}, {3, 1, 4.0}};
  std::mt19937_64 rng(17);
  for (const auto& c : cases) {
    for (Levels levels : {Levels::half, Levels::uniform}) {
      Problem p = random_problem(rng, 18, 4, levels);
      for (int i = 0; i < p.m; ++i)
        p.regs[c.dependent * p.m + i] = c.factor * p.regs[c.on * p.m + i];
      for (int i = 0; i < p.m; ++i) {
        p.y[i] = 0.0;
        for (int j = 0; j < p.n; ++j) p.y[i] += p.regs[j * p.m + i] * (0.5 + j);
        p.y[i] += std::normal_distribution<double>()(rng);
      }
      const Fit f = solve(p);
      EXPECT_EQ(f.code, 1) << describe(p);
      EXPECT_TRUE(f.x[c.dependent] == 0.0 || f.x[c.on] == 0.0) << describe(p);
      std::vector<int> cols;
      for (int j = 0; j < p.n; ++j)
        if (j != c.dependent) cols.push_back(j);
      const double best = exhaustive_optimum(p, cols);
      EXPECT_NEAR(objective(p, f.x), best, 1e-9 * std::max(best, 1.0)) << describe(p);
      expect_consistent_reports(p, f, p.n - 1);
    }
  }
}

// An ordinary median: one regressor of ones; the coefficient is a middle observation and the
// residuals carry the signs of b - x, negative responses included.
TEST(WeightedLadSimplex, MedianOfAColumnOfOnes) {
  const Problem p{5, 1, {3.0, -1.0, 7.0, -4.0, 2.0}, {1, 1, 1, 1, 1}, {0.5, 0.5, 0.5, 0.5, 0.5}};
  const Fit f = solve(p);
  EXPECT_EQ(f.x[0], 2.0);
  EXPECT_EQ(f.e, (std::vector<double>{1.0, -3.0, 5.0, -6.0, 0.0}));
  EXPECT_EQ(f.code, 2);
  EXPECT_EQ(f.cell(5, 6, 2), 15.0) << "sum of absolute residuals";
  // A 0.8 quantile of the same responses: the fourth smallest.
  const Problem q{5, 1, p.y, p.regs, {0.8, 0.8, 0.8, 0.8, 0.8}};
  EXPECT_EQ(solve(q).x[0], 3.0);
}

struct RawRun {
  std::vector<double> b, tableau, x, e, work;
  int code;
};

// A fit by the scan, by the library's choice of search, or with the given list lengths for
// the tree and the batches.
enum class Search { scan, library, lengths };

RawRun run_raw(const Problem& p, Search search, tavkit::lad::ListSearch lengths = {}) {
  RawRun r{p.y,
           std::vector<double>(static_cast<size_t>(p.m + 2) * (p.n + 2), 0.0),
           std::vector<double>(p.n),
           std::vector<double>(p.m),
           std::vector<double>((p.m + 1) / 2),
           0};
  for (int j = 0; j < p.n; ++j)
    for (int i = 0; i < p.m; ++i) r.tableau[j * (p.m + 2) + i] = p.regs[j * p.m + i];
  double *b = r.b.data(), *a = r.tableau.data(), *x = r.x.data(), *e = r.e.data(),
         *w = r.work.data();
  switch (search) {
    case Search::scan:
      r.code = tavkit::lad::weighted_lad_simplex_scan(b, a, p.m, p.n, x, e, w, p.t.data());
      break;
    case Search::library:
      r.code = tavkit::lad::weighted_lad_simplex(b, a, p.m, p.n, x, e, w, p.t.data());
      break;
    case Search::lengths:
      r.code = tavkit::lad::weighted_lad_simplex_searching(b, a, p.m, p.n, x, e, w, p.t.data(),
                                                            lengths);
      break;
  }
  return r;
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// Long ratio lists are searched by sorted batches and a tournament tree, and the rows of
// passed vertices changed after the search; the fit must choose exactly the rows a scan
// chooses and end with the same bits everywhere, the unspecified contents of b and work
// included. The shapes reach lists of a few thousand entries with hundreds of vertices
// passed (levels 0 and 1), runs of equal ratios (small integers), ratios of BIG or more,
// and lists around the lengths where the tree and the batches take over; the same problems
// are also solved with those lengths set low, so that short lists go down every path
// (batches that run out, runs of equal ratios moved from the end of the list, batches
// handed to the tree).
TEST(WeightedLadSimplex, BatchAndTreeSearchesMakeTheScansChoices) {
  enum class Data { normal, small_integers, beyond_big };
  struct Shape {
    int m, n;
    Levels levels;
    Data data;
  };
  std::vector<Shape> shapes;
  for (int rep = 0; rep < 60; ++rep) {
    shapes.push_back({20 + 13 * rep, 1 + rep % 5,
                      rep % 3 == 0 ? Levels::half : Levels::extremes,
                      rep % 4 == 1 ? Data::small_integers
                      : rep % 10 == 7 ? Data::beyond_big
                                      : Data::normal});
  }
  for (int m : {63, 64, 65, 127, 129}) shapes.push_back({m, 2, Levels::extremes, Data::normal});
  shapes.push_back({3000, 3, Levels::extremes, Data::normal});
  shapes.push_back({3000, 4, Levels::uniform, Data::small_integers});
  shapes.push_back({4000, 2, Levels::half, Data::small_integers});
  shapes.push_back({2500, 6, Levels::extremes, Data::small_integers});
  shapes.push_back({9000, 3, Levels::extremes, Data::normal});
  shapes.push_back({9000, 2, Levels::uniform, Data::small_integers});
  const tavkit::lad::ListSearch low[] = {{8, 8}, {8, 16}, {16, 64}, {8, 1 << 30}, {33, 40}};
  std::mt19937_64 rng(23);
  std::uniform_int_distribution<int> small(-3, 3);
  const auto expect_same = [](const RawRun& got, const RawRun& scan, const std::string& what) {
    EXPECT_EQ(got.code, scan.code) << what;
    EXPECT_TRUE(same_bits(got.x, scan.x)) << what;
    EXPECT_TRUE(same_bits(got.e, scan.e)) << what;
    EXPECT_TRUE(same_bits(got.tableau, scan.tableau)) << what;
    EXPECT_TRUE(same_bits(got.b, scan.b)) << what;
    EXPECT_TRUE(same_bits(got.work, scan.work)) << what;
  };
  for (size_t c = 0; c < shapes.size(); ++c) {
    const Shape& shape = shapes[c];
    Problem p = random_problem(rng, shape.m, shape.n, shape.levels);
    if (shape.data == Data::small_integers) {
      for (double& v : p.regs) v = small(rng);
      for (double& v : p.y) v = small(rng);
    }
    if (shape.data == Data::beyond_big) {
      for (double& v : p.y) v *= 1e39;  // every ratio at or above BIG
    }
    const RawRun scan = run_raw(p, Search::scan);
    const std::string name = "case " + std::to_string(c);
    expect_same(run_raw(p, Search::library), scan, name);
    if (shape.m > 1000) continue;
    for (const auto& lengths : low) {
      expect_same(run_raw(p, Search::lengths, lengths), scan,
                  name + " tree from " + std::to_string(lengths.tree_from) + ", batches from " +
                      std::to_string(lengths.batch_from));
    }
  }
}

// The fit transcribed step by step in the plainest form: one cell accessor, row-by-row
// elimination, a scan for every leaving row, and the last candidate always pivoted on.
// The library's fit must match it bit for bit in every output and in the final tableau.
int reference_fit(std::vector<double>& b, std::vector<double>& tab, int M, int N,
                  std::vector<double>& x, std::vector<double>& e, std::vector<int>& rows,
                  const std::vector<double>& t) {
  const double tol = 1.0000000031710769e-30, big = 9.999999680285692e+37;
  const int M1 = M + 1, M2 = M + 2, N1 = N + 1, N2 = N + 2;
  auto A = [&](int i, int j) -> double& { return tab[(j - 1) * M2 + (i - 1)]; };
  for (int j = 1; j <= N; ++j) {
    A(M2, j) = j;
    x[j - 1] = 0;
  }
  for (int i = 1; i <= M; ++i) {
    A(i, N2) = N + i;
    A(i, N1) = b[i - 1];
    if (b[i - 1] < 0)
      for (int j = 1; j <= N2; ++j) A(i, j) = -A(i, j);
    e[i - 1] = 0;
  }
  for (int j = 1; j <= N1; ++j) {
    double s = 0;
    for (int i = 1; i <= M; ++i) {
      const double z = A(i, N2) >= 0 ? 1.0 : -1.0;
      s += (2 * t[i - 1] * z + 1 - z) * A(i, j);
    }
    A(M1, j) = s;
  }
  int kr = 1, kl = 1, kount = 0, in = 0, out = 0;
  bool stage = true;
  double pivot = 0;
  enum { choose1, ratio, choose2, output, labels } next = choose1;
  for (;;) {
    if (next == choose1) {
      double mx = -1;
      for (int j = kr; j <= N; ++j)
        if (std::fabs(A(M2, j)) <= N && std::fabs(A(M1, j)) > mx) {
          mx = std::fabs(A(M1, j));
          in = j;
        }
      if (A(M1, in) < 0)
        for (int i = 1; i <= M2; ++i) A(i, in) = -A(i, in);
      next = ratio;
    } else if (next == choose2) {
      double mx = -big;
      for (int j = kr; j <= N; ++j) {
        const double d = A(M1, j);
        double v;
        if (d < 0) {
          if (!(d <= -2)) continue;
          v = -d - 2;
        } else {
          v = d;
        }
        if (v > mx) {
          mx = v;
          in = j;
        }
      }
      if (mx <= tol) {
        next = output;
        continue;
      }
      if (!(A(M1, in) > 0)) {
        for (int i = 1; i <= M2; ++i) A(i, in) = -A(i, in);
        A(M1, in) = A(M1, in) - 2;
      }
      next = ratio;
    } else if (next == ratio) {
      int k = 0;
      for (int i = kl; i <= M; ++i)
        if (A(i, in) > tol) {
          b[k] = A(i, N1) / A(i, in);
          rows[k] = i;
          ++k;
        }
      bool pivoting = false;
      while (k > 0) {
        double mn = big;
        int pos = 0;
        for (int p = 0; p < k; ++p)
          if (b[p] < mn) {
            mn = b[p];
            pos = p;
          }
        out = rows[pos];
        b[pos] = b[k - 1];
        rows[pos] = rows[k - 1];
        --k;
        pivot = A(out, in);
        if (k == 0 || !(A(M1, in) - pivot - pivot > tol)) {
          pivoting = true;
          break;
        }
        for (int j = kr; j <= N1; ++j) {
          const double d = A(out, j);
          A(M1, j) = A(M1, j) - d - d;
          A(out, j) = -d;
        }
        A(out, N2) = -A(out, N2);
      }
      if (!pivoting) {
        if (!stage) {
          A(M2, N1) = 2;
          next = labels;
          continue;
        }
        for (int i = 1; i <= M2; ++i) std::swap(A(i, kr), A(i, in));
        ++kr;
      } else {
        for (int j = kr; j <= N1; ++j)
          if (j != in) A(out, j) = A(out, j) / pivot;
        for (int i = 1; i <= M1; ++i) {
          if (i == out) continue;
          const double d = A(i, in);
          for (int j = kr; j <= N1; ++j)
            if (j != in) A(i, j) = A(i, j) - d * A(out, j);
        }
        for (int i = 1; i <= M1; ++i)
          if (i != out) A(i, in) = -A(i, in) / pivot;
        A(out, in) = 1 / pivot;
        std::swap(A(out, N2), A(M2, in));
        ++kount;
        if (!stage) {
          next = choose2;
          continue;
        }
        ++kl;
        for (int j = kr; j <= N2; ++j) std::swap(A(out, j), A(kount, j));
      }
      if (kount + kr != N1) {
        next = choose1;
      } else {
        stage = false;
        next = choose2;
      }
    } else if (next == output) {
      for (int i = 1; i < kl; ++i)
        if (A(i, N1) < 0)
          for (int j = kr; j <= N2; ++j) A(i, j) = -A(i, j);
      A(M2, N1) = 0;
      bool unique = kr == 1;
      for (int j = 1; j <= N; ++j)
        if (!(tol < std::fabs(A(M1, j)) && tol < 2 - std::fabs(A(M1, j)))) unique = false;
      if (unique) A(M2, N1) = 1;
      next = labels;
    } else {
      for (int i = 1; i <= M; ++i) {
        int k = static_cast<int>(A(i, N2));
        double d = A(i, N1);
        if (k <= 0) {
          k = -k;
          d = -d;
        }
        if (i < kl)
          x[k - 1] = d;
        else
          e[k - N - 1] = d;
      }
      A(M2, N2) = kount;
      A(M1, N2) = N1 - kr;
      double s = 0;
      for (int i = kl; i <= M; ++i) s += A(i, N1);
      A(M1, N1) = s;
      return A(M2, N1) == 0 ? 1 : A(M2, N1) == 1 ? 2 : 3;
    }
  }
}

// Bit for bit against the plain transcription: levels that are not dyadic fractions (whose
// weight 2 t z + 1 - z differs from 2 t in the last bit), negative responses, exactly equal
// ratios and costs, a dependent regressor, and long ratio lists.
TEST(WeightedLadSimplex, MatchesThePlainStepsBitForBit) {
  const auto check = [](const Problem& p) {
    const int m = p.m, n = p.n;
    const Fit f = solve(p);
    std::vector<double> b = p.y, tab(static_cast<size_t>(m + 2) * (n + 2), -777.0), x(n, -555.0),
                        e(m, -555.0);
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < m; ++i) tab[j * (m + 2) + i] = p.regs[j * m + i];
    std::vector<int> rows(m);
    const int code = reference_fit(b, tab, m, n, x, e, rows, p.t);
    EXPECT_EQ(f.code, code) << describe(p);
    EXPECT_TRUE(same_bits(f.x, x)) << describe(p);
    EXPECT_TRUE(same_bits(f.e, e)) << describe(p);
    EXPECT_TRUE(same_bits(f.tableau, tab)) << describe(p);
  };
  // The case where the last candidate passes the test by rounding.
  check({4,
         2,
         {2.6183353445922646, -1.7961199919410415, -1.362108353156136, -1.6342466658619124},
         {0.22033022901921936, -0.5255911022987034, 1.8320214472746916, -1.6357024848929111,
          -1.6895224709700811, 0.6964124800124895, 2.0315527159766327, 0.8356609640110253},
         {1, 0, 0, 0}});
  std::mt19937_64 rng(31);
  std::uniform_int_distribution<int> small(-3, 3);
  for (int rep = 0; rep < 240; ++rep) {
    const int n = 1 + rep % 4, m = n + (rep % 7 == 0 ? 300 : 3 + rep % 37);
    const Levels levels = rep % 3 == 0   ? Levels::half
                          : rep % 3 == 1 ? Levels::uniform
                                         : Levels::extremes;
    Problem p = random_problem(rng, m, n, levels);
    if (rep % 5 == 1) {
      for (double& v : p.regs) v = small(rng);
      for (double& v : p.y) v = small(rng);
    }
    if (rep % 5 == 2 && n > 1)
      for (int i = 0; i < m; ++i) p.regs[(n - 1) * m + i] = -2.0 * p.regs[i];
    check(p);
  }
}

}  // namespace
