// The pair loops of the binary-choice family on an explicit loop path, so that tests and
// benchmarks can compare the fast paths with the plain loop. Arguments as in binary.h.
#pragma once

#include "kernels/paths.h"

namespace tavkit::binary {

double concordance_count_on(simd::Path path, const double* a, const double* b, int n);
double smoothed_rank_correlation_on(simd::Path path, const double* y, const double* xb, int n);
void smoothed_rank_correlation_gradient_on(simd::Path path, const double* y, const double* x,
                                           const double* xb, int n, int k, double* grad);
double pairwise_logit_on(simd::Path path, const double* y, const double* xb, const double* e, int n,
                         const double* z);
void pairwise_logit_gradient_on(simd::Path path, const double* y, const double* x, const double* e,
                                int n, int k, const double* z, double* grad);

// The loops for one path, defined in rank_correlation_loops.h and pairwise_logit_loops.h and
// instantiated in loops.cpp (plain and baseline) and loops_avx2.cpp.
template <simd::Path P>
struct Loops {
  static double concordance_count(const double* a, const double* b, int n);
  static double smoothed_rank_correlation(const double* y, const double* xb, int n);
  static void smoothed_rank_correlation_gradient(const double* y, const double* x, const double* xb,
                                                 int n, int k, double* grad);
  static double pairwise_logit(const double* y, const double* xb, const double* e, int n,
                               const double* z);
  static void pairwise_logit_gradient(const double* y, const double* x, const double* e, int n,
                                      int k, const double* z, double* grad);
};

}  // namespace tavkit::binary
