// Pairwise censored objective and gradient over all unordered pairs (loops in
// pairwise_loops.h).
#include "censored/censored.h"
#include "censored/pairwise_paths.h"

namespace tavkit::censored {

// Accepts loss 1 and 2 only, with no smoothed form; any other code comes back as
// simd::kInvalidLoss instead of a sum.
double pairwise_censored_objective_on(simd::Path path, const double* y, const double* xb, int n,
                                      int loss) {
  return simd::on_path(path,
                       [&](auto p) { return Loops<p.value>::pairwise_objective(y, xb, n, loss); });
}

// Overwrites grad, so the caller need not clear it. An unknown loss code leaves k zeros here, and
// only the objective's return value tells it apart from a gradient that is really zero.
void pairwise_censored_gradient_on(simd::Path path, const double* y, const double* xb,
                                   const double* x, int n, double* grad, int k, int loss) {
  simd::on_path(path,
                [&](auto p) { Loops<p.value>::pairwise_gradient(y, xb, x, n, grad, k, loss); });
}

double pairwise_censored_objective(const double* y, const double* xb, int n, int loss) {
  return pairwise_censored_objective_on(simd::best_path(), y, xb, n, loss);
}

void pairwise_censored_gradient(const double* y, const double* xb, const double* x, int n,
                                double* grad, int k, int loss) {
  pairwise_censored_gradient_on(simd::best_path(), y, xb, x, n, grad, k, loss);
}

}  // namespace tavkit::censored
