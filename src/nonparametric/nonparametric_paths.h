// The pair loops of the nonparametric family on an explicit loop path, so that tests and
// benchmarks can compare the fast paths with the plain loop. Arguments as in
// nonparametric.h (the guarded form takes its counts by value).
#pragma once

#include "kernels/paths.h"

namespace tavkit::nonparametric {

void kernel_regression_on(simd::Path path, const double* y, const double* x, int n, int k, int code,
                          double* fit, double* leverage, double* work);
void kernel_regression_guarded_on(simd::Path path, const double* y, const double* x, int n, int k,
                                  int code, int own, double* fit, double* ok, double* work);
void average_derivative_normal_on(simd::Path path, const double* y, const double* x, int n, int m,
                                  int k, double* scratch, double* s);

// The loops for one path, defined in kernel_regression_loops.h and
// average_derivative_loops.h and instantiated in loops.cpp (plain and baseline) and
// loops_avx2.cpp.
template <simd::Path P>
struct Loops {
  // The (N, D) pair sums of the kernel code into the zeroed work; false for an invalid code.
  static bool kernel_pair_sums(const double* y, const double* x, int n, int k, int code,
                               double* work);
  // The normal-weight sums into the zeroed s (unscaled) when a blocked loop fits the shape;
  // false when the plain loop must run (always on the plain path).
  static bool normal_pair_sums(const double* y, const double* x, int n, int m, int k,
                               double* scratch, double* s);
};

}  // namespace tavkit::nonparametric
