// Concordance count, smoothed rank correlation and its gradient.
// Pair order: i = 2..n outer, j = 1..i-1 inner; every difference is observation i minus
// observation j. None of the sums is divided by the number of pairs.
#include "binary/binary.h"
#include "binary/pair_gradient.h"
#include "kernels/kernel_weights.h"

namespace tavkit::binary {
namespace {

// +1, -1 or 0; 0 also for not-a-number.
inline int sign_of(double v) { return (v > 0.0) - (v < 0.0); }

}  // namespace

double concordance_count(const double* a, const double* b, int n) {
  // The sign of the product (a_i - a_j)(b_i - b_j) is the product of the signs; forming it
  // from the signs keeps a pair whose product underflows to 0 from counting as a tie. The
  // running count is an integer, exact in a double for any n the caller can pass.
  long long count = 0;
  for (int i = 1; i < n; ++i) {
    const double ai = a[i];
    const double bi = b[i];
    for (int j = 0; j < i; ++j) count += sign_of(ai - a[j]) * sign_of(bi - b[j]);
  }
  return static_cast<double>(count);
}

double smoothed_rank_correlation(const double* y, const double* xb, int n) {
  double sum = 0.0;
  for (int i = 1; i < n; ++i) {
    const double yi = y[i];
    const double xbi = xb[i];
    for (int j = 0; j < i; ++j) {
      const double yj = y[j];
      const double v = kernels::biweight_cdf_centered(xbi - xb[j]);
      // +v when y_i > y_j, -v when y_i < y_j, and a tie masked out.
      sum +=
          detail::masked(detail::negated_if(v, yi < yj), detail::keep_mask((yi > yj) | (yi < yj)));
    }
  }
  return sum;
}

void smoothed_rank_correlation_gradient(const double* y, const double* x, const double* xb, int n,
                                        int k, double* grad) {
  detail::accumulate_pairs(x, n, k, grad, [y, xb](int i) {
    const double yi = y[i];
    const double xbi = xb[i];
    return [yi, xbi, y, xb](int j, double& g) {
      const double w = kernels::biweight(xbi - xb[j]);
      const double yj = y[j];
      g = detail::negated_if(w, yi < yj);
      return (w != 0.0) & ((yi > yj) | (yi < yj));
    };
  });
}

}  // namespace tavkit::binary
