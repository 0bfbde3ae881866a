// Kernel-weighted pairwise trimmed gradient over all pairs of the sample.
// Pair order: i = 1..n-1, j = i+1..n, d = xb_i - xb_j, t = z_i - z_j, regressor difference
// x_i - x_j; observation i is element i-1 of y, xb, z and row i-1 of x (row-major).
#include "censored/censored.h"
#include "censored/pairwise_paths.h"
#include "censored/smooth_terms.h"
#include "kernels/fixed_columns.h"
#include "kernels/kernel_weights.h"
#include "kernels/pair_blocks.h"
#include "kernels/pair_kernels.h"

namespace tavkit::censored {
namespace {

// sum[c] += (coef(y_i, y_j, d) * K) * (x_ic - x_jc) over the pairs of nonzero weight K, or
// -= when Subtract; K columns fixed at compile time (0: k at run time). A pair of weight
// exactly 0 is never formed, so its other data are not read into the sum.
template <int Cols, bool Subtract, bool Blocked, class Coef>
TAVKIT_INLINE void add_weighted_pairs(const double* y, const double* xb, const double* x, int n,
                                      const double* z, int k, double* sum, Coef coef) {
  if constexpr (Blocked && Cols > 0) {
    simd::ColumnSums<Cols, Subtract> sums;
    sums.load_from(sum);
    for (int i = 0; i < n - 1; ++i) {
      const double yi = y[i];
      const double xbi = xb[i];
      const double zi = z[i];
      simd::add_kept_differences_in_order<simd::wants_row_lanes<Coef>>(
          sums, yi, i + 1, n, x + static_cast<long>(i) * Cols, x,
          [=](double yl, int j) {
            return coef(yl, y[j], xbi - xb[j]) * kernels::epanechnikov_sqrt5(zi - z[j]);
          },
          [=](int j) { return kernels::epanechnikov_sqrt5(zi - z[j]) != 0.0; });
    }
    sums.store_to(sum);
    return;
  }
  const int cols = Cols > 0 ? Cols : k;
  double local[Cols > 0 ? Cols : 1];
  double* acc = Cols > 0 ? local : sum;
  for (int c = 0; c < cols; ++c) acc[c] = sum[c];
  for (int i = 0; i < n - 1; ++i) {
    const double yi = y[i];
    const double xbi = xb[i];
    const double zi = z[i];
    const double* xi = x + static_cast<long>(i) * cols;
    for (int j = i + 1; j < n; ++j) {
      const double weight = kernels::epanechnikov_sqrt5(zi - z[j]);
      if (weight == 0.0) continue;
      const double w = coef(yi, y[j], xbi - xb[j]) * weight;
      const double* xj = x + static_cast<long>(j) * cols;
      for (int c = 0; c < cols; ++c) {
        const double t = w * (xi[c] - xj[c]);
        acc[c] = Subtract ? acc[c] - t : acc[c] + t;
      }
    }
  }
  for (int c = 0; c < cols; ++c) sum[c] = acc[c];
}

template <bool Subtract, class Coef>
void weighted_sum(simd::Path path, const double* y, const double* xb, const double* x, int n,
                  const double* z, int k, double* grad, Coef coef) {
  kernels::with_fixed_columns(k, [&](auto cols) {
    simd::run_on(path, [&](auto p) TAVKIT_INLINE_LAMBDA {
      add_weighted_pairs<decltype(cols)::value, Subtract, simd::blocked(p)>(y, xb, x, n, z, k, grad,
                                                                            coef);
    });
  });
}

}  // namespace

void kernel_weighted_gradient_on(simd::Path path, const double* y, const double* xb,
                                 const double* x, int n, const double* z, double* grad, int k,
                                 int loss, const double* h) {
  if (k < 1) return;
  for (int c = 0; c < k; ++c) grad[c] = 0.0;
  if (loss == 1) {
    // The squared loss enters as 2 psi, subtracted.
    weighted_sum<true>(path, y, xb, x, n, z, k, grad, [](double yi, double yj, double d) {
      return 2.0 * kernels::trimmed_pair_sq_psi(yi, yj, d);
    });
  } else if (loss == 2) {
    weighted_sum<false>(path, y, xb, x, n, z, k, grad, [](double yi, double yj, double d) {
      return kernels::trimmed_pair_sign(yi, yj, d);
    });
  } else if (loss == 3) {
    weighted_sum<false>(path, y, xb, x, n, z, k, grad, SmoothScore{*h});
  } else {
    return;
  }
  // n(n-1) as a real: 0 (or -0) for fewer than two observations, so the result is 0/0.
  const double dn = static_cast<double>(n);
  const double pairs2 = dn * (dn - 1.0);
  for (int c = 0; c < k; ++c) grad[c] = grad[c] * 2.0 / pairs2;
}

void kernel_weighted_gradient(const double* y, const double* xb, const double* x, int n,
                              const double* z, double* grad, int k, int loss, const double* h) {
  kernel_weighted_gradient_on(simd::best_path(), y, xb, x, n, z, grad, k, loss, h);
}

}  // namespace tavkit::censored
