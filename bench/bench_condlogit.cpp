/*
 * Times tavcz4 on groups with a fixed number of ones. Setup replaces the simulated outcomes,
 * builds the group table and a table of binomial coefficients, and sizes the work arrays from that
 * table before the timed loop.
 */
#include <algorithm>
#include <random>
#include <vector>

#include "bench_data.h"
#include "tavkit1.h"

// tavcz4 over groups of T observations with z outcomes equal to 1 each, k regressors.
static void BM_tavcz4(benchmark::State& state) {
  const int ngroups = static_cast<int>(state.range(0));
  const int T = static_cast<int>(state.range(1));
  // z must not exceed T, or the fill below would run past the group's outcomes.
  const int z = static_cast<int>(state.range(2));
  const int k = static_cast<int>(state.range(3));
  auto d = censored_data(ngroups * T, k);
  std::mt19937_64 rng(3);
  std::vector<double> grouptab;
  for (int g = 0; g < ngroups; ++g) {
    std::vector<double> y(T, 0.0);
    std::fill(y.begin(), y.begin() + z, 1.0);
    std::shuffle(y.begin(), y.end(), rng);
    std::copy(y.begin(), y.end(), d.y.begin() + g * T);
    // Each row holds the 1-based first and last observation and the number of ones: the second
    // group of 8 with z = 4 gives 9, 16, 4.
    grouptab.insert(grouptab.end(), {g * T + 1.0, (g + 1.0) * T, double(z)});
  }
  const int rows = z + 1, ncol = T + 1;
  std::vector<double> binom(rows * ncol, 0.0);
  for (int c = 0; c < ncol; ++c) {
    binom[c] = 1.0;
    // Pascal's rule; entries with r > c stay zero.
    for (int r = 1; r < rows && r <= c; ++r)
      binom[r * ncol + c] =
          binom[(r - 1) * (ncol) + c - 1] + (r <= c - 1 ? binom[r * ncol + c - 1] : 0.0);
  }
  // The number of ways to place z ones among T outcomes: 70 for T = 8 and z = 4.
  const int M = static_cast<int>(binom[z * ncol + T]);
  std::vector<double> size(M), sum(M), xsum(M * k), wvec(k), wmat(k * k), score(k), hess(k * k);
  double dg = ngroups, dk = k, a12 = 0, a13 = 0, dncol = ncol, loglik;
  for (auto _ : state) {
    tavcz4(size.data(), sum.data(), xsum.data(), wvec.data(), wmat.data(), &dg, &dk, d.x.data(),
           d.xb.data(), grouptab.data(), d.y.data(), &a12, &a13, binom.data(), &dncol, &loglik,
           score.data(), hess.data());
    benchmark::DoNotOptimize(loglik);
    benchmark::DoNotOptimize(hess.data());
  }
  state.counters["slots"] = M;
}
BENCHMARK(BM_tavcz4)
    ->Args({1000, 8, 4, 5})
    ->ArgNames({"groups", "T", "z", "k"})
    ->Unit(benchmark::kMillisecond);
