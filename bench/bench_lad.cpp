#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "bench_data.h"
#include "tavkit1.h"

// A LAD problem with an intercept and normal regressors, errors Student t with 2 degrees of
// freedom; the tableau in the host's layout.
struct LadProblem {
  int m, n;
  std::vector<double> b, tableau, t;
};

static LadProblem lad_problem(int m, int n, unsigned seed = 7) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> z;
  std::student_t_distribution<double> noise(2.0);
  LadProblem p{m, n, std::vector<double>(m),
               std::vector<double>(static_cast<size_t>(n + 2) * (m + 2), 0.0),
               std::vector<double>(m, 0.5)};
  for (int i = 0; i < m; ++i) {
    double y = noise(rng);
    for (int j = 0; j < n; ++j) {
      const double v = j == 0 ? 1.0 : z(rng);
      p.tableau[static_cast<size_t>(j) * (m + 2) + i] = v;
      y += v * (j % 2 ? 1.0 : -0.5);
    }
    p.b[i] = y;
  }
  return p;
}

// The pairs of a censored sample that the pair problem keeps (not both responses zero).
static int pairs_not_both_zero(const CensoredData& data) {
  long long pairs = 0;
  for (int i = 1; i < data.n; ++i)
    for (int j = 0; j < i; ++j) pairs += !(data.y[i] == 0 && data.y[j] == 0);
  return static_cast<int>(pairs);
}

// The floor of one pivot: the dense update of the `columns` columns after the first of a
// tableau with `rows` rows per column, c[i] -= p[i] * r over all rows but the labels', with
// nothing else (no ratio list, no labels, no row scaling).
static void dense_update(double* tableau, size_t rows, int columns) {
  const double* __restrict p = tableau;
  for (int j = 1; j <= columns; ++j) {
    double* __restrict c = tableau + j * rows;
    const double r = 1e-9 * j;
    for (size_t i = 0; i + 1 < rows; ++i) c[i] = c[i] - p[i] * r;
  }
}

// The time per pivot of a fit that made `pivots` pivots.
static void report_pivots(benchmark::State& state, double pivots) {
  state.counters["pivots"] = pivots;
  state.counters["per_pivot"] = benchmark::Counter(
      pivots, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

static void BM_tavladth(benchmark::State& state) {
  const int m = static_cast<int>(state.range(0)), n = static_cast<int>(state.range(1));
  const LadProblem p = lad_problem(m, n);
  std::vector<double> b(m), tableau(p.tableau.size()), x(n), e(m), work((m + 1) / 2),
      t(m);
  double dm = m, dn = n, code = 0;
  for (auto _ : state) {
    // Fresh inputs for every fit, outside the timing: the copies of a large tableau would
    // otherwise weigh as much as the pivots of a small one.
    state.PauseTiming();
    std::copy(p.b.begin(), p.b.end(), b.begin());
    std::copy(p.tableau.begin(), p.tableau.end(), tableau.begin());
    std::copy(p.t.begin(), p.t.end(), t.begin());
    state.ResumeTiming();
    tavladth(b.data(), tableau.data(), &dm, &dn, x.data(), e.data(), work.data(), &code, t.data());
    benchmark::DoNotOptimize(x.data());
  }
  report_pivots(state, tableau[static_cast<size_t>(n + 1) * (m + 2) + m + 1]);
  state.counters["code"] = code;
}
BENCHMARK(BM_tavladth)
    ->Args({5000, 10})
    ->Args({1000, 4})
    ->ArgNames({"m", "n"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_tavladth)
    ->Args({1000000, 5})
    ->Args({1000000, 20})
    ->ArgNames({"m", "n"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// The floor of a pivot of the fit above: the update of its N columns after the first.
static void BM_lad_dense_update(benchmark::State& state) {
  const int m = static_cast<int>(state.range(0)), n = static_cast<int>(state.range(1));
  const size_t rows = static_cast<size_t>(m) + 2;
  std::vector<double> tableau = lad_problem(m, n).tableau;
  for (auto _ : state) {
    dense_update(tableau.data(), rows, n);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_lad_dense_update)
    ->Args({1000000, 5})
    ->Args({1000000, 20})
    ->ArgNames({"m", "n"})
    ->Unit(benchmark::kMillisecond);

// One step of an iterated pairwise LAD fit: build the problem of the pairs not both zero at
// the current coefficients, then solve it.
static void BM_pairwise_lad_step(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0)), k = 3;
  CensoredData data = censored_data(n, k);
  const int pairs = pairs_not_both_zero(data);
  const size_t rows = static_cast<size_t>(pairs) + 2;
  std::vector<double> b(k, 0.1), tableau((k + 2) * rows), d(pairs), t(pairs), e(n), step(k),
      resid(pairs), work((pairs + 1) / 2);
  double np = pairs, dn = n, dk = k, stride = pairs + 2, ignored = 0, code = 0;
  for (auto _ : state) {
    tavprep(&np, data.x.data(), data.y.data(), &dn, b.data(), &dk, tableau.data(), d.data(),
            t.data(), &stride, &ignored, e.data());
    tavladth(d.data(), tableau.data(), &np, &dk, step.data(), resid.data(), work.data(), &code,
             t.data());
    benchmark::DoNotOptimize(step.data());
  }
  state.counters["pairs"] = pairs;
  state.counters["pivots"] = tableau[(k + 1) * rows + pairs + 1];
  state.counters["code"] = code;
}
BENCHMARK(BM_pairwise_lad_step)->Arg(300)->ArgNames({"n"})->Unit(benchmark::kMillisecond);

// The solve alone of the pair problem of a pairwise censored LAD fit (built by tavprep
// outside the timing), with the dense update of one of its pivots as its floor.
static void BM_pair_lp(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0)), k = 3;
  CensoredData data = censored_data(n, k);
  const int pairs = pairs_not_both_zero(data);
  const size_t rows = static_cast<size_t>(pairs) + 2;
  std::vector<double> b(k, 0.1), tableau((k + 2) * rows), d(pairs), t(pairs), e(n), step(k),
      resid(pairs), work((pairs + 1) / 2);
  double np = pairs, dn = n, dk = k, stride = static_cast<double>(rows), ignored = 0, code = 0;
  for (auto _ : state) {
    state.PauseTiming();
    tavprep(&np, data.x.data(), data.y.data(), &dn, b.data(), &dk, tableau.data(), d.data(),
            t.data(), &stride, &ignored, e.data());
    state.ResumeTiming();
    tavladth(d.data(), tableau.data(), &np, &dk, step.data(), resid.data(), work.data(), &code,
             t.data());
    benchmark::DoNotOptimize(step.data());
  }
  state.counters["pairs"] = pairs;
  report_pivots(state, tableau[(k + 1) * rows + pairs + 1]);
  state.counters["code"] = code;
}
BENCHMARK(BM_pair_lp)->Arg(5000)->ArgNames({"n"})->Unit(benchmark::kMillisecond)->Iterations(2);

static void BM_pair_lp_dense_update(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0)), k = 3;
  CensoredData data = censored_data(n, k);
  const int pairs = pairs_not_both_zero(data);
  const size_t rows = static_cast<size_t>(pairs) + 2;
  std::vector<double> tableau((k + 2) * rows, 0.5);
  for (auto _ : state) {
    dense_update(tableau.data(), rows, k);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_pair_lp_dense_update)->Arg(5000)->ArgNames({"n"})->Unit(benchmark::kMillisecond);
