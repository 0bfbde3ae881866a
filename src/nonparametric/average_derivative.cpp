// Pairwise average-derivative sums S[r][c] = kappa * sum_{i=2..n} sum_{j<i}
// w(X_i - X_j) (X_ir - X_jr) (Y_ic - Y_jc). Observations are numbered from 1 by the host
// and stored from 0; Y is n-by-m, X n-by-k, S k-by-m, all row-major. Every difference is
// later observation minus earlier one. The caller's scratch holds the current X difference.
// The blocked loops of the normal weight are in average_derivative_loops.h.
#include <algorithm>
#include <cmath>

#include "nonparametric/nonparametric.h"
#include "nonparametric/nonparametric_paths.h"

namespace tavkit::nonparametric {
namespace {

// 1/sqrt(2 pi) rounded to twelve digits, used as this decimal (not the nearest double).
constexpr double kInvSqrt2Pi = 0.398942280401;
// Squares are divided by this before they are summed in the polynomial weight.
constexpr double kRadialScale = 7.0;

constexpr int kNormalWeightCode = 1;
constexpr int kPolynomialWeightCode = 2;

// exp(-1/2 sum u_l^2): no cut-off, no constant.
double normal_weight(const double* u, int k) {
  double q = 0.0;
  for (int l = 0; l < k; ++l) q += u[l] * u[l];
  return std::exp(-0.5 * q);
}

// (1 - Q)^nu for Q = sum (u_l^2 / 7) < 1, else 0. The power is nu successive products from 1,
// so nu <= 0 gives 1 inside the support.
double polynomial_radial_weight(const double* u, int k, int nu) {
  double q = 0.0;
  for (int l = 0; l < k; ++l) q += (u[l] * u[l]) / kRadialScale;
  if (!(q < 1.0)) return 0.0;
  const double base = 1.0 - q;
  double p = 1.0;
  for (int t = 0; t < nu; ++t) p *= base;
  return p;
}

// kappa = 0.398942280401^k by k successive products from 1.
double normal_constant(int k) {
  double kappa = 1.0;
  for (int l = 0; l < k; ++l) kappa *= kInvSqrt2Pi;
  return kappa;
}

bool has_entries(int m, int k) { return m > 0 && k > 0; }

void zero_sums(int m, int k, double* s) {
  if (!has_entries(m, k)) return;
  const long count = static_cast<long>(k) * m;
  for (long e = 0; e < count; ++e) s[e] = 0.0;
}

void scale_sums(int m, int k, double kappa, double* s) {
  if (!has_entries(m, k)) return;
  const long count = static_cast<long>(k) * m;
  for (long e = 0; e < count; ++e) s[e] = s[e] * kappa;
}

// Adds (w u_r) (Y_ic - Y_jc) into S[r][c] for every pair j < i, in pair order.
// SkipZero leaves out the pairs whose weight is exactly 0.
template <bool SkipZero, class Weight>
void accumulate_pairs(const double* y, const double* x, int n, int m, int k, double* scratch,
                      double* s, Weight weight) {
  const long kx = std::max(k, 0);
  const long my = std::max(m, 0);
  for (int i = 1; i < n; ++i) {
    const double* xi = x + i * kx;
    const double* yi = y + i * my;
    for (int j = 0; j < i; ++j) {
      const double* xj = x + j * kx;
      const double* yj = y + j * my;
      for (int r = 0; r < k; ++r) scratch[r] = xi[r] - xj[r];
      const double w = weight(scratch);
      if (SkipZero && w == 0.0) continue;
      for (int c = 0; c < m; ++c) {
        const double delta = yi[c] - yj[c];
        for (int r = 0; r < k; ++r) s[r * my + c] += (w * scratch[r]) * delta;
      }
    }
  }
}

}  // namespace

void average_derivative_normal_on(simd::Path path, const double* y, const double* x, int n, int m,
                                  int k, double* scratch, double* s) {
  zero_sums(m, k, s);
  const bool blocked = simd::on_path(
      path, [&](auto p) { return Loops<p.value>::normal_pair_sums(y, x, n, m, k, scratch, s); });
  if (!blocked) {
    accumulate_pairs<false>(y, x, n, m, k, scratch, s,
                            [k](const double* u) { return normal_weight(u, k); });
  }
  scale_sums(m, k, normal_constant(k), s);
}

void average_derivative_normal(const double* y, const double* x, int n, int m, int k,
                               double* scratch, double* s) {
  average_derivative_normal_on(simd::best_path(), y, x, n, m, k, scratch, s);
}

void average_derivative_polynomial(const double* y, const double* x, int n, int m, int k, int nu,
                                   double* scratch, double* s) {
  zero_sums(m, k, s);
  accumulate_pairs<true>(y, x, n, m, k, scratch, s,
                         [k, nu](const double* u) { return polynomial_radial_weight(u, k, nu); });
}

void average_derivative(const double* y, const double* x, int n, int m, int k, int nu,
                        double* scratch, int code, double* s) {
  if (code == kNormalWeightCode) {
    zero_sums(m, k, s);
    accumulate_pairs<true>(y, x, n, m, k, scratch, s,
                           [k](const double* u) { return normal_weight(u, k); });
    scale_sums(m, k, normal_constant(k), s);
  } else if (code == kPolynomialWeightCode) {
    average_derivative_polynomial(y, x, n, m, k, nu, scratch, s);
  } else {
    // No weight is defined for other codes: the sums are left at zero.
    zero_sums(m, k, s);
  }
}

}  // namespace tavkit::nonparametric
