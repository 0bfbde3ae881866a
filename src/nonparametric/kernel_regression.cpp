// Kernel regression smoothers: local-constant averages with a kernel of the squared distance
// d = sum_c (a_c - b_c)^2 between regressor rows (already scaled by the caller).
// Observations are numbered from 1 by the host and stored from 0; matrices are row-major.
// The work matrices hold (numerator N, denominator D) per row, or (W0, W1, W2, W3) for the
// sign average; they are zeroed first and keep the final sums.
// Unordered pairs are visited i < j, each weight computed once and credited to both rows
// (the pair loops are in kernel_regression_loops.h).
#include <algorithm>
#include <cmath>

#include "kernels/fixed_columns.h"
#include "nonparametric/kernel_profiles.h"
#include "nonparametric/nonparametric.h"
#include "nonparametric/nonparametric_paths.h"

namespace tavkit::nonparametric {
namespace {

constexpr double kSignSupport = 20.0;  // cut-off of u^2 in the sign average

void zero(double* v, long count) {
  for (long e = 0; e < count; ++e) v[e] = 0.0;
}

// N_j += w y_i, D_j += w for data rows i (outer) and evaluation rows j (inner).
template <class Profile, int K>
void accumulate_points(const double* y, const double* x, const double* z, int n, int m, int k,
                       double* work) {
  const long stride = std::max(k, 0);
  for (int i = 0; i < n; ++i) {
    const double* xi = x + i * stride;
    const double yi = y[i];
    for (int j = 0; j < m; ++j) {
      const double d = squared_distance<K>(xi, z + j * stride, k);
      if (d < Profile::kSupport) {
        const double w = Profile::weight(d);
        work[2 * j] += w * yi;
        work[2 * j + 1] += w;
      }
    }
  }
}

// fit = N/D and ok = 1 where D != 0, else fit = ok = 0.
void guarded_ratios(int count, const double* work, double* fit, double* ok) {
  for (int i = 0; i < count; ++i) {
    const double num = work[2 * i];
    const double den = work[2 * i + 1];
    const bool filled = den != 0.0;
    ok[i] = filled ? 1.0 : 0.0;
    fit[i] = filled ? num / den : 0.0;
  }
}

// The terms of observation i's sign average from observation j.
struct SignSums {
  double w0 = 0.0, w1 = 0.0, w2 = 0.0, w3 = 0.0;
  void add(double yi, double xi, double yj, double xj) {
    const double s = yj < yi ? 1.0 : (yj > yi ? -1.0 : 0.0);
    const double u = xi - xj;
    const double uu = u * u;
    if (uu < kSignSupport) {
      const double w = std::exp(-uu / 2.0);
      const double sw = s * w;
      w0 += sw;
      w1 += w;
      w2 -= u * sw;
      w3 -= u * w;
    }
  }
};

}  // namespace

void kernel_regression_on(simd::Path path, const double* y, const double* x, int n, int k, int code,
                          double* fit, double* leverage, double* work) {
  if (n > 0) zero(work, 2L * n);
  const bool valid = simd::on_path(
      path, [&](auto p) { return Loops<p.value>::kernel_pair_sums(y, x, n, k, code, work); });
  if (!valid) return;
  // The own observation enters with weight w(0) = 1, so D_i >= 1.
  for (int i = 0; i < n; ++i) {
    const double num = work[2 * i] + y[i];
    const double den = work[2 * i + 1] + 1.0;
    work[2 * i] = num;
    work[2 * i + 1] = den;
    leverage[i] = 1.0 / den;
    fit[i] = num / den;
  }
}

void kernel_regression_at_points(const double* y, const double* x, const double* z, int n, int m,
                                 int k, int code, double* fit, double* ok, double* work) {
  if (m > 0) zero(work, 2L * m);
  const bool valid = with_profile(code, [&]<class Profile>(Profile) {
    kernels::with_fixed_columns(
        k, [&](auto columns) { accumulate_points<Profile, columns()>(y, x, z, n, m, k, work); });
  });
  if (!valid) return;
  guarded_ratios(m, work, fit, ok);
}

void kernel_regression(const double* y, const double* x, int n, int k, int code, double* fit,
                       double* leverage, double* work) {
  kernel_regression_on(simd::best_path(), y, x, n, k, code, fit, leverage, work);
}

void kernel_regression_guarded_on(simd::Path path, const double* y, const double* x, int n, int k,
                                  int code, int own, double* fit, double* ok, double* work) {
  if (n > 0) zero(work, 2L * n);
  const bool valid = simd::on_path(
      path, [&](auto p) { return Loops<p.value>::kernel_pair_sums(y, x, n, k, code, work); });
  if (!valid) return;
  if (own != 0) {
    for (int i = 0; i < n; ++i) {
      work[2 * i] += y[i];
      work[2 * i + 1] += 1.0;
    }
  }
  guarded_ratios(n, work, fit, ok);
}

void kernel_regression_guarded(const double* y, const double* x, int& n, int& k, int& code, int own,
                               double* fit, double* ok, double* work) {
  kernel_regression_guarded_on(simd::best_path(), y, x, n, k, code, own, fit, ok, work);
}

void sign_local_average(const double* y, const double* x, int& n, double* g, double* dg, double* ok,
                        double* work) {
  if (n > 0) zero(work, 4L * n);
  // Ordered pairs, j != i, each row's sums built in j order and stored once.
  for (int i = 0; i < n; ++i) {
    const double yi = y[i];
    const double xi = x[i];
    SignSums sums;
    for (int j = 0; j < i; ++j) sums.add(yi, xi, y[j], x[j]);
    for (int j = i + 1; j < n; ++j) sums.add(yi, xi, y[j], x[j]);
    double* wi = work + 4 * i;
    wi[0] = sums.w0;
    wi[1] = sums.w1;
    wi[2] = sums.w2;
    wi[3] = sums.w3;
  }
  for (int i = 0; i < n; ++i) {
    const double* wi = work + 4 * i;
    if (wi[1] != 0.0) {
      ok[i] = 1.0;
      g[i] = wi[0] / wi[1];
      dg[i] = (wi[1] * wi[2] - wi[0] * wi[3]) / (wi[1] * wi[1]);
    } else {
      ok[i] = 0.0;
      g[i] = 0.0;
      dg[i] = 0.0;
    }
  }
}

}  // namespace tavkit::nonparametric
