// Computations of the nonparametric family, called from the export table.
// Observations are numbered from 1 by the host and stored from 0; matrices are row-major.
#pragma once

namespace tavkit::nonparametric {

// Kernel codes of the local averages: weights of the squared distance d between rows.
enum KernelCode : int {
  kBiweightCode = 1,      // (1 - d)^2 for d < 1
  kEpanechnikovCode = 2,  // 1 - d for d < 1
  kNormalCode = 3,        // exp(-d/2) for d < 20
};

// Leave-in local averages over all pairs of rows of x (n-by-k): fit = N/D, leverage = 1/D,
// work (n-by-2) = (N, D) including the own observation. Invalid codes only zero work.
void kernel_regression(const double* y, const double* x, int n, int k, int code, double* fit,
                       double* leverage, double* work);

// Local averages of y at the m rows of z (m-by-k) from the n rows of x; ok = 0 and fit = 0
// where no data row lies inside the support. work is m-by-2.
void kernel_regression_at_points(const double* y, const double* x, const double* z, int n, int m,
                                 int k, int code, double* fit, double* ok, double* work);

// Leave-one-out (own = 0) or leave-in (own != 0) local averages, guarded by ok.
void kernel_regression_guarded(const double* y, const double* x, int& n, int& k, int& code, int own,
                               double* fit, double* ok, double* work);

// Leave-one-out normal-weighted average g of sign(y_i - y_j) at x_i (scalar x) and its
// derivative dg in the evaluation point; work is n-by-4 (W0, W1, W2, W3).
void sign_local_average(const double* y, const double* x, int& n, double* g, double* dg, double* ok,
                        double* work);

// S (k-by-m) = kappa * sum over pairs j < i of w(X_i - X_j) (X_i - X_j) (Y_i - Y_j)', with the
// normal weight and kappa = 0.398942280401^k. scratch (k) holds the last row difference.
void average_derivative_normal(const double* y, const double* x, int n, int m, int k,
                               double* scratch, double* s);

// The same sum with the polynomial radial weight of power nu, unscaled; zero weights skipped.
void average_derivative_polynomial(const double* y, const double* x, int n, int m, int k, int nu,
                                   double* scratch, double* s);

// Code 1: the normal form (zero weights skipped); code 2: the polynomial form. Any other code
// zeroes S.
void average_derivative(const double* y, const double* x, int n, int m, int k, int nu,
                        double* scratch, int code, double* s);

// Column j (1-based) of the row pairs of m1, m2, m3 (5000 pairs each, ncols columns) split
// into first and second rows, three blocks of 5000 per output.
void split_row_pairs(const double* m1, const double* m2, const double* m3, int j, double* first,
                     double* second, int ncols);

// First row minus second row of the same row pairs.
void difference_row_pairs(const double* m1, const double* m2, const double* m3, int j, double* diff,
                          int ncols);

// Reverse-time product-limit estimate at the sorted points t: F_before, F_at, and the masses
// written over delta; then, at the points s, code 1: partial first moment and distribution
// function, code 2: expected excess over s.
void product_limit_moments(int n, const double* t, double* delta, const double* s, double* f_before,
                           double* f_at, double* moment, double* cdf, int code);

}  // namespace tavkit::nonparametric
