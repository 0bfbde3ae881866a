// Kernel-weighted pairwise trimmed gradient over all pairs of the sample.
// Pair order: i = 1..n-1, j = i+1..n, d = xb_i - xb_j, t = z_i - z_j, regressor difference
// x_i - x_j; observation i is element i-1 of y, xb, z and row i-1 of x (row-major).
#pragma once

#include "censored/pair_terms.h"
#include "censored/pairwise_paths.h"
#include "kernels/fixed_columns.h"
#include "kernels/kernel_weights.h"
#include "kernels/pair_blocks.h"

namespace tavkit::censored {

// sum[c] += (coef(y_i, y_j, d) * K) * (x_ic - x_jc) over the pairs of nonzero weight
// K = epanechnikov_sqrt5(z_i - z_j), or -= when subtracting. A pair of weight exactly 0 is
// never formed, so its other data are not read into the sum.
template <simd::Path P>
TAVKIT_FLATTEN void Loops<P>::kernel_weighted_gradient(const double* y, const double* xb,
                                                       const double* x, int n, const double* z,
                                                       double* grad, int k, int loss,
                                                       const double* h) {
  if (k < 1) return;
  for (int c = 0; c < k; ++c) grad[c] = 0.0;
  const bool valid = with_score_coefficient(loss, h, [&](auto coef, auto subtract) {
    auto row = [=](int i) {
      const double xbi = xb[i];
      const double zi = z[i];
      return simd::row_terms<decltype(coef)>(
          y[i],
          [=](double yi, int j) {
            return coef(yi, y[j], xbi - xb[j]) * kernels::epanechnikov_sqrt5(zi - z[j]);
          },
          [=](int j) { return kernels::epanechnikov_sqrt5(zi - z[j]) != 0.0; });
    };
    kernels::with_fixed_columns(k, [&](auto columns) {
      simd::add_pair_differences<simd::Partners::later, columns(), decltype(subtract)::value,
                                 P != simd::Path::plain>(x, k, 0, n, grad, row);
    });
  });
  if (!valid) return;
  // n(n-1) as a real: 0 (or -0) for fewer than two observations, so the result is 0/0.
  const double dn = static_cast<double>(n);
  const double pairs2 = dn * (dn - 1.0);
  for (int c = 0; c < k; ++c) grad[c] = grad[c] * 2.0 / pairs2;
}

}  // namespace tavkit::censored
