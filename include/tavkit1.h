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

/* Censored LAD objective sum_i |y_i - max(0, x_i b)| for each of m candidates; x is n-by-k,
 * bmat k-by-m with one candidate per column, values gets m results (not divided by n). */
TAVKIT_API int tavclad(double* y, double* x, double* n, double* k, double* m, double* bmat,
                       double* values);

/* Symmetrically trimmed least-squares objective for each of m candidates: the term of
 * observation i is (y_i - xb)^2 when 2 xb > y_i, else y_i^2/2 - max(0, xb)^2. */
TAVKIT_API int tavstls(double* y, double* x, double* n, double* k, double* m, double* bmat,
                       double* values);

/* Within-group pairwise trimmed objective: the pair losses summed over the pairs inside each
 * group of the ngroups-by-2 list (first, last observation, 1-based). loss 1: squared,
 * 2: absolute, 3: smoothed with scale factor h. A row with first = last ends the scan.
 * Any other loss stores -9.99e100. */
TAVKIT_API int tavpt(double* y, double* xb, double* ngroups, double* groups, double* value,
                     double* loss, double* h);

/* As tavpt with each group's sum divided by its number of observations; a row with
 * first = last is skipped. */
TAVKIT_API int tavpt1(double* y, double* xb, double* ngroups, double* groups, double* value,
                      double* loss, double* h);

/* Gradient of tavpt in the coefficients; x is n-by-k (n is not used). Invalid loss leaves
 * grad zero. */
TAVKIT_API int tavdpt(double* y, double* xb, double* x, double* n, double* ngroups,
                      double* groups, double* grad, double* k, double* loss, double* h);

/* Gradient of tavpt1; work (k) returns the unscaled sum of the last group processed. */
TAVKIT_API int tavdpt1(double* y, double* xb, double* x, double* n, double* ngroups,
                       double* groups, double* grad, double* work, double* k, double* loss,
                       double* h);

/* Second-derivative matrix (k-by-k, symmetric) of tavpt for loss 1 and 3, over pairs inside
 * the open middle region -y_j < d < y_i; zero for any other loss. */
TAVKIT_API int tavddpt(double* y, double* xb, double* x, double* n, double* ngroups,
                       double* groups, double* hess, double* k, double* loss, double* h);

/* Second-derivative matrix of tavpt1; the upper triangle of work (k-by-k) returns the
 * unscaled sum of the last group processed, its lower triangle is never touched. */
TAVKIT_API int tavddpt1(double* y, double* xb, double* x, double* n, double* ngroups,
                        double* groups, double* hess, double* work, double* k, double* loss,
                        double* h);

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
