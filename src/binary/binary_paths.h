// The pair loops of the binary-choice family on an explicit loop path, so that tests and
// benchmarks can compare the fast paths with the plain loop. Arguments as in binary.h.
#pragma once

#include "kernels/pair_blocks.h"

namespace tavkit::binary {

double concordance_count_on(simd::Path path, const double* a, const double* b, int n);
double smoothed_rank_correlation_on(simd::Path path, const double* y, const double* xb, int n);
void smoothed_rank_correlation_gradient_on(simd::Path path, const double* y, const double* x,
                                           const double* xb, int n, int k, double* grad);
double pairwise_logit_on(simd::Path path, const double* y, const double* xb, const double* e, int n,
                         const double* z);
void pairwise_logit_gradient_on(simd::Path path, const double* y, const double* x, const double* e,
                                int n, int k, const double* z, double* grad);

}  // namespace tavkit::binary
