// The pair loops of the nonparametric family on an explicit loop path, so that tests and
// benchmarks can compare the fast paths with the plain loop. Arguments as in
// nonparametric.h (the guarded form takes its counts by value).
#pragma once

#include "kernels/pair_blocks.h"

namespace tavkit::nonparametric {

void kernel_regression_on(simd::Path path, const double* y, const double* x, int n, int k, int code,
                          double* fit, double* leverage, double* work);
void kernel_regression_guarded_on(simd::Path path, const double* y, const double* x, int n, int k,
                                  int code, int own, double* fit, double* ok, double* work);
void average_derivative_normal_on(simd::Path path, const double* y, const double* x, int n, int m,
                                  int k, double* scratch, double* s);

}  // namespace tavkit::nonparametric
