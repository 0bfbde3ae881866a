// Pairwise censored objective and gradient over all unordered pairs.
// Pair order: i = 1..n-1, j = i+1..n, d = xb_i - xb_j, regressor difference x_i - x_j.
#include "censored/censored.h"
#include "kernels/pair_kernels.h"

namespace tavkit::censored {
namespace {

constexpr double kInvalidLoss = -9.99e100;

// n(n-1) as a real number; 0 for fewer than two observations, so the scaled sums are 0/0.
double pair_denominator(int n) {
  const double dn = static_cast<double>(n);
  return dn * (dn - 1.0);
}

template <class Term>
double sum_pairs(const double* y, const double* xb, int n, Term term) {
  double sum = 0.0;
  for (int i = 0; i < n - 1; ++i) {
    const double yi = y[i];
    const double xbi = xb[i];
    for (int j = i + 1; j < n; ++j) sum += term(yi, y[j], xbi - xb[j]);
  }
  return sum;
}

// grad[c] += s * (x_ic - x_jc) (or -= when Subtract) for every pair, s = coef(y_i, y_j, d_ij),
// in pair order.
template <bool Subtract, class Coef>
void accumulate_pairs(const double* y, const double* xb, const double* x, int n, int k,
                      double* grad, Coef coef) {
  for (int i = 0; i < n - 1; ++i) {
    const double yi = y[i];
    const double xbi = xb[i];
    const double* xi = x + static_cast<long>(i) * k;
    for (int j = i + 1; j < n; ++j) {
      const double s = coef(yi, y[j], xbi - xb[j]);
      const double* xj = x + static_cast<long>(j) * k;
      for (int c = 0; c < k; ++c) {
        const double t = s * (xi[c] - xj[c]);
        grad[c] = Subtract ? grad[c] - t : grad[c] + t;
      }
    }
  }
}

}  // namespace

double pairwise_censored_objective(const double* y, const double* xb, int n, int loss) {
  double sum;
  if (loss == 2) {
    sum = sum_pairs(y, xb, n, kernels::trimmed_pair_loss);
  } else if (loss == 1) {
    sum = sum_pairs(y, xb, n, kernels::trimmed_pair_sq_loss);
  } else {
    return kInvalidLoss;
  }
  return 2.0 * sum / pair_denominator(n);
}

void pairwise_censored_gradient(const double* y, const double* xb, const double* x, int n,
                                double* grad, int k, int loss) {
  if (k < 1) return;
  for (int c = 0; c < k; ++c) grad[c] = 0.0;
  double scale;
  if (loss == 2) {
    accumulate_pairs<false>(y, xb, x, n, k, grad, kernels::trimmed_pair_sign);
    scale = 2.0;
  } else if (loss == 1) {
    accumulate_pairs<true>(y, xb, x, n, k, grad, kernels::trimmed_pair_sq_psi);
    scale = 4.0;
  } else {
    return;
  }
  const double denom = pair_denominator(n);
  for (int c = 0; c < k; ++c) grad[c] = grad[c] * scale / denom;
}

}  // namespace tavkit::censored
