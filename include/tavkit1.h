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
/* The pair sums below visit i = 2..n, j = 1..i-1 and take every difference as observation i
 * minus observation j; none is divided by the number of pairs. */

/* Concordant minus discordant pairs of a and b (n-vectors): the sum over pairs of
 * sign((a_i - a_j)(b_i - b_j)); a tie in either vector counts 0. */
TAVKIT_API int tav2lad(double* a, double* b, double* n, double* value);

/* Gradient of tavlogi in the coefficients, x n-by-k, e = exp(x b): each pair with differing
 * outcomes and a non-zero weight adds w (1 - P) (x_i - x_j) when y_i > y_j and
 * -w P (x_i - x_j) when y_i < y_j, P = e_i / (e_i + e_j). */
TAVKIT_API int tavdlogi(double* y, double* x, double* e, double* n, double* k, double* z,
                        double* grad);

/* Gradient of tavmrc in the coefficients, x n-by-k, xb = x b:
 * grad = sum over pairs of sign(y_i - y_j) * biweight(xb_i - xb_j) * (x_i - x_j). */
TAVKIT_API int tavdmrc(double* y, double* x, double* xb, double* n, double* k, double* grad);

/* Kernel-weighted pairwise logit log-likelihood, e = exp(xb) from the caller, pair weight
 * w = 1 - 0.2 (z_i - z_j)^2 on |z_i - z_j| <= 2.23606797749979 (pairs of weight 0 and tied
 * outcomes skipped): w (xb_i - xb_j - ln(1 + e_i/e_j)) when y_i > y_j,
 * -w ln(1 + e_i/e_j) when y_i < y_j. */
TAVKIT_API int tavlogi(double* y, double* xb, double* e, double* n, double* z, double* value);

/* Smoothed rank correlation: the sum over pairs of
 * sign(y_i - y_j) * biweight_cdf(xb_i - xb_j), the biweight integral clipped to +-0.5. */
TAVKIT_API int tavmrc(double* y, double* xb, double* n, double* value);

/* Maximum score for the m candidate columns of bmat (k-by-m), x n-by-k: values[c] is the
 * sum of y_i p_i + (1 - y_i)(1 - p_i) with p_i = 1 when x_i b_c >= 0, else 0; work (n)
 * ends holding the predictions p of the last candidate. */
TAVKIT_API int tavms(double* y, double* x, double* bmat, double* n, double* k, double* m,
                     double* work, double* values);

/* ---- Nonparametric estimation -------------------------------------------------- */

/* ---- Data preparation ---------------------------------------------------------- */

/* ---- Weighted least absolute deviations ---------------------------------------- */

#ifdef __cplusplus
}
#endif

#endif /* TAVKIT1_H */
