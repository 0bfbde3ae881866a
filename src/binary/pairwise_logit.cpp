// Kernel-weighted pairwise logit log-likelihood and its gradient.
// Pair order: i = 2..n outer, j = 1..i-1 inner; every difference and ratio is observation i
// over observation j. The caller passes e = exp(xb); no exponential is evaluated here.
// A pair whose weight epanechnikov_sqrt5(z_i - z_j) is exactly 0 is skipped before anything
// else is computed, and so is a pair with tied outcomes.
#include <algorithm>
#include <cmath>

#include "binary/binary.h"
#include "binary/binary_paths.h"
#include "binary/pair_gradient.h"
#include "kernels/kernel_weights.h"

namespace tavkit::binary {

namespace {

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
      // Weight nonzero and outcomes not tied (the weight is never NaN).
      kept[t] = (yi > yj ? w : (yi < yj ? w : 0.0)) != 0.0 ? 1.0 : 0.0;
    }
    int count = 0;
    for (int t = 0; t < len; ++t) {
      index[count] = t;
      count += kept[t] != 0.0;
    }
    for (int c = 0; c < count; ++c) {
      const int t = index[c];
      const double w = weight[t];
      const double log1r = std::log(ratio[t]);
      sum += above[t] != 0.0 ? w * (diff[t] - log1r) : -w * log1r;
    }
  }
  return sum;
}

}  // namespace

double pairwise_logit_on(simd::Path path, const double* y, const double* xb, const double* e, int n,
                         const double* z) {
  if (path != simd::Path::plain) {
    return simd::run_on(path, [&](auto) TAVKIT_INLINE_LAMBDA {
      double sum = 0.0;
      for (int i = 1; i < n; ++i) sum = add_logit_row(sum, y, xb, e, z, i);
      return sum;
    });
  }
  double sum = 0.0;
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
      const double log1r = std::log(1.0 + ei / e[j]);
      sum += yi > yj ? w * ((xbi - xb[j]) - log1r) : -w * log1r;
    }
  }
  return sum;
}

double pairwise_logit(const double* y, const double* xb, const double* e, int n, const double* z) {
  return pairwise_logit_on(simd::best_path(), y, xb, e, n, z);
}

void pairwise_logit_gradient_on(simd::Path path, const double* y, const double* x, const double* e,
                                int n, int k, const double* z, double* grad) {
  detail::accumulate_pairs_on(
      path, x, n, k, grad,
      [y, e, z](int i) {
        const double yi = y[i];
        const double ei = e[i];
        const double zi = z[i];
        return [yi, ei, zi, y, e, z](int j, double& g) {
          const double w = kernels::epanechnikov_sqrt5(zi - z[j]);
          if (w == 0.0) return false;
          const double yj = y[j];
          if (!(yi > yj) && !(yi < yj)) return false;
          const double p = ei / (ei + e[j]);
          g = yi > yj ? w * (1.0 - p) : -w * p;
          return true;
        };
      },
      [y, x, e, z](int i, auto& sums, const double* xi) TAVKIT_INLINE_LAMBDA {
        const double yi = y[i];
        const double ei = e[i];
        const double zi = z[i];
        simd::add_kept_differences_in_order<false>(
            sums, 0.0, 0, i, xi, x,
            [=](double, int j) {
              const double w = kernels::epanechnikov_sqrt5(zi - z[j]);
              const double p = ei / (ei + e[j]);
              return yi > y[j] ? w * (1.0 - p) : -w * p;
            },
            [=](int j) {
              // Weight nonzero and outcomes not tied (the weight is never NaN).
              const double yj = y[j];
              const double w = kernels::epanechnikov_sqrt5(zi - z[j]);
              return (yi > yj ? w : (yi < yj ? w : 0.0)) != 0.0;
            });
      });
}

void pairwise_logit_gradient(const double* y, const double* x, const double* e, int n, int k,
                             const double* z, double* grad) {
  pairwise_logit_gradient_on(simd::best_path(), y, x, e, n, k, z, grad);
}

}  // namespace tavkit::binary
