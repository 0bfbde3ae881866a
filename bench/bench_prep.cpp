// Pairwise LAD problem builders, the middle-pair count and the LAD variance pieces, in time
// per pair.
#include <vector>

#include "bench_data.h"
#include "tavkit1.h"

namespace {

constexpr int kK = 3;

// tavprep writes k + 2 doubles for each pair not both zero: n = 2000 fills about 80 MB, and
// the figure is the cost of writing the problem more than of the pair loop.
void BM_tavprep(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  auto d = censored_data(n, kK);
  long pairs = 0;
  for (int i = 1; i < n; ++i)
    for (int j = 0; j < i; ++j) pairs += !(d.y[i] == 0 && d.y[j] == 0);
  std::vector<double> b(kK, 0.1), dx(kK * pairs), dd(pairs), t(pairs), e(n);
  double np = static_cast<double>(pairs), dn = n, dk = kK, stride = np, ignored = 0;
  for (auto _ : state) {
    tavprep(&np, d.x.data(), d.y.data(), &dn, b.data(), &dk, dx.data(), dd.data(), t.data(),
            &stride, &ignored, e.data());
    benchmark::DoNotOptimize(dd.data());
  }
  report_per_pair(state, n);
}
BENCHMARK(BM_tavprep)->Arg(2000)->ArgName("n")->Unit(benchmark::kMillisecond);

// tavprep2 on panel data as the estimators pass it: n/T groups of T consecutive observations
// with sorted codes. The figure is per within-group pair: with codes that form runs only
// those pairs are visited (the loop over every pair took 48 s at T = 4 and 230 s at T = 8).
void BM_tavprep2_groups(benchmark::State& state) {
  const int T = static_cast<int>(state.range(0)), n = static_cast<int>(state.range(1));
  const int groups = n / T;
  auto d = censored_data(n, kK);
  std::vector<double> code(n);
  long pairs = 0;
  for (int i = 0; i < n; ++i) {
    code[i] = i / T;
    for (int j = i - i % T; j < i; ++j) pairs += !(d.y[i] == 0 && d.y[j] == 0);
  }
  std::vector<double> b(kK, 0.1), dx(kK * (pairs + 2)), dd(pairs), t(pairs), e(n);
  double np = static_cast<double>(pairs), dn = n, dk = kK, stride = np + 2, ignored = 0;
  for (auto _ : state) {
    tavprep2(&np, d.x.data(), d.y.data(), code.data(), &dn, b.data(), &dk, dx.data(), dd.data(),
             t.data(), &stride, &ignored, e.data());
    benchmark::DoNotOptimize(dd.data());
  }
  report_pairs(state, 0.5 * groups * T * (T - 1.0));
}
// 100,000 groups of 4 and of 8.
BENCHMARK(BM_tavprep2_groups)
    ->Args({4, 400000})
    ->Args({8, 800000})
    ->ArgNames({"T", "n"})
    ->Unit(benchmark::kMillisecond);

void BM_tavprep1a(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  auto d = censored_data(n, kK);
  double dn = n, count;
  for (auto _ : state) {
    tavprep1a(d.y.data(), d.xb.data(), &dn, &count);
    benchmark::DoNotOptimize(count);
  }
  report_per_pair(state, n);
}
BENCHMARK(BM_tavprep1a)->Arg(2000)->Arg(8000)->ArgName("n")->Unit(benchmark::kMillisecond);

// Every ordered pair once for the scores and every unordered pair k times for the
// differences: the figure is per unordered pair.
void BM_tavpo1_v(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  auto d = censored_data(n, kK);
  std::vector<double> steps(kK, 0.05), s(static_cast<size_t>(n) * kK), v(kK * kK), h(kK * kK);
  double dn = n, dk = kK;
  for (auto _ : state) {
    tavpo1_v(d.y.data(), d.xb.data(), d.x.data(), &dn, &dk, steps.data(), s.data(), v.data(),
             h.data());
    benchmark::DoNotOptimize(h.data());
  }
  report_per_pair(state, n);
}
BENCHMARK(BM_tavpo1_v)->Arg(2000)->Arg(8000)->ArgName("n")->Unit(benchmark::kMillisecond);

}  // namespace
