// Computations of the censored-regression family, called from the export table.
// Observations are numbered from 1 by the host and stored from 0; matrices are row-major.
#pragma once

namespace tavkit::censored {

// Pairwise trimmed objective over all pairs i < j; loss 1 squared, 2 absolute.
double pairwise_censored_objective(const double* y, const double* xb, int n, int loss);

// Its gradient in the coefficients (x n-by-k).
void pairwise_censored_gradient(const double* y, const double* xb, const double* x, int n,
                                double* grad, int k, int loss);

}  // namespace tavkit::censored
