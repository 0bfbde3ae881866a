/* tavkit1: pairwise-difference, rank, conditional-logit, LAD and kernel routines for
 * limited-dependent-variable models.
 *
 * Calling convention of every export: each argument is the address of one double or of
 * a contiguous run of doubles (matrices row-major). Arguments that stand for integers
 * (counts, dimensions, codes) are passed as doubles and truncated toward zero on entry.
 * Results are written into the caller's arrays; the return value is always 0. Sizes are
 * not checked: every array must hold the elements its description gives.
 */
#ifndef TAVKIT1_H
#define TAVKIT1_H

#if defined(__GNUC__)
#define TAVKIT_API __attribute__((visibility("default")))
#else
#define TAVKIT_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Censored regression ------------------------------------------------------- */

/* Pairwise trimmed objective over all pairs i < j, d = xb_i - xb_j.
 * loss 1: trimmed squared, 2: trimmed absolute. value = 2*sum/(n(n-1));
 * any other loss stores -9.99e100. */
TAVKIT_API int tavcen(double* y, double* xb, double* n, double* value, double* loss);

/* Gradient of tavcen in the coefficients; x is n-by-k. Invalid loss leaves grad zero. */
TAVKIT_API int tavdcen(double* y, double* xb, double* x, double* n, double* grad, double* k,
                       double* loss);

/* Within-group score outer products. Group rows are (first, last) 1-based observation
 * numbers; every row is visited (a row with first = last adds nothing and does not end the
 * scan). gs = sum over the group's pairs i < j of phi(y_i, y_j, xb_i - xb_j)*(x_i - x_j),
 * phi by loss 1 (trimmed squared), 2 (trimmed absolute) or 3 (smoothed, scale h).
 * score_outer (k-by-k, symmetric) = sum of gs gs^T; group_score holds the last row's gs.
 * Any other loss gives a zero matrix and leaves group_score untouched. */
TAVKIT_API int tavcalv(double* y, double* xb, double* x, double* n, double* ngroups,
                       double* groups, double* group_score, double* k, double* loss, double* h,
                       double* score_outer);

/* As tavcalv with each gs divided by its group's number of observations before the outer
 * product; group_score is left unscaled. */
TAVKIT_API int tavcalv1(double* y, double* xb, double* x, double* n, double* ngroups,
                        double* groups, double* group_score, double* k, double* loss, double* h,
                        double* score_outer);

/* tavcalv for loss 1 with every group's score kept: row g of group_scores (ngroups-by-k)
 * is gs of group row g. Any loss other than 1 gives a zero score_outer and leaves
 * group_scores untouched; n and h are not used. */
TAVKIT_API int tavvvvv(double* y, double* xb, double* x, double* n, double* ngroups,
                       double* groups, double* group_scores, double* k, double* loss, double* h,
                       double* score_outer);

/* Pairwise trimmed gradient over all pairs i < j, each weighted by
 * K = 1 - 0.2 t^2 for |t| <= sqrt(5) (0 beyond; pairs of weight 0 are skipped),
 * t = z_i - z_j: grad = 2/(n(n-1)) * sum K phi (x_i - x_j), phi as in tavcalv. */
TAVKIT_API int tavdtobi(double* y, double* xb, double* x, double* n, double* z, double* grad,
                        double* k, double* loss, double* h);

/* ---- Truncated regression ------------------------------------------------------ */

/* ---- Conditional logit --------------------------------------------------------- */

/* ---- Binary choice and rank correlation ---------------------------------------- */

/* ---- Nonparametric estimation -------------------------------------------------- */

/* ---- Data preparation ---------------------------------------------------------- */

/* ---- Weighted least absolute deviations ---------------------------------------- */

#ifdef __cplusplus
}
#endif

#endif /* TAVKIT1_H */
