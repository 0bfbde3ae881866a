// Pairwise censored objective and gradient over all unordered pairs.
// Pair order: i = 1..n-1, j = i+1..n, d = xb_i - xb_j, regressor difference x_i - x_j.
// Observation i is element i-1; x is n-by-k row-major.
#pragma once

#include "censored/pair_terms.h"
#include "censored/pairwise_paths.h"
#include "kernels/fixed_columns.h"
#include "kernels/pair_blocks.h"
#include "kernels/pair_kernels.h"

namespace tavkit::censored::pairwise_loops {
namespace {

using simd::kInvalidLoss;
using simd::pair_denominator;

// The loss is a template parameter, so each lambda passed in gets a pair loop of its own. The sum
// starts at 0 and is returned unscaled.
template <simd::Path P, class Loss>
double sum_pairs(const double* y, const double* xb, int n, Loss loss) {
  return simd::add_pair_terms<simd::Partners::later, P != simd::Path::plain>(
      0.0, 0, n, index_pairs(y, xb, loss));
}

// Loss 2 adds sign * dx; loss 1 subtracts psi * dx (scaled by 4 at the end).
template <simd::Path P, bool Subtract, class Coef>
void gradient_pairs(const double* y, const double* xb, const double* x, int n, int k, double* grad,
                    Coef coef) {
  // The column count reaches the lambda as a type, so that columns() can serve as a template
  // argument.
  kernels::with_fixed_columns(k, [&](auto columns) {
    simd::add_pair_differences<simd::Partners::later, columns(), Subtract, P != simd::Path::plain>(
        x, k, 0, n, grad, index_pairs(y, xb, coef));
  });
}

}  // namespace
}  // namespace tavkit::censored::pairwise_loops

namespace tavkit::censored {

template <simd::Path P>
TAVKIT_FLATTEN double Loops<P>::pairwise_objective(const double* y, const double* xb, int n,
                                                   int loss) {
  using namespace pairwise_loops;
  double sum;
  if (loss == 2) {
    sum = sum_pairs<P>(y, xb, n, [](double yi, double yj, double d) {
      return kernels::trimmed_pair_loss(yi, yj, d);
    });
  } else if (loss == 1) {
    sum = sum_pairs<P>(y, xb, n, [](double yi, double yj, double d) {
      return kernels::trimmed_pair_sq_loss(yi, yj, d);
    });
  } else {
    // Returned before the scaling below, so the caller can compare the value with kInvalidLoss
    // exactly.
    return kInvalidLoss;
  }
  return 2.0 * sum / pair_denominator(n);
}

template <simd::Path P>
TAVKIT_FLATTEN void Loops<P>::pairwise_gradient(const double* y, const double* xb, const double* x,
                                                int n, double* grad, int k, int loss) {
  using namespace pairwise_loops;
  if (k < 1) return;
  // The pair loops add into grad, so it has to be cleared first; doing so ahead of the loss test
  // gives an unknown code zeros instead of stale values.
  for (int c = 0; c < k; ++c) grad[c] = 0.0;
  double scale;
  if (loss == 2) {
    gradient_pairs<P, false>(y, xb, x, n, k, grad, [](double yi, double yj, double d) {
      return kernels::trimmed_pair_sign(yi, yj, d);
    });
    scale = 2.0;
  } else if (loss == 1) {
    gradient_pairs<P, true>(y, xb, x, n, k, grad, [](double yi, double yj, double d) {
      return kernels::trimmed_pair_sq_psi(yi, yj, d);
    });
    // The loops sum psi * dx without the 2 from differentiating a square; 4 is that 2 times the
    // factor 2 the objective also carries. One pair with psi = 0.5 and dx = 3 leaves -1.5 in grad,
    // which becomes -6 / denom.
    scale = 4.0;
  } else {
    return;
  }
  const double denom = pair_denominator(n);
  // Multiplies before dividing; folding scale / denom into one factor could change the last bits
  // of the result.
  for (int c = 0; c < k; ++c) grad[c] = grad[c] * scale / denom;
}

}  // namespace tavkit::censored
