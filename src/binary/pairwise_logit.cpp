// Kernel-weighted pairwise logit log-likelihood and its gradient.
// Pair order: i = 2..n outer, j = 1..i-1 inner; every difference and ratio is observation i
// over observation j. The caller passes e = exp(xb); no exponential is evaluated here.
// A pair whose weight epanechnikov_sqrt5(z_i - z_j) is exactly 0 is skipped before anything
// else is computed, and so is a pair with tied outcomes.
#include <cmath>

#include "binary/binary.h"
#include "binary/pair_gradient.h"
#include "kernels/kernel_weights.h"

namespace tavkit::binary {

double pairwise_logit(const double* y, const double* xb, const double* e, int n, const double* z) {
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

void pairwise_logit_gradient(const double* y, const double* x, const double* e, int n, int k,
                             const double* z, double* grad) {
  detail::accumulate_pairs(x, n, k, grad, [y, e, z](int i) {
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
  });
}

}  // namespace tavkit::binary
