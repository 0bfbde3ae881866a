// Group score outer products and the kernel-weighted pairwise gradient, in ns per pair.
#include "bench_data.h"
#include "tavkit1.h"

namespace {

// Reports nanoseconds per pair for a call that visits `pairs` pairs.
void report_pairs(benchmark::State& state, double pairs) {
  state.counters["ns_per_pair"] = benchmark::Counter(
      pairs * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// tavcalv over n = 2000 observations in groups of `size` (the last group takes the rest).
void BM_tavcalv(benchmark::State& state) {
  const int n = 2000, k = 4;
  const int size = static_cast<int>(state.range(0));
  double loss = static_cast<double>(state.range(1));
  auto d = censored_data(n, k);
  std::vector<double> groups;
  double pairs = 0;
  for (int first = 1; first <= n; first += size) {
    const int last = std::min(n, first + size - 1);
    groups.push_back(first);
    groups.push_back(last);
    pairs += 0.5 * (last - first + 1.0) * (last - first);
  }
  double dn = n, ng = static_cast<double>(groups.size() / 2), dk = k, h = 0.5;
  std::vector<double> group_score(k), outer(k * k);
  for (auto _ : state) {
    tavcalv(d.y.data(), d.xb.data(), d.x.data(), &dn, &ng, groups.data(), group_score.data(), &dk,
            &loss, &h, outer.data());
    benchmark::DoNotOptimize(outer.data());
  }
  report_pairs(state, pairs);
}
BENCHMARK(BM_tavcalv)
    ->ArgsProduct({{2000, 5}, {1, 2, 3}})
    ->ArgNames({"group", "loss"})
    ->Unit(benchmark::kMicrosecond);

// tavdtobi at n = 2000 with z standard normal: about 89% of the pairs within sqrt(5).
void BM_tavdtobi(benchmark::State& state) {
  const int n = 2000, k = 4;
  double loss = static_cast<double>(state.range(0));
  auto d = censored_data(n, k);
  std::mt19937_64 rng(7);
  std::normal_distribution<double> normal;
  std::vector<double> z(n);
  for (double& v : z) v = normal(rng);
  double dn = n, dk = k, h = 0.5;
  std::vector<double> grad(k);
  for (auto _ : state) {
    tavdtobi(d.y.data(), d.xb.data(), d.x.data(), &dn, z.data(), grad.data(), &dk, &loss, &h);
    benchmark::DoNotOptimize(grad.data());
  }
  report_per_pair(state, n);
}
BENCHMARK(BM_tavdtobi)->DenseRange(1, 3)->ArgName("loss")->Unit(benchmark::kMillisecond);

}  // namespace
