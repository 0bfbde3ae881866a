// Variance pieces of the pairwise censored LAD estimator: per-observation pair scores, their
// outer product, and central differences of the mean pair score.
// Observations are numbered from 1 by the host and stored from 0; matrices are row-major.
// The pair score of (i, j) is sign(trimmed residual at d = xb_i - xb_j) times x_i - x_j.
#include <cstddef>

#include "kernels/pair_kernels.h"
#include "prep/prep.h"

namespace tavkit::prep {
namespace {

// Element (r, c) of a k-by-k matrix. Offsets are 64-bit: r*k + c passes 2^31 from k = 46,341.
std::ptrdiff_t square_at(int r, int c, int k) { return static_cast<std::ptrdiff_t>(r) * k + c; }

double sign(double v) { return v > 0.0 ? 1.0 : (v < 0.0 ? -1.0 : 0.0); }

double residual_sign(double yi, double yj, double d) {
  return sign(kernels::trimmed_pair_residual(yi, yj, d));
}

}  // namespace

void pairwise_lad_variance_pieces(const double* y, const double* xb, const double* x, int n, int k,
                                  const double* steps, double* s, double* v, double* h) {
  const double dn = static_cast<double>(n);
  // k <= 0: no regressors and nothing to write.
  if (k <= 0) return;
  const std::ptrdiff_t cols = k;

  // Score contributions: row i is the mean over j != i of the pair score of (i, j).
  for (int i = 0; i < n; ++i) {
    const double yi = y[i];
    const double xbi = xb[i];
    const double* xi = x + i * cols;
    double* si = s + i * cols;
    for (int r = 0; r < k; ++r) si[r] = 0.0;
    for (int j = 0; j < n; ++j) {
      if (j == i) continue;
      const double g = residual_sign(yi, y[j], xbi - xb[j]);
      const double* xj = x + j * cols;
      for (int r = 0; r < k; ++r) si[r] += g * (xi[r] - xj[r]);
    }
    for (int r = 0; r < k; ++r) si[r] = si[r] / (dn - 1.0);
  }

  // Outer product of the score contributions, with the factor 4 of a pairwise average.
  for (int r = 0; r < k; ++r)
    for (int c = 0; c < k; ++c) {
      double sum = 0.0;
      for (int i = 0; i < n; ++i) sum += s[i * cols + r] * s[i * cols + c];
      v[square_at(r, c, k)] = 4.0 * sum / dn;
    }

  // Central differences of the mean pair score: moving coefficient c by +-h_c moves the
  // index difference of a pair by +-h_c (x_ic - x_jc).
  const std::ptrdiff_t cells = static_cast<std::ptrdiff_t>(k) * k;
  for (std::ptrdiff_t e = 0; e < cells; ++e) h[e] = 0.0;
  for (int i = 0; i < n - 1; ++i) {
    const double yi = y[i];
    const double xbi = xb[i];
    const double* xi = x + i * cols;
    for (int j = i + 1; j < n; ++j) {
      const double yj = y[j];
      const double delta = xbi - xb[j];
      const double* xj = x + j * cols;
      for (int c = 0; c < k; ++c) {
        const double step = steps[c] * (xi[c] - xj[c]);
        const double jump =
            residual_sign(yi, yj, delta + step) - residual_sign(yi, yj, delta - step);
        for (int r = 0; r < k; ++r) h[square_at(r, c, k)] += (xi[r] - xj[r]) * jump;
      }
    }
  }
  for (int c = 0; c < k; ++c) {
    const double denom = dn * (dn - 1.0) * steps[c];
    for (int r = 0; r < k; ++r) {
      const std::ptrdiff_t rc = square_at(r, c, k);
      h[rc] = h[rc] / denom;
    }
  }
}

}  // namespace tavkit::prep
