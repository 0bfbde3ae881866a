// Concordance count, smoothed rank correlation and its gradient.
// Pair order: i = 2..n outer, j = 1..i-1 inner; every difference is observation i minus
// observation j. None of the sums is divided by the number of pairs.
#include <bit>
#include <cstdint>

#include "binary/binary.h"
#include "binary/pair_gradient.h"
#include "kernels/kernel_weights.h"

namespace tavkit::binary {
namespace {

// +1, -1 or 0; 0 also for not-a-number.
inline int sign_of(double v) { return (v > 0.0) - (v < 0.0); }

// v when y_i > y_j, -v (an exact sign flip) when y_i < y_j, +0 for a tie, without a branch:
// the outcomes order about half the pairs at random. Adding +0 to a running sum that starts
// at +0 (and so is never -0) changes nothing, so a tie is skipped bit for bit, whatever v is.
inline double signed_term(double yi, double yj, double v) {
  const std::uint64_t flip = static_cast<std::uint64_t>(yi < yj) << 63;
  const std::uint64_t keep = -static_cast<std::uint64_t>((yi > yj) | (yi < yj));
  return std::bit_cast<double>((std::bit_cast<std::uint64_t>(v) ^ flip) & keep);
}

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
      sum += signed_term(yi, y[j], kernels::biweight_cdf_centered(xbi - xb[j]));
    }
  }
  return sum;
}

void smoothed_rank_correlation_gradient(const double* y, const double* x, const double* xb, int n,
                                        int k, double* grad) {
  // A pair whose biweight is 0 (|u| >= 1) or whose outcomes tie is skipped.
  detail::accumulate_pairs(x, n, k, grad, [y, xb](int i) {
    const double yi = y[i];
    const double xbi = xb[i];
    return [yi, xbi, y, xb](int j, double& g) {
      const double w = kernels::biweight(xbi - xb[j]);
      if (w == 0.0) return false;
      const double yj = y[j];
      g = yi > yj ? w : -w;
      return yi > yj || yi < yj;
    };
  });
}

}  // namespace tavkit::binary
