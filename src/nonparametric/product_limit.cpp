// Reverse-time product-limit estimate of a distribution function from sorted points
// t_1 <= ... <= t_n (1-based here, stored from 0): the risk set of point k is the k points
// at or below it, so F_at_k = prod_{i=k+1..n} (1 - delta_i / i), F_before_k = F_at_{k-1}
// and F_before_1 = 0. The masses F_at - F_before replace the indicators.
#include "nonparametric/nonparametric.h"

namespace tavkit::nonparametric {
namespace {

constexpr int kPartialMomentCode = 1;  // sum t p and F at s, over t <= s
constexpr int kExcessCode = 2;         // sum (t - s) p over t > s

}  // namespace

void product_limit_moments(int n, const double* t, double* delta, const double* s, double* f_before,
                           double* f_at, double* moment, double* cdf, int code) {
  // n >= 1 is required; an empty sample has no last point to anchor the product.
  if (n < 1) return;
  f_at[n - 1] = 1.0;
  double risk = static_cast<double>(n);
  for (int k = n - 1; k >= 1; --k) {
    const double e = (1.0 - delta[k] / risk) * f_at[k];
    f_before[k] = e;
    f_at[k - 1] = e;
    risk = risk - 1.0;
  }
  f_before[0] = 0.0;
  for (int k = 0; k < n; ++k) delta[k] = f_at[k] - f_before[k];
  const double* p = delta;

  if (code == kPartialMomentCode) {
    for (int m = 0; m < n; ++m) {
      const double sm = s[m];
      double first = 0.0;
      double mass = 0.0;
      // t is sorted: the scan ends at the first point above s_m.
      for (int k = 0; k < n && t[k] <= sm; ++k) {
        if (p[k] != 0.0) {
          first += t[k] * p[k];
          mass += p[k];
        }
      }
      moment[m] = first;
      cdf[m] = mass;
    }
  } else if (code == kExcessCode) {
    for (int m = 0; m < n; ++m) {
      const double sm = s[m];
      double excess = 0.0;
      for (int k = 0; k < n; ++k) {
        if (t[k] > sm) excess += (t[k] - sm) * p[k];
      }
      moment[m] = excess;
    }
  }
}

}  // namespace tavkit::nonparametric
