// The pairwise censored objective and gradient on an explicit loop path, so that tests
// and benchmarks can compare the fast paths with the plain loop.
#pragma once

#include "kernels/pair_blocks.h"

namespace tavkit::censored {

double pairwise_censored_objective_on(simd::Path path, const double* y, const double* xb, int n,
                                      int loss);
void pairwise_censored_gradient_on(simd::Path path, const double* y, const double* xb,
                                   const double* x, int n, double* grad, int k, int loss);

}  // namespace tavkit::censored
