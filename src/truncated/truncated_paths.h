// The pair sums of the truncated family on an explicit loop path, so that tests and
// benchmarks can compare the fast paths with the plain loop. Arguments as in truncated.h.
#pragma once

#include "kernels/paths.h"

namespace tavkit::truncated {

double truncated_pair_objective_on(simd::Path path, const double* y, const double* xb, int n,
                                   int loss);
void truncated_candidate_objectives_on(simd::Path path, const double* y, const double* x, int n,
                                       int k, int m, const double* bmat, double* work, int loss,
                                       double* values);
void truncated_index_objectives_on(simd::Path path, const double* y, int n, int m,
                                   const double* xbmat, int loss, double* values);

// The loops for one path, defined in truncated_loops.h and instantiated in loops.cpp (plain
// and baseline) and loops_avx2.cpp.
template <simd::Path P>
struct Loops {
  static double pair_objective(const double* y, const double* xb, int n, int loss);
  static void candidate_objectives(const double* y, const double* x, int n, int k, int m,
                                   const double* bmat, double* work, int loss, double* values);
  static void index_objectives(const double* y, int n, int m, const double* xbmat, int loss,
                               double* values);
};

}  // namespace tavkit::truncated
