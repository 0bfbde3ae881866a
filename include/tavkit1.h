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

/* ---- Binary choice and rank correlation ---------------------------------------- */

/* ---- Nonparametric estimation -------------------------------------------------- */

/* ---- Data preparation ---------------------------------------------------------- */

/* ---- Weighted least absolute deviations ---------------------------------------- */

#ifdef __cplusplus
}
#endif

#endif /* TAVKIT1_H */
