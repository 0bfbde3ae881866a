// Kernel regression smoothers and average-derivative sums over all pairs.
#include "bench_data.h"
#include "tavkit1.h"

namespace {

// Regressors divided by a bandwidth of 0.5: a few percent of the pairs lie inside the
// support of codes 1 and 2, nearly all inside the cut-off of code 3.
constexpr double kBandwidth = 0.5;

// Only x is rescaled. y and xb were computed from the original regressors, so the outcomes do not
// depend on the bandwidth, but xb no longer matches the stored x.
CensoredData scaled_data(int n, int k) {
  auto d = censored_data(n, k);
  for (auto& v : d.x) v /= kBandwidth;
  return d;
}

void BM_tavnpr(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const int k = 3;
  double code = static_cast<double>(state.range(1));
  auto d = scaled_data(n, k);
  double dn = n, dk = k;
  // The work buffer holds two values per observation.
  std::vector<double> fit(n), leverage(n), work(2 * n);
  for (auto _ : state) {
    tavnpr(d.y.data(), d.x.data(), &dn, &dk, &code, fit.data(), leverage.data(), work.data());
    benchmark::DoNotOptimize(fit.data());
  }
  report_per_pair(state, n);
}
BENCHMARK(BM_tavnpr)
    ->ArgsProduct({{4000}, {1, 2, 3}})
    ->ArgNames({"n", "code"})
    ->Unit(benchmark::kMillisecond);

void BM_tavnpr2(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const int k = 3;
  double code = static_cast<double>(state.range(1)), own = 0;
  auto d = scaled_data(n, k);
  std::vector<double> fit(n), ok(n), work(2 * n);
  for (auto _ : state) {
    // The counts and the code are set afresh in each iteration, so each call starts from the same
    // values even if the previous one wrote through its pointers.
    double dn = n, dk = k, c = code;
    tavnpr2(d.y.data(), d.x.data(), &dn, &dk, &c, &own, fit.data(), ok.data(), work.data());
    benchmark::DoNotOptimize(fit.data());
  }
  report_per_pair(state, n);
}
BENCHMARK(BM_tavnpr2)
    ->ArgsProduct({{4000}, {1, 3}})
    ->ArgNames({"n", "code"})
    ->Unit(benchmark::kMillisecond);

// Uses the unscaled regressors, and the call takes no bandwidth or kernel code.
void BM_tavpss(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const int k = 3, m = 2;
  auto d = censored_data(n, k);
  // Two outcomes per observation, stored side by side: observation 3 has its censored outcome at
  // index 6 and its index xb at 7.
  std::vector<double> y(static_cast<size_t>(n) * m);
  for (int i = 0; i < n; ++i) {
    y[i * m] = d.y[i];
    y[i * m + 1] = d.xb[i];
  }
  double dn = n, dm = m, dk = k;
  // One entry for each regressor and outcome, 6 in total.
  std::vector<double> scratch(k), s(k * m);
  for (auto _ : state) {
    tavpss(y.data(), d.x.data(), &dn, &dm, &dk, scratch.data(), s.data());
    benchmark::DoNotOptimize(s.data());
  }
  report_per_pair(state, n);
}
BENCHMARK(BM_tavpss)->Args({4000})->ArgNames({"n"})->Unit(benchmark::kMillisecond);

}  // namespace
