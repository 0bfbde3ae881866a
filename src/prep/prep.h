// Computations of the prep family, called from the export table.
#pragma once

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
int middle_pair_count(const double* y, const double* xb, int n);

// Plain LAD rows (t = 0.5, g = 1) of the middle-region pairs, residuals of z.
void middle_pair_lad_problem(int npairs, const double* y, const double* xb, const double* z,
                             const double* X, int n, const double* b, int k, double* DX, double* d,
                             double* t, int stride, int ignored, double* e);

// The same over pairs with equal group codes.
void grouped_middle_pair_lad_problem(int npairs, const double* y, const double* xb,
                                     const double* group, const double* z, const double* X, int n,
                                     const double* b, int k, double* DX, double* d, double* t,
                                     int stride, int ignored, double* e);

}  // namespace tavkit::prep
