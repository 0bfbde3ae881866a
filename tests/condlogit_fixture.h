// Shared data for the conditional-logit tests: a binomial table, random grouped samples and
// brute-force enumeration of subsets by bit mask.
#pragma once

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace condlogit_test {

// (c choose r) at r*ncol + c for r < rows, 0 above the diagonal, as the caller supplies it.
inline std::vector<double> binomial_table(int rows, int ncol) {
  std::vector<double> t(static_cast<size_t>(rows) * ncol, 0.0);
  for (int c = 0; c < ncol; ++c) {
    for (int r = 0; r < rows && r <= c; ++r) {
      double v = 1.0;
      for (int i = 1; i <= r; ++i) v = v * (c - r + i) / i;
      t[static_cast<size_t>(r) * ncol + c] = std::round(v);
    }
  }
  return t;
}

// The subsets of size z of items 0..T-1 as increasing lists, in lexicographic order.
inline std::vector<std::vector<int>> subsets_in_order(int T, int z) {
  std::vector<std::vector<int>> out;
  for (unsigned mask = 0; mask < (1u << T); ++mask) {
    if (__builtin_popcount(mask) != z) continue;
    std::vector<int> s;
    for (int a = 0; a < T; ++a)
      if (mask & (1u << a)) s.push_back(a);
    out.push_back(s);
  }
  std::sort(out.begin(), out.end());
  return out;
}

struct Sample {
  int n = 0, k = 0, ngroups = 0;
  std::vector<double> x, b, xb, y, grouptab;
};

inline void form_index(Sample& d) {
  d.xb.assign(d.n, 0.0);
  for (int i = 0; i < d.n; ++i)
    for (int c = 0; c < d.k; ++c) d.xb[i] += d.x[static_cast<size_t>(i) * d.k + c] * d.b[c];
}

// Groups of consecutive observations with sizes in [tmin, tmax], 0/1 outcomes, z the count
// of ones, and xb = x*b.
inline Sample random_sample(int ngroups, int k, int tmin, int tmax, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> normal;
  std::uniform_int_distribution<int> size(tmin, tmax);
  Sample d;
  d.k = k;
  d.ngroups = ngroups;
  for (int g = 0; g < ngroups; ++g) {
    const int T = size(rng);
    const int first = d.n + 1;
    int z = 0;
    for (int t = 0; t < T; ++t) {
      const double yt = normal(rng) > 0.2 ? 1.0 : 0.0;
      z += static_cast<int>(yt);
      d.y.push_back(yt);
      for (int c = 0; c < k; ++c) d.x.push_back(normal(rng));
    }
    d.n += T;
    d.grouptab.insert(d.grouptab.end(), {double(first), double(first + T - 1), double(z)});
  }
  for (int c = 0; c < k; ++c) d.b.push_back(0.5 * normal(rng));
  form_index(d);
  return d;
}

// Full conditional log-likelihood of one group by enumeration of all bit masks.
inline double brute_group_loglik(const Sample& d, int g) {
  const int first = static_cast<int>(d.grouptab[3 * g]);
  const int last = static_cast<int>(d.grouptab[3 * g + 1]);
  const int z = static_cast<int>(d.grouptab[3 * g + 2]);
  const int T = last - first + 1;
  double num = 0.0, den = 0.0;
  for (int t = 0; t < T; ++t) num += d.y[first - 1 + t] * d.xb[first - 1 + t];
  for (unsigned mask = 0; mask < (1u << T); ++mask) {
    if (__builtin_popcount(mask) != z) continue;
    double s = 0.0;
    for (int t = 0; t < T; ++t)
      if (mask & (1u << t)) s += d.xb[first - 1 + t];
    den += std::exp(s);
  }
  return num - std::log(den);
}

inline double brute_loglik(const Sample& d) {
  double ll = 0.0;
  for (int g = 0; g < d.ngroups; ++g) ll += brute_group_loglik(d, g);
  return ll;
}

}  // namespace condlogit_test
