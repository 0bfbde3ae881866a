// Kernel-weighted pairwise logit log-likelihood and its gradient.
// Pair order: i = 2..n outer, j = 1..i-1 inner; every difference and ratio is observation i
// over observation j. The caller passes e = exp(xb); no exponential is evaluated here.
// A pair whose weight epanechnikov_sqrt5(z_i - z_j) is exactly 0 is skipped before anything
// else is computed, and so is a pair with tied outcomes.
#pragma once

#include <algorithm>
#include <cmath>

#include "binary/binary_paths.h"
#include "binary/pair_gradient.h"
#include "kernels/kernel_weights.h"
#include "kernels/pair_blocks.h"

namespace tavkit::binary::pairwise_logit_loops {
namespace {

// Pair (i, j)'s log-likelihood term from its weight w, ratio 1 + e_i / e_j and index
// difference: w (diff - log ratio) when y_i > y_j, -w log ratio when y_i < y_j.
inline double logit_term(bool above, double w, double ratio, double diff) {
  const double log1r = std::log(ratio);
  return above ? w * (diff - log1r) : -w * log1r;
}

// One row of the log-likelihood in blocks: the weights, tests and ratios of a block of pairs
// are computed with vector instructions, the pairs that count are gathered, and then each
// takes its logarithm and is added to the sum in pair order.
TAVKIT_INLINE double add_logit_row(double sum, const double* y, const double* xb, const double* e,
                                   const double* z, int i) {
  const double yi = y[i];
  const double xbi = xb[i];
  const double ei = e[i];
  const double zi = z[i];
  alignas(64) double weight[simd::kBlock], ratio[simd::kBlock], diff[simd::kBlock];
  alignas(64) double above[simd::kBlock], kept[simd::kBlock];
  int index[simd::kBlock];
  for (int j0 = 0; j0 < i; j0 += simd::kBlock) {
    const int len = std::min(simd::kBlock, i - j0);
    for (int t = 0; t < len; ++t) {
      const int j = j0 + t;
      const double yj = y[j];
      const double w = kernels::epanechnikov_sqrt5(zi - z[j]);
      weight[t] = w;
      ratio[t] = 1.0 + ei / e[j];
      diff[t] = xbi - xb[j];
      above[t] = yi > yj ? 1.0 : 0.0;
      kept[t] = counts(yi, yj, w) ? 1.0 : 0.0;
    }
    int count = 0;
    for (int t = 0; t < len; ++t) {
      index[count] = t;
      count += kept[t] != 0.0;
    }
    for (int c = 0; c < count; ++c) {
      const int t = index[c];
      sum += logit_term(above[t] != 0.0, weight[t], ratio[t], diff[t]);
    }
  }
  return sum;
}

}  // namespace
}  // namespace tavkit::binary::pairwise_logit_loops

namespace tavkit::binary {

template <simd::Path P>
TAVKIT_FLATTEN double Loops<P>::pairwise_logit(const double* y, const double* xb, const double* e,
                                               int n, const double* z) {
  using namespace pairwise_logit_loops;
  double sum = 0.0;
  if constexpr (P != simd::Path::plain) {
    for (int i = 1; i < n; ++i) sum = add_logit_row(sum, y, xb, e, z, i);
    return sum;
  }
  for (int i = 1; i < n; ++i) {
    const double yi = y[i];
    const double xbi = xb[i];
    const double ei = e[i];
    const double zi = z[i];
    for (int j = 0; j < i; ++j) {
      const double w = kernels::epanechnikov_sqrt5(zi - z[j]);
      if (w == 0.0) continue;
      const double yj = y[j];
      if (!(yi > yj) && !(yi < yj)) continue;
      sum += logit_term(yi > yj, w, 1.0 + ei / e[j], xbi - xb[j]);
    }
  }
  return sum;
}

template <simd::Path P>
TAVKIT_FLATTEN void Loops<P>::pairwise_logit_gradient(const double* y, const double* x,
                                                      const double* e, int n, int k,
                                                      const double* z, double* grad) {
  accumulate_pairs<P>(x, n, k, grad, [=](int i) {
    const double yi = y[i];
    const double ei = e[i];
    const double zi = z[i];
    return simd::row_terms<void>(
        yi,
        [=](double, int j) {
          const double w = kernels::epanechnikov_sqrt5(zi - z[j]);
          const double p = ei / (ei + e[j]);
          return yi > y[j] ? w * (1.0 - p) : -w * p;
        },
        [=](int j) { return counts(yi, y[j], kernels::epanechnikov_sqrt5(zi - z[j])); });
  });
}

}  // namespace tavkit::binary
