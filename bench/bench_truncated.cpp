/*
 * Times the pairwise truncated objective, for one index and for several candidate coefficient
 * vectors in a single call. Samples come from filtering a larger censored sample, so sizes and
 * pair counts follow the number of observations kept.
 */
#include "bench_data.h"
#include "tavkit1.h"

// The positive outcomes of a censored sample: a sample truncated at zero, with its x and xb.
static CensoredData truncated_data(int n, int k) {
  // With about a third of the outcomes zero, 3n draws leave about 2n positive ones, and the loop
  // stops once n are kept.
  auto wide = censored_data(3 * n, k);
  CensoredData d{n, k, {}, {}, {}};
  for (int i = 0; i < wide.n && static_cast<int>(d.y.size()) < n; ++i) {
    if (wide.y[i] <= 0.0) continue;
    d.y.push_back(wide.y[i]);
    d.xb.push_back(wide.xb[i]);
    d.x.insert(d.x.end(), wide.x.begin() + static_cast<long>(i) * k,
               wide.x.begin() + static_cast<long>(i + 1) * k);
  }
  // Records the number really kept, which could fall short of n; callers size buffers and count
  // pairs from d.n.
  d.n = static_cast<int>(d.y.size());
  return d;
}

static void BM_tavtru(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  double loss = static_cast<double>(state.range(1));
  auto d = truncated_data(n, 1);
  double dn = d.n, value;
  for (auto _ : state) {
    tavtru(d.y.data(), d.xb.data(), &dn, &value, &loss);
    benchmark::DoNotOptimize(value);
  }
  report_per_pair(state, d.n);
}
BENCHMARK(BM_tavtru)
    ->ArgsProduct({{1000, 4000}, {1, 2}})
    ->ArgNames({"n", "loss"})
    ->Unit(benchmark::kMillisecond);

// m candidates in one call; ns_per_pair counts the pairs of every candidate.
static void BM_tavtru1(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const int m = static_cast<int>(state.range(1));
  const int k = 4;
  auto d = truncated_data(n, k);
  std::vector<double> bmat(static_cast<size_t>(k) * m), work(d.n), values(m);
  // Candidate 0 is the generating vector 1, 0.5, 0.333, 0.25, and candidate c shifts each
  // coefficient by 0.01 * c.
  for (int r = 0; r < k; ++r)
    for (int c = 0; c < m; ++c) bmat[static_cast<size_t>(r) * m + c] = 1.0 / (r + 1) + 0.01 * c;
  double dn = d.n, dk = k, dm = m, loss = 1;
  for (auto _ : state) {
    tavtru1(d.y.data(), d.x.data(), &dn, &dk, &dm, bmat.data(), work.data(), &loss, values.data());
    benchmark::DoNotOptimize(values.data());
  }
  const double pairs = 0.5 * d.n * (d.n - 1.0) * m;
  state.counters["ns_per_pair"] = benchmark::Counter(
      pairs * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_tavtru1)
    ->ArgsProduct({{1000}, {1, 10}})
    ->ArgNames({"n", "m"})
    ->Unit(benchmark::kMillisecond);
