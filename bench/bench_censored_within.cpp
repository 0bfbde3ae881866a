// Within-group pairwise censored exports on one large group and on many small groups, and
// the cross-section objective for many candidates.
#include <vector>

#include "bench_data.h"
#include "tavkit1.h"

namespace {

// A sample with its group table: groups holds the first and last observation of each group,
// 1-based and inclusive. ngroups is a double because the library takes it by pointer, and pairs
// counts within-group pairs only.
struct Panel {
  CensoredData data;
  std::vector<double> groups;
  double ngroups, pairs;
};

// n observations in consecutive groups of size t (t = n gives one group).
Panel panel(int n, int t, int k) {
  Panel p{censored_data(n, k), {}, 0, 0};
  // Only full groups are entered: n = 12 and t = 5 give (1, 5) and (6, 10), leaving the last two
  // observations in no group. t must be positive or the loop would not advance.
  for (int first = 1; first + t - 1 <= n; first += t) {
    p.groups.push_back(first);
    p.groups.push_back(first + t - 1);
    // A group of 5 adds 10 pairs, so 200,000 observations make 400,000 pairs, against 1,999,000
    // for one group of 2000.
    p.pairs += 0.5 * t * (t - 1.0);
  }
  p.ngroups = static_cast<double>(p.groups.size() / 2);
  return p;
}

// Takes the pair count directly, since n(n-1)/2 would also count pairs across groups. With 400,000
// pairs, a call of 2 ms shows as 5.
void per_pair(benchmark::State& state, double pairs) {
  state.counters["ns_per_pair"] = benchmark::Counter(
      pairs * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Arguments: observations, group size, loss code.
void objective_args(benchmark::internal::Benchmark* b) {
  // The names and the values below must keep the order in which the benchmarks read range(0),
  // range(1) and range(2).
  b->ArgNames({"n", "T", "loss"});
  for (long loss : {1, 2, 3}) {
    b->Args({2000, 2000, loss});
    b->Args({200000, 5, loss});
  }
  b->Unit(benchmark::kMillisecond);
}

// The function under test is a template argument, so exports with this seven-pointer signature
// share one timing loop.
template <int (*F)(double*, double*, double*, double*, double*, double*, double*)>
void BM_objective(benchmark::State& state) {
  Panel p = panel(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), 1);
  double loss = static_cast<double>(state.range(2)), h = 2.0, value;
  for (auto _ : state) {
    F(p.data.y.data(), p.data.xb.data(), &p.ngroups, p.groups.data(), &value, &loss, &h);
    benchmark::DoNotOptimize(value);
  }
  per_pair(state, p.pairs);
}
BENCHMARK(BM_objective<tavpt>)->Name("tavpt")->Apply(objective_args);
BENCHMARK(BM_objective<tavpt1>)->Name("tavpt1")->Apply(objective_args);

// Arguments: observations, group size, loss code, regressors.
void derivative_args(benchmark::internal::Benchmark* b) {
  b->ArgNames({"n", "T", "loss", "k"});
  for (long loss : {1, 2, 3}) {
    b->Args({2000, 2000, loss, 4});
    b->Args({200000, 5, loss, 4});
  }
  b->Unit(benchmark::kMillisecond);
}

// Same shapes as derivative_args, but with loss codes 1 and 3 only.
void hessian_args(benchmark::internal::Benchmark* b) {
  b->ArgNames({"n", "T", "loss", "k"});
  for (long loss : {1, 3}) {
    b->Args({2000, 2000, loss, 4});
    b->Args({200000, 5, loss, 4});
  }
  b->Unit(benchmark::kMillisecond);
}

// Shared loop for the ten-pointer derivative exports. size_of_k_power sets the output size: 2
// gives a k by k matrix, 16 entries at k = 4, and other values give a vector of k.
template <int (*F)(double*, double*, double*, double*, double*, double*, double*, double*, double*,
                   double*)>
void BM_plain_derivative(benchmark::State& state, int size_of_k_power) {
  const int k = static_cast<int>(state.range(3));
  Panel p = panel(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), k);
  double loss = static_cast<double>(state.range(2)), h = 2.0, dn = p.data.n, dk = k;
  std::vector<double> out(size_of_k_power == 2 ? k * k : k);
  for (auto _ : state) {
    F(p.data.y.data(), p.data.xb.data(), p.data.x.data(), &dn, &p.ngroups, p.groups.data(),
      out.data(), &dk, &loss, &h);
    benchmark::DoNotOptimize(out.data());
  }
  per_pair(state, p.pairs);
}
// These wrappers fix the output size, leaving a function of the state alone that can be
// registered.
void BM_tavdpt(benchmark::State& state) { BM_plain_derivative<tavdpt>(state, 1); }
void BM_tavddpt(benchmark::State& state) { BM_plain_derivative<tavddpt>(state, 2); }
BENCHMARK(BM_tavdpt)->Name("tavdpt")->Apply(derivative_args);
BENCHMARK(BM_tavddpt)->Name("tavddpt")->Apply(hessian_args);

// Needs its own loop because tavdpt1 takes an extra work buffer of k entries between the gradient
// and the regressor count, which does not fit the template's signature.
void BM_tavdpt1(benchmark::State& state) {
  const int k = static_cast<int>(state.range(3));
  Panel p = panel(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), k);
  double loss = static_cast<double>(state.range(2)), h = 2.0, dn = p.data.n, dk = k;
  std::vector<double> grad(k), work(k);
  for (auto _ : state) {
    tavdpt1(p.data.y.data(), p.data.xb.data(), p.data.x.data(), &dn, &p.ngroups, p.groups.data(),
            grad.data(), work.data(), &dk, &loss, &h);
    benchmark::DoNotOptimize(grad.data());
  }
  per_pair(state, p.pairs);
}
BENCHMARK(BM_tavdpt1)->Name("tavdpt1")->Apply(derivative_args);

// Arguments: observations, regressors, candidates.
void BM_tavclad(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0)), k = static_cast<int>(state.range(1));
  const int m = static_cast<int>(state.range(2));
  auto d = censored_data(n, k);
  std::vector<double> bmat(static_cast<size_t>(k) * m), values(m);
  // Fills the candidates without random draws: values climb from -0.3 to 0.66 in steps of 0.01 and
  // start again after 97 entries.
  for (size_t e = 0; e < bmat.size(); ++e) bmat[e] = 0.01 * static_cast<double>(e % 97) - 0.3;
  double dn = n, dk = k, dm = m;
  for (auto _ : state) {
    tavclad(d.y.data(), d.x.data(), &dn, &dk, &dm, bmat.data(), values.data());
    benchmark::DoNotOptimize(values.data());
  }
  // The unit of work is one observation under one candidate, so runs with m = 1 and m = 100
  // compare directly.
  state.counters["ns_per_obs_candidate"] = benchmark::Counter(
      1e-9 * n * m, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_tavclad)
    ->ArgNames({"n", "k", "m"})
    ->Args({10000, 4, 1})
    ->Args({10000, 4, 100})
    ->Unit(benchmark::kMillisecond);

}  // namespace
