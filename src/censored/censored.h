// Computations of the censored-regression family, called from the export table.
// Observations are numbered from 1 by the host and stored from 0; matrices are row-major.
#pragma once

namespace tavkit::censored {

// Pairwise trimmed objective over all pairs i < j; loss 1 squared, 2 absolute.
double pairwise_censored_objective(const double* y, const double* xb, int n, int loss);

// Its gradient in the coefficients (x n-by-k).
void pairwise_censored_gradient(const double* y, const double* xb, const double* x, int n,
                                double* grad, int k, int loss);

// ---- Group score outer products and the kernel-weighted gradient ----
// Group rows are (first, last), 1-based; every row is visited, none ends the scan.

// Sum over group rows of gs gs^T, gs the group's pairwise score (loss 1, 2 or 3);
// group_score holds the last row's score on return.
void group_score_outer(const double* y, const double* xb, const double* x, int n, int ngroups,
                       const double* groups, double* group_score, int k, int loss, const double* h,
                       double* score_outer);

// As group_score_outer with each group score divided by its number of observations.
void group_score_outer_per_size(const double* y, const double* xb, const double* x, int n,
                                int ngroups, const double* groups, double* group_score, int k,
                                int loss, const double* h, double* score_outer);

// Squared-loss group scores kept one row per group, with their sum of outer products.
void stored_sq_group_scores(const double* y, const double* xb, const double* x, int n, int ngroups,
                            const double* groups, double* group_scores, int k, int loss,
                            const double* h, double* score_outer);

// Pairwise trimmed gradient over all pairs weighted by epanechnikov_sqrt5(z_i - z_j),
// scaled by 2/(n(n-1)).
void kernel_weighted_gradient(const double* y, const double* xb, const double* x, int n,
                              const double* z, double* grad, int k, int loss, const double* h);

}  // namespace tavkit::censored
