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

/* Differenced data of the middle-region pairs at b, pairs (t, j) with t > j visited as
 * (2,1), (3,1), (3,2), ...: a pair with xb_t - xb_j < y_t and xb_j - xb_t < y_j stores
 * dy = y_t - y_j and a row x_t - x_j of dx (cap-by-k). Writes xb = x*b. count is the
 * number stored, or cap + 1 (enumeration stopped) when a further pair had no room;
 * rows beyond the stored pairs are left as they were. Note the order k, cap, n. */
TAVKIT_API int tavtrpr(double* y, double* x, double* k, double* cap, double* n, double* dy,
                       double* dx, double* b, double* xb, double* count);

/* Pairwise objective of a sample truncated at zero over all pairs i < j, d = xb_i - xb_j,
 * u = y_i - y_j - d. Each pair adds y_i^2 if d <= -y_j, u^2 if -y_j < d < y_i, y_j^2 if
 * d >= y_i (loss 1; loss 2: y_i, |u|, y_j). value = 2*sum/(n(n-1)); any other loss
 * stores -9.99e100. */
TAVKIT_API int tavtru(double* y, double* xb, double* n, double* value, double* loss);

/* The middle term of tavtru only, for m candidates: bmat is k-by-m, one candidate per
 * column; work (n) receives x*b of each candidate in turn, the last one on return. An
 * invalid loss or m <= 0 writes nothing. */
TAVKIT_API int tavtru1(double* y, double* x, double* n, double* k, double* m, double* bmat,
                       double* work, double* loss, double* values);

/* tavtru1 with the index values supplied: column c of xbmat (n-by-m) holds those of
 * candidate c. x, k and bmat are not used; only values is written. */
TAVKIT_API int tavtru2(double* y, double* x, double* n, double* k, double* m, double* bmat,
                       double* xbmat, double* loss, double* values);

/* ---- Conditional logit --------------------------------------------------------- */

/* ---- Binary choice and rank correlation ---------------------------------------- */

/* ---- Nonparametric estimation -------------------------------------------------- */

/* ---- Data preparation ---------------------------------------------------------- */

/* ---- Weighted least absolute deviations ---------------------------------------- */

#ifdef __cplusplus
}
#endif

#endif /* TAVKIT1_H */
