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

/* Kernel codes of tavnpr, tavnpr1, tavnpr2, functions of the squared row distance d (no
 * bandwidth: scale X first): 1: (1 - d)^2 for d < 1; 2: 1 - d for d < 1; 3: exp(-d/2) for
 * d < 20. Other codes zero work and leave fit, leverage and ok unwritten. */

/* Leave-in local averages over all pairs of rows of X (n-by-k): fit = N/D, leverage = 1/D,
 * work (n-by-2) = (N, D). */
TAVKIT_API int tavnpr(double* y, double* X, double* n, double* k, double* code, double* fit,
                      double* leverage, double* work);

/* Local averages at the m rows of Z (m-by-k) from the n rows of X; ok = 0 and fit = 0 where
 * no data row is inside the support. work is m-by-2. */
TAVKIT_API int tavnpr1(double* y, double* X, double* Z, double* n, double* m, double* k,
                       double* code, double* fit, double* ok, double* work);

/* Leave-one-out (own = 0) or leave-in local averages, guarded by ok; n, k and code are
 * written back truncated. work is n-by-2. */
TAVKIT_API int tavnpr2(double* y, double* X, double* n, double* k, double* code, double* own,
                       double* fit, double* ok, double* work);

/* Leave-one-out normal-weighted average g of sign(y_i - y_j) at x_i (scalar regressor), its
 * derivative dg in the evaluation point, ok; work is n-by-4. n is written back truncated. */
TAVKIT_API int tavnpr4(double* y, double* x, double* n, double* g, double* dg, double* ok,
                       double* work);

/* Average-derivative sum S (k-by-m) = 0.398942280401^k * sum over pairs j < i of
 * exp(-|X_i - X_j|^2 / 2) (X_i - X_j) (Y_i - Y_j)'. Y is n-by-m, X n-by-k; scratch (k) holds
 * the last row difference. */
TAVKIT_API int tavpss(double* Y, double* X, double* n, double* m, double* k, double* scratch,
                      double* S);

/* The same sum with the weight (1 - sum u^2/7)^nu inside sum u^2/7 < 1, unscaled. */
TAVKIT_API int tavpss1(double* Y, double* X, double* n, double* m, double* k, double* nu,
                       double* scratch, double* S);

/* code 1: tavpss's sum; code 2: tavpss1's sum with power nu; other codes leave S zero. */
TAVKIT_API int tavpss2(double* Y, double* X, double* n, double* m, double* k, double* nu,
                       double* scratch, double* code, double* S);

/* Row-pair split: column j (1-based) of rows 2m-1 into first and of rows 2m into second,
 * from M1, M2, M3 (5000 row pairs each, ncols columns), three blocks of 5000 per output. */
TAVKIT_API int tavspli(double* M1, double* M2, double* M3, double* j, double* first,
                       double* second, double* ncols);

/* Row-pair differences: column j (1-based) of rows 2m-1 minus 2m of M1, M2, M3 (5000 row
 * pairs each, ncols columns) into diff, three blocks of 5000 (15000 doubles). */
TAVKIT_API int tavdif(double* M1, double* M2, double* M3, double* j, double* diff, double* ncols);

/* Reverse-time product-limit estimate at the sorted points t (n >= 1): F_before, F_at, and
 * the masses written over delta. code 1: moment = sum of t p and cdf = sum of p over t <= s;
 * code 2: moment = sum of (t - s) p over t > s; other codes stop after the masses. */
TAVKIT_API int tavkapm(double* n, double* t, double* delta, double* s, double* F_before,
                       double* F_at, double* moment, double* cdf, double* code);

/* ---- Data preparation ---------------------------------------------------------- */

/* ---- Weighted least absolute deviations ---------------------------------------- */

#ifdef __cplusplus
}
#endif

#endif /* TAVKIT1_H */
