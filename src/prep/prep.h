// Computations of the prep family, called from the export table.
// Observations are numbered from 1 by the host and stored from 0; matrices are row-major.
#pragma once

#include <cstdint>

namespace tavkit::prep {

// Pairwise-differenced LAD problems in the layout the weighted LAD solver reads. Pairs
// (j, i), j < i, are visited for i = 2..n, j = 1..i-1; each qualifying pair fills the next
// slot p with t_p, d_p = g (e_j - e_i) and DX[c*stride + p] = g (X_jc - X_ic), where
// e = z - X b is written first. At most npairs slots are written.

// Pairs not both censored at zero; t and g by which response is zero.
void censored_pair_lad_problem(int npairs, const double* X, const double* y, int n, const double* b,
                               int k, double* DX, double* d, double* t, int stride, int ignored,
                               double* e);

// The same over pairs with equal group codes.
void grouped_censored_pair_lad_problem(int npairs, const double* X, const double* y,
                                       const double* group, int n, const double* b, int k,
                                       double* DX, double* d, double* t, int stride, int ignored,
                                       double* e);

// Number of pairs in the middle region -y_j < xb_i - xb_j < y_i.
std::int64_t middle_pair_count(const double* y, const double* xb, int n);

// Plain LAD rows (t = 0.5, g = 1) of the middle-region pairs, residuals of z.
void middle_pair_lad_problem(int npairs, const double* y, const double* xb, const double* z,
                             const double* X, int n, const double* b, int k, double* DX, double* d,
                             double* t, int stride, int ignored, double* e);

// The same over pairs with equal group codes.
void grouped_middle_pair_lad_problem(int npairs, const double* y, const double* xb,
                                     const double* group, const double* z, const double* X, int n,
                                     const double* b, int k, double* DX, double* d, double* t,
                                     int stride, int ignored, double* e);

// Row selection, variance pieces of the pairwise LAD estimator, midranks and tie runs.

// Moves the rows of a (n-by-k) whose indicator is exactly 1 to the top, in order; returns
// their number. Later rows keep their contents.
int select_rows(double* a, const double* ind, int n, int k);

// Copies the rows of a whose indicator is exactly 1 into b (cap-by-k), at most cap of them.
void copy_selected_rows(const double* a, const double* ind, double* b, int n, int k, int cap);

// Per-observation pair scores s (n-by-k), their outer product v (k-by-k) and the
// central-difference derivative h (k-by-k) of the mean pair score, with step steps[c].
void pairwise_lad_variance_pieces(const double* y, const double* xb, const double* x, int n, int k,
                                  const double* steps, double* s, double* v, double* h);

// Heap-sorts x ascending with companion moved alongside, then replaces x by midranks.
void sort_midranks(double* x, double* companion, int& n);

// First and last positions (1-based) of the runs of equal adjacent values of x; n becomes
// the number of runs reported.
void tie_runs(const double* x, double* run_start, double* run_end, int& n);

}  // namespace tavkit::prep
