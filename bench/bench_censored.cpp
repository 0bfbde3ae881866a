/*
 * Times the pairwise censored objective and its gradient over four sample sizes and two loss
 * codes, with the sample built before timing starts and the cost reported per pair.
 */
#include "bench_data.h"
#include "tavkit1.h"

static void BM_tavcen(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  double loss = static_cast<double>(state.range(1));
  // One regressor is enough because the objective reads only y and xb.
  auto d = censored_data(n, 1);
  double dn = n, value;
  for (auto _ : state) {
    tavcen(d.y.data(), d.xb.data(), &dn, &value, &loss);
    benchmark::DoNotOptimize(value);
  }
  report_per_pair(state, n);
}
BENCHMARK(BM_tavcen)
    ->ArgsProduct({{1000, 2000, 4000, 8000}, {1, 2}})
    ->ArgNames({"n", "loss"})
    ->Unit(benchmark::kMillisecond);

static void BM_tavdcen(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  double loss = static_cast<double>(state.range(1));
  const int k = 4;
  auto d = censored_data(n, k);
  double dn = n, dk = k;
  std::vector<double> grad(k);
  for (auto _ : state) {
    // The gradient call takes xb before x and the output before the regressor count, unlike
    // tavdmrc.
    tavdcen(d.y.data(), d.xb.data(), d.x.data(), &dn, grad.data(), &dk, &loss);
    benchmark::DoNotOptimize(grad.data());
  }
  report_per_pair(state, n);
}
BENCHMARK(BM_tavdcen)
    ->ArgsProduct({{1000, 2000, 4000, 8000}, {1, 2}})
    ->ArgNames({"n", "loss"})
    ->Unit(benchmark::kMillisecond);
