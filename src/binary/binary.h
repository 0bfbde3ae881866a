// Computations of the binary-choice and rank-correlation family, called from the export
// table. Observations are numbered from 1 by the host and stored from 0; matrices are
// row-major. Every pair sum visits i = 2..n, j = 1..i-1 (the later observation first).
#pragma once

namespace tavkit::binary {

// Concordant minus discordant pairs of (a, b); a tie in either vector counts for nothing.
double concordance_count(const double* a, const double* b, int n);

// Sum over pairs of sign(y_i - y_j) * biweight_cdf_centered(xb_i - xb_j).
double smoothed_rank_correlation(const double* y, const double* xb, int n);

// Its gradient in the coefficients when xb = x b (x n-by-k).
void smoothed_rank_correlation_gradient(const double* y, const double* x, const double* xb, int n,
                                        int k, double* grad);

// Correct predictions of the sign rule xb >= 0 for each of the m columns of bmat (k-by-m);
// work (n) ends holding the last candidate's predictions.
void maximum_score(const double* y, const double* x, const double* bmat, int n, int k, int m,
                   double* work, double* values);

// Kernel-weighted pairwise logit log-likelihood; e holds exp(xb), weights come from z.
double pairwise_logit(const double* y, const double* xb, const double* e, int n, const double* z);

// Its gradient in the coefficients when e = exp(x b) (x n-by-k).
void pairwise_logit_gradient(const double* y, const double* x, const double* e, int n, int k,
                             const double* z, double* grad);

}  // namespace tavkit::binary
