#include <algorithm>
#include <cmath>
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
  LadProblem p{m, n, std::vector<double>(m), std::vector<double>((n + 2) * (m + 2), 0.0),
               std::vector<double>(m, 0.5)};
  for (int i = 0; i < m; ++i) {
    double y = noise(rng);
    for (int j = 0; j < n; ++j) {
      const double v = j == 0 ? 1.0 : z(rng);
      p.tableau[j * (m + 2) + i] = v;
      y += v * (j % 2 ? 1.0 : -0.5);
    }
    p.b[i] = y;
  }
  return p;
}

static void BM_tavladth(benchmark::State& state) {
  const int m = static_cast<int>(state.range(0)), n = static_cast<int>(state.range(1));
  const LadProblem p = lad_problem(m, n);
  std::vector<double> b, tableau, x(n), e(m), work((m + 1) / 2);
  double dm = m, dn = n, code = 0;
  for (auto _ : state) {
    b = p.b;
    tableau = p.tableau;
    std::vector<double> t = p.t;
    tavladth(b.data(), tableau.data(), &dm, &dn, x.data(), e.data(), work.data(), &code, t.data());
    benchmark::DoNotOptimize(x.data());
  }
  state.counters["pivots"] = tableau[(n + 1) * (m + 2) + m + 1];
  state.counters["code"] = code;
}
BENCHMARK(BM_tavladth)
    ->Args({5000, 10})
    ->Args({1000, 4})
    ->ArgNames({"m", "n"})
    ->Unit(benchmark::kMillisecond);

// One step of an iterated pairwise LAD fit: build the problem of the pairs not both zero at
// the current coefficients, then solve it.
static void BM_pairwise_lad_step(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0)), k = 3;
  CensoredData data = censored_data(n, k);
  int pairs = 0;
  for (int i = 1; i < n; ++i)
    for (int j = 0; j < i; ++j) pairs += !(data.y[i] == 0 && data.y[j] == 0);
  std::vector<double> b(k, 0.1), tableau((k + 2) * (pairs + 2)), d(pairs), t(pairs), e(n), step(k),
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
  state.counters["pivots"] = tableau[(k + 1) * (pairs + 2) + pairs + 1];
  state.counters["code"] = code;
}
BENCHMARK(BM_pairwise_lad_step)->Arg(300)->ArgNames({"n"})->Unit(benchmark::kMillisecond);
