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

/* Pairwise-differenced weighted LAD problems in the layout tavladth reads. Pairs (j, i),
 * j < i, are visited for i = 2..n, j = 1..i-1; each qualifying pair fills the next slot p
 * (at most npairs) with t[p], d[p] = g*(e_j - e_i) and DX[c*stride + p] = g*(X_jc - X_ic)
 * for the regressors c; e = z - X b (z = y for tavprep, tavprep2) is written first. X is
 * n-by-k, DX holds k rows of length stride >= npairs. The argument before e is not read. */

/* Pairs not both zero: both positive t = 0.5, g = 1; y_j = 0 t = 0, g = 0.5; y_i = 0 t = 1,
 * g = 0.5. A pair with a negative response gets no slot. */
TAVKIT_API int tavprep(double* npairs, double* X, double* y, double* n, double* b, double* k,
                       double* DX, double* d, double* t, double* stride, double* ignored,
                       double* e);

/* Number of middle-region pairs -y_j < xb_i - xb_j < y_i (the slots tavprep1b fills),
 * stored into count. */
TAVKIT_API int tavprep1a(double* y, double* xb, double* n, double* count);

/* Middle-region pairs at xb, t = 0.5, g = 1, residuals of z. */
TAVKIT_API int tavprep1b(double* npairs, double* y, double* xb, double* z, double* X, double* n,
                         double* b, double* k, double* DX, double* d, double* t, double* stride,
                         double* ignored, double* e);

/* tavprep over pairs with equal group codes only. */
TAVKIT_API int tavprep2(double* npairs, double* X, double* y, double* group, double* n,
                        double* b, double* k, double* DX, double* d, double* t, double* stride,
                        double* ignored, double* e);

/* tavprep1b over pairs with equal group codes only. */
TAVKIT_API int tavprep2a(double* npairs, double* y, double* xb, double* group, double* z,
                         double* X, double* n, double* b, double* k, double* DX, double* d,
                         double* t, double* stride, double* ignored, double* e);

/* ---- Weighted least absolute deviations ---------------------------------------- */

/* Minimises sum_i 2 t_i max(r_i, 0) + 2 (1 - t_i) max(-r_i, 0), r = b - A x, by a two-stage
 * simplex method. A is the (n+2)-by-(m+2) tableau: host row j (j = 1..n) holds regressor j
 * for the m observations; it is overwritten with the final tableau, whose last two rows and
 * columns report the unweighted sum of absolute residuals of the non-basic observations,
 * the rank, the exit state and the pivot count. b (overwritten), e and t have m entries, x
 * n, work room for m 32-bit integers. code: 1 optimum, possibly not unique or rank
 * deficient; 2 unique optimum; 3 stopped without a row to leave the basis. */
TAVKIT_API int tavladth(double* b, double* A, double* m, double* n, double* x, double* e,
                        double* work, double* code, double* t);

#ifdef __cplusplus
}
#endif

#endif /* TAVKIT1_H */
