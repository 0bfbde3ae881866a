// Shared simulated data for the benchmarks: censored outcomes with about a third zero.
#pragma once

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

struct CensoredData {
  int n, k;
  std::vector<double> y, x, xb;
};

inline CensoredData censored_data(int n, int k, unsigned seed = 1) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> z;
  CensoredData d{n, k, std::vector<double>(n), std::vector<double>(static_cast<size_t>(n) * k),
                 std::vector<double>(n)};
  for (int i = 0; i < n; ++i) {
    double xb = 0;
    for (int c = 0; c < k; ++c) {
      d.x[static_cast<size_t>(i) * k + c] = z(rng);
      xb += d.x[static_cast<size_t>(i) * k + c] / (c + 1);
    }
    d.xb[i] = xb;
    d.y[i] = std::fmax(0.0, xb - 0.43 + z(rng));
  }
  return d;
}

// Reports the time per pair (printed with an SI prefix: 4.5n is 4.5 ns) for a loop over n(n-1)/2
// pairs.
inline void report_per_pair(benchmark::State& state, int n) {
  const double pairs = 0.5 * n * (n - 1.0);
  state.counters["per_pair"] = benchmark::Counter(
      pairs, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
