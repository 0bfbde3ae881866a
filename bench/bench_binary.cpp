/*
 * Times pairwise binary-outcome functions on simulated samples. Each benchmark builds its sample
 * once, before the timed loop, so only the library call is measured. Counts go in as doubles
 * through pointers, and results come back in buffers the benchmark owns. Five benchmarks divide
 * the time by the n(n-1)/2 pairs, while the candidate scan divides by observations times
 * candidates.
 */
#include <cmath>
#include <random>
#include <vector>

#include "bench_data.h"
#include "tavkit1.h"

namespace {

// Binary outcomes from a latent index, a weighting variable z of which most pairs fall
// inside the kernel, and e = exp(xb).
struct BinaryData {
  int n, k;
  std::vector<double> y, x, xb, e, z;
};

// One generator feeds the regressors, the noise and z in turn, so a fixed seed repeats the sample
// exactly, while a change of k or of the draw order changes all later values.
BinaryData binary_data(int n, int k, unsigned seed = 2) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> g;
  // Aggregate initialisation follows the member order n, k, y, x, xb, e, z; only x has n * k
  // entries.
  BinaryData d{n,
               k,
               std::vector<double>(n),
               std::vector<double>(static_cast<size_t>(n) * k),
               std::vector<double>(n),
               std::vector<double>(n),
               std::vector<double>(n)};
  for (int i = 0; i < n; ++i) {
    double xb = 0;
    for (int c = 0; c < k; ++c) {
      const double v = g(rng);
      d.x[static_cast<size_t>(i) * k + c] = v;
      // Coefficients are 1 / (c + 1), so k = 4 gives 1, 0.5, 0.333 and 0.25.
      xb += v / (c + 1);
    }
    d.xb[i] = xb;
    d.e[i] = std::exp(xb);
    d.y[i] = xb + g(rng) > 0 ? 1.0 : 0.0;
    d.z[i] = g(rng);
  }
  return d;
}

constexpr int kK = 4;

void BM_tav2lad(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  auto d = binary_data(n, kK);
  double dn = n, value;
  for (auto _ : state) {
    tav2lad(d.y.data(), d.xb.data(), &dn, &value);
    benchmark::DoNotOptimize(value);
  }
  report_per_pair(state, n);
}
// Going from 1000 to 4000 raises the pair count from 499,500 to 7,998,000, about 16 times, so a
// purely quadratic cost keeps the per-pair figure flat.
BENCHMARK(BM_tav2lad)->Arg(1000)->Arg(4000)->ArgName("n")->Unit(benchmark::kMillisecond);

void BM_tavmrc(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  auto d = binary_data(n, kK);
  double dn = n, value;
  for (auto _ : state) {
    tavmrc(d.y.data(), d.xb.data(), &dn, &value);
    benchmark::DoNotOptimize(value);
  }
  report_per_pair(state, n);
}
BENCHMARK(BM_tavmrc)->Arg(1000)->Arg(4000)->ArgName("n")->Unit(benchmark::kMillisecond);

void BM_tavdmrc(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  auto d = binary_data(n, kK);
  double dn = n, dk = kK;
  std::vector<double> grad(kK);
  for (auto _ : state) {
    // Here x comes before xb. Both are double pointers, so a swap would still compile, yet x holds
    // n * k values and xb only n.
    tavdmrc(d.y.data(), d.x.data(), d.xb.data(), &dn, &dk, grad.data());
    benchmark::DoNotOptimize(grad.data());
  }
  report_per_pair(state, n);
}
BENCHMARK(BM_tavdmrc)->Arg(1000)->Arg(4000)->ArgName("n")->Unit(benchmark::kMillisecond);

void BM_tavlogi(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  auto d = binary_data(n, kK);
  double dn = n, value;
  for (auto _ : state) {
    // Takes both xb and its exponential, which must describe the same index; the gradient call
    // below takes x and e without xb.
    tavlogi(d.y.data(), d.xb.data(), d.e.data(), &dn, d.z.data(), &value);
    benchmark::DoNotOptimize(value);
  }
  report_per_pair(state, n);
}
BENCHMARK(BM_tavlogi)->Arg(1000)->Arg(4000)->ArgName("n")->Unit(benchmark::kMillisecond);

void BM_tavdlogi(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  auto d = binary_data(n, kK);
  double dn = n, dk = kK;
  std::vector<double> grad(kK);
  for (auto _ : state) {
    tavdlogi(d.y.data(), d.x.data(), d.e.data(), &dn, &dk, d.z.data(), grad.data());
    benchmark::DoNotOptimize(grad.data());
  }
  report_per_pair(state, n);
}
BENCHMARK(BM_tavdlogi)->Arg(1000)->Arg(4000)->ArgName("n")->Unit(benchmark::kMillisecond);

// m candidates around the generating coefficients; reports nanoseconds per observation and
// candidate.
void BM_tavms(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const int m = static_cast<int>(state.range(1));
  auto d = binary_data(n, kK);
  std::mt19937_64 rng(3);
  std::normal_distribution<double> g;
  std::vector<double> bmat(static_cast<size_t>(kK) * m), work(n), values(m);
  // Coefficients are rows and candidates are columns: with m = 100, entry 100 is the second
  // coefficient of candidate 0, drawn around 0.5.
  for (int r = 0; r < kK; ++r)
    for (int c = 0; c < m; ++c) bmat[static_cast<size_t>(r) * m + c] = 1.0 / (r + 1) + 0.3 * g(rng);
  double dn = n, dk = kK, dm = m;
  for (auto _ : state) {
    tavms(d.y.data(), d.x.data(), bmat.data(), &dn, &dk, &dm, work.data(), values.data());
    benchmark::DoNotOptimize(values.data());
  }
  // The inverted rate is seconds per iteration divided by 1e-9 * n * m, which makes it
  // nanoseconds. With n = 4000 and m = 100 the divisor is 0.0004, so a call of 0.4 ms shows as 1.
  state.counters["ns_per_obs_candidate"] = benchmark::Counter(
      1e-9 * n * m, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_tavms)
    ->ArgsProduct({{4000}, {1, 100, 1000}})
    ->ArgNames({"n", "m"})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
