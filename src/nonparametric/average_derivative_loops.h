// The blocked pair sums of the normal-weight average derivative (see
// average_derivative.cpp for the sums and the plain loop).
#pragma once

#include <algorithm>
#include <cmath>

#include "kernels/fixed_columns.h"
#include "kernels/pair_blocks.h"
#include "nonparametric/nonparametric_paths.h"

namespace tavkit::nonparametric::average_derivative_loops {
namespace {

// Shapes with a blocked loop: 1 <= k <= 4 regressors, 1 <= m <= 3 outcomes.
constexpr int kMaxBlockedRegressors = 4;
constexpr int kMaxBlockedOutcomes = 3;

// The normal-weight sums for k = K and m = M fixed at compile time, in blocks of pairs: a
// block's squared distances are computed with vector instructions, then each pair takes its
// library exponential and adds its terms in order, the K-by-M sums held in registers. The
// scratch ends holding the last pair's difference, as in the plain loop.
template <int K, int M>
TAVKIT_INLINE void accumulate_normal_blocked(const double* y, const double* x, int n,
                                             double* scratch, double* s) {
  double acc[K * M];
  for (int e = 0; e < K * M; ++e) acc[e] = s[e];
  alignas(64) double q[simd::kBlock];
  for (int i = 1; i < n; ++i) {
    const double* xi = x + static_cast<long>(i) * K;
    const double* yi = y + static_cast<long>(i) * M;
    for (int j0 = 0; j0 < i; j0 += simd::kBlock) {
      const int len = std::min(simd::kBlock, i - j0);
      for (int t = 0; t < len; ++t) {
        const double* xj = x + static_cast<long>(j0 + t) * K;
        double sum = 0.0;
        for (int l = 0; l < K; ++l) {
          const double u = xi[l] - xj[l];
          sum += u * u;
        }
        q[t] = sum;
      }
      for (int t = 0; t < len; ++t) {
        const int j = j0 + t;
        const double* xj = x + static_cast<long>(j) * K;
        const double* yj = y + static_cast<long>(j) * M;
        const double w = std::exp(-0.5 * q[t]);
        double u[K];
        for (int r = 0; r < K; ++r) u[r] = xi[r] - xj[r];
        for (int c = 0; c < M; ++c) {
          const double delta = yi[c] - yj[c];
          for (int r = 0; r < K; ++r) acc[r * M + c] += (w * u[r]) * delta;
        }
      }
    }
  }
  for (int e = 0; e < K * M; ++e) s[e] = acc[e];
  if (n >= 2) {
    const double* last = x + static_cast<long>(n - 1) * K;
    const double* before = x + static_cast<long>(n - 2) * K;
    for (int r = 0; r < K; ++r) scratch[r] = last[r] - before[r];
  }
}

}  // namespace
}  // namespace tavkit::nonparametric::average_derivative_loops

namespace tavkit::nonparametric {

template <simd::Path P>
TAVKIT_FLATTEN bool Loops<P>::normal_pair_sums(const double* y, const double* x, int n, int m,
                                               int k, double* scratch, double* s) {
  using namespace average_derivative_loops;
  if constexpr (P == simd::Path::plain) {
    return false;
  } else {
    return kernels::with_fixed_columns(k, [&](auto regressors) {
      return kernels::with_fixed_columns(m, [&](auto outcomes) {
        constexpr int K = regressors();
        constexpr int M = outcomes();
        if constexpr (K > 0 && K <= kMaxBlockedRegressors && M > 0 && M <= kMaxBlockedOutcomes) {
          accumulate_normal_blocked<K, M>(y, x, n, scratch, s);
          return true;
        } else {
          return false;
        }
      });
    });
  }
}

}  // namespace tavkit::nonparametric
