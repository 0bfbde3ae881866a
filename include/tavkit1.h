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
 * (observation t at element t, so element 0 holds no index value); outcome_at is not used.
 * With ngroups <= 0 nothing is walked. In every case ngroups and index_at[0] are then
 * overwritten with 1.0. */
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
 * stored into count (exact up to 2^53). */
TAVKIT_API int tavprep1a(double* y, double* xb, double* n, double* count);

/* Middle-region pairs at xb, t = 0.5, g = 1, residuals of z. */
TAVKIT_API int tavprep1b(double* npairs, double* y, double* xb, double* z, double* X, double* n,
                         double* b, double* k, double* DX, double* d, double* t, double* stride,
                         double* ignored, double* e);

/* tavprep over pairs with equal group codes only. The codes need not be sorted; when each
 * code's observations are consecutive and the codes of successive groups rise (or fall),
 * only the pairs within groups are visited, so the cost follows the within-group pairs
 * rather than n^2. A NaN code pairs with nothing. */
TAVKIT_API int tavprep2(double* npairs, double* X, double* y, double* group, double* n,
                        double* b, double* k, double* DX, double* d, double* t, double* stride,
                        double* ignored, double* e);

/* tavprep1b over pairs with equal group codes only; codes as for tavprep2. */
TAVKIT_API int tavprep2a(double* npairs, double* y, double* xb, double* group, double* z,
                         double* X, double* n, double* b, double* k, double* DX, double* d,
                         double* t, double* stride, double* ignored, double* e);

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

/* Minimises sum_i 2 t_i max(r_i, 0) + 2 (1 - t_i) max(-r_i, 0), r = b - A x, by a two-stage
 * simplex method. A is the (n+2)-by-(m+2) tableau: host row j (j = 1..n) holds regressor j
 * for the m observations; it is overwritten with the final tableau, whose last two rows and
 * columns report the unweighted sum of absolute residuals of the non-basic observations,
 * the rank, the exit state (code - 1) and the pivot count. b (overwritten), e and t have m
 * entries, x n, work room for m 32-bit integers. code: 1 optimum, possibly not unique or
 * rank deficient; 2 unique optimum; 3 stopped in the second stage without a row to leave
 * the basis; 4 stopped after 1000 (m + n + 1) pivots (reached only with infinite data).
 * A second stage that pivots 2 (m + n + 1) times in a row without lowering the objective
 * (degenerate data cycling through the bases of one vertex) goes on by the smallest-index
 * rule until the objective falls again.
 * Magnitude limits: the solver's thresholds are absolute. An entry of a pivot column at or
 * below 1e-30 counts as zero, a cost within 1e-30 of 0 or of +-2 ends the fit, and a ratio
 * of a residual to a pivot-column entry at or above 1e38 is never chosen. Data with
 * magnitudes (and ratios of magnitudes) well inside [1e-30, 1e38] are safe; scale y and
 * each column of A to about unit magnitude before calling and map x back: the fit is
 * equivariant, x scaling with y and inversely with its column. */
TAVKIT_API int tavladth(double* b, double* A, double* m, double* n, double* x, double* e,
                        double* work, double* code, double* t);

#ifdef __cplusplus
}
#endif

#endif /* TAVKIT1_H */
