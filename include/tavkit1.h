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

/* Variance pieces of the pairwise censored LAD estimator at index values xb (x n-by-k).
 * With psi_ij = sign(max(y_i, d) - max(y_j, -d) - d)(x_i - x_j), d = xb_i - xb_j:
 * S (n-by-k) row i = sum over j != i of psi_ij / (n - 1); V (k-by-k) = 4 S'S / n;
 * H (k-by-k) column c = central difference, step steps[c] in coefficient c, of the mean
 * pair score. Needs n >= 2 and non-zero steps. */
TAVKIT_API int tavpo1_v(double* y, double* xb, double* X, double* n, double* k, double* steps,
                        double* S, double* V, double* H);

/* Heap-sorts x ascending, permuting companion alongside (not stable), then replaces the
 * sorted x by its ranks, ties by their midrank. n is written back truncated; n = 1 gives
 * rank 1, n <= 0 leaves both vectors. */
TAVKIT_API int tavrnk(double* x, double* companion, double* n);

/* Moves the rows of A (n-by-k) whose ind is exactly 1.0 to rows 1..count, in order; the
 * other rows keep their contents. */
TAVKIT_API int tavseli(double* A, double* ind, double* n, double* k, double* count);

/* Copies the rows of A (n-by-k) whose ind is exactly 1.0 into B (cap-by-k), in order,
 * stopping after cap rows; rows of B not reached keep their contents. */
TAVKIT_API int tavselif(double* A, double* ind, double* B, double* n, double* k, double* cap);

/* Runs of equal adjacent values of x: first and last 1-based positions of each run of
 * length 2 or more, and of the last run always (it ends at n). run_start and run_end
 * need floor((n+1)/2) elements. n is overwritten with the number of runs (0 if n <= 1). */
TAVKIT_API int tavsort(double* x, double* run_start, double* run_end, double* n);

/* ---- Weighted least absolute deviations ---------------------------------------- */

#ifdef __cplusplus
}
#endif

#endif /* TAVKIT1_H */
