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

/* ---- Truncated regression ------------------------------------------------------ */

/* ---- Conditional logit --------------------------------------------------------- */

/* Conditional logit of grouped 0/1 outcomes. Observation t (from 1) is element t-1 of y
 * and xb and row t-1 of x (n-by-k). grouptab is ngroups-by-3, row-major, (first, last, z)
 * per group of consecutive observations, truncated toward zero. binom holds the binomial
 * coefficients binom[r][c] = (c choose r) at r*ncol + c, with at least z + 1 rows and
 * T + 1 columns for every group (T = last - first + 1); the routines never compute them.
 * Work arrays: subset_size and subset_sum hold M = max (T choose z) doubles, subset_xsum
 * M-by-k, wvec k and wmat k-by-k. Exponentials are of raw index values: centre them. */

/* The subset walk alone: for each group in turn, slot s of subset_size and subset_sum
 * receives the size and index sum of the s-th subset of size z in lexicographic order,
 * so on return the slots hold the last group's subsets (slots beyond its M keep older
 * values). Convention of this entry point: with ngroups > 0, grouptab is the ngroups-by-3
 * group table (row-major, truncated toward zero) and index_at the vector of index values
 * (observation t at element t-1); outcome_at is not used. With ngroups <= 0 nothing is
 * walked. In every case ngroups and index_at[0] are then overwritten with 1.0. */
TAVKIT_API int tavcz1(double* subset_size, double* subset_sum, double* grouptab,
                      double* outcome_at, double* binom, double* ncol, double* ngroups,
                      double* index_at);

/* Pairwise conditional logit over the pairs of each group with different outcomes:
 * loglik, group_scores (ngroups-by-k) and hess (k-by-k). Reads only first and last of
 * grouptab; leaves subset_size, subset_sum, subset_xsum, arg12, arg13 and binom alone. */
TAVKIT_API int tavcz1p(double* subset_size, double* subset_sum, double* subset_xsum,
                       double* wvec, double* wmat, double* ngroups, double* k, double* x,
                       double* xb, double* grouptab, double* y, double* arg12, double* arg13,
                       double* binom, double* ncol, double* loglik, double* group_scores,
                       double* hess);

/* Full conditional logit over all subsets of size z: loglik, group_scores (ngroups-by-k,
 * one score row per group) and hess (negative semi-definite). arg12 and arg13 are unused
 * integers, stored back truncated. */
TAVKIT_API int tavcz1pl(double* subset_size, double* subset_sum, double* subset_xsum,
                        double* wvec, double* wmat, double* ngroups, double* k, double* x,
                        double* xb, double* grouptab, double* y, double* arg12, double* arg13,
                        double* binom, double* ncol, double* loglik, double* group_scores,
                        double* hess);

/* Full conditional-logit log-likelihood added to the value in loglik. arg4 is never read
 * (any pointer will do); arg8 and arg9 are unused integers, stored back truncated. */
TAVKIT_API int tavcz2(double* subset_size, double* subset_sum, double* ngroups, double* arg4,
                      double* xb, double* grouptab, double* y, double* arg8, double* arg9,
                      double* binom, double* ncol, double* loglik);

/* Full conditional logit: loglik and the total score (k-vector). arg11 and arg12 are
 * unused integers, stored back truncated. */
TAVKIT_API int tavcz3(double* subset_size, double* subset_sum, double* subset_xsum,
                      double* wvec, double* ngroups, double* k, double* x, double* xb,
                      double* grouptab, double* y, double* arg11, double* arg12, double* binom,
                      double* ncol, double* loglik, double* score);

/* Full conditional logit: loglik, the total score (k-vector) and hess. Arguments as for
 * tavcz1pl. */
TAVKIT_API int tavcz4(double* subset_size, double* subset_sum, double* subset_xsum,
                      double* wvec, double* wmat, double* ngroups, double* k, double* x,
                      double* xb, double* grouptab, double* y, double* arg12, double* arg13,
                      double* binom, double* ncol, double* loglik, double* score, double* hess);

/* The same computation as tavcz1pl, with the same arguments and effects. */
TAVKIT_API int tavcz5(double* subset_size, double* subset_sum, double* subset_xsum,
                      double* wvec, double* wmat, double* ngroups, double* k, double* x,
                      double* xb, double* grouptab, double* y, double* arg12, double* arg13,
                      double* binom, double* ncol, double* loglik, double* group_scores,
                      double* hess);

/* ---- Binary choice and rank correlation ---------------------------------------- */

/* ---- Nonparametric estimation -------------------------------------------------- */

/* ---- Data preparation ---------------------------------------------------------- */

/* ---- Weighted least absolute deviations ---------------------------------------- */

#ifdef __cplusplus
}
#endif

#endif /* TAVKIT1_H */
