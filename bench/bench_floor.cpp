// The floor of any in-order pair sum: one dependent addition per term. The terms are
// precomputed and cache-resident, so nothing but the addition chain is measured.
#include <vector>

#include "bench_data.h"

static void BM_floor_in_order_sum(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const long pairs = static_cast<long>(n) * (n - 1) / 2;
  std::vector<double> terms(4096);
  for (size_t t = 0; t < terms.size(); ++t) terms[t] = 1.0 / (t + 3);
  for (auto _ : state) {
    double sum = 0.0;
    long left = pairs;
    while (left > 0) {
      const long len = left < 4096 ? left : 4096;
      for (long t = 0; t < len; ++t) sum += terms[t];
      left -= len;
    }
    benchmark::DoNotOptimize(sum);
  }
  report_per_pair(state, n);
}
BENCHMARK(BM_floor_in_order_sum)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(4000)
    ->Arg(8000)
    ->ArgName("n")
    ->Unit(benchmark::kMillisecond);
