// Computations of the censored-regression family, called from the export table.
// Observations are numbered from 1 by the host and stored from 0; matrices are row-major.
#pragma once

namespace tavkit::censored {

// Pairwise trimmed objective over all pairs i < j; loss 1 squared, 2 absolute.
double pairwise_censored_objective(const double* y, const double* xb, int n, int loss);

// Its gradient in the coefficients (x n-by-k).
void pairwise_censored_gradient(const double* y, const double* xb, const double* x, int n,
                                double* grad, int k, int loss);

// Cross-section objectives for m candidates (bmat k-by-m, one candidate per column):
// censored LAD, sum |y_i - max(0, x_i b)|, and symmetrically trimmed least squares.
void censored_lad_objectives(const double* y, const double* x, int n, int k, int m,
                             const double* bmat, double* values);
void symmetrically_trimmed_ls_objectives(const double* y, const double* x, int n, int k, int m,
                                         const double* bmat, double* values);

// Within-group pairwise objectives over a group list (ngroups-by-2, first and last
// observation, 1-based); loss 1 squared, 2 absolute, 3 smoothed with scale h. The plain form
// sums every group and stops at a one-observation row; the scaled form divides each group's
// sum by its size and skips such rows.
double within_group_objective(const double* y, const double* xb, int ngroups, const double* groups,
                              int loss, const double* h);
double within_group_objective_scaled(const double* y, const double* xb, int ngroups,
                                     const double* groups, int loss, const double* h);

// Their gradients (x n-by-k; n is not used). work (k) holds the last group's unscaled sum.
void within_group_gradient(const double* y, const double* xb, const double* x, int n, int ngroups,
                           const double* groups, double* grad, int k, int loss, const double* h);
void within_group_gradient_scaled(const double* y, const double* xb, const double* x, int n,
                                  int ngroups, const double* groups, double* grad, double* work,
                                  int k, int loss, const double* h);

// Their second-derivative matrices (k-by-k) for loss 1 and 3; zero for any other code.
// work's upper triangle (k-by-k) holds the last group's unscaled sum.
void within_group_hessian(const double* y, const double* xb, const double* x, int n, int ngroups,
                          const double* groups, double* hess, int k, int loss, const double* h);
void within_group_hessian_scaled(const double* y, const double* xb, const double* x, int n,
                                 int ngroups, const double* groups, double* hess, double* work,
                                 int k, int loss, const double* h);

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
