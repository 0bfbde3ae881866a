// Computations of the lad family, called from the export table.
#pragma once

namespace tavkit::lad {

// From which list lengths the leaving rows are searched by the tree and by sorted batches
// (shorter lists by a scan); every choice gives the same choices and bits.
struct ListSearch {
  int tree_from = 64;
  int batch_from = 4096;
};

// Weighted least-absolute-deviations fit by the two-stage simplex method on the caller's
// (M+2)-by-(N+2) tableau a (cell (i, j), 1-based, at (j-1)*(M+2) + (i-1)). A positive
// residual of observation i costs 2*t_i per unit, a negative one 2*(1 - t_i). b holds the
// responses on entry and the ratio list afterwards; work holds M 32-bit row indices.
// Writes the coefficients x and residuals e; returns the exit code 1, 2, 3 or 4.
int weighted_lad_simplex(double* b, double* a, int m, int n, double* x, double* e, double* work,
                         const double* t);

// The same fit with every leaving row found by a plain scan of the ratio list and every
// vertex passed at once. The fit above searches long lists by sorted batches and a
// tournament tree kept in e until the output step, and changes the rows of passed vertices
// after each search: the same choices and the same bits.
int weighted_lad_simplex_scan(double* b, double* a, int m, int n, double* x, double* e,
                              double* work, const double* t);

// The fit with the given lengths (at least 8) for the tree and the batches, so that tests
// can send short lists down every path.
int weighted_lad_simplex_searching(double* b, double* a, int m, int n, double* x, double* e,
                                   double* work, const double* t, ListSearch search);

}  // namespace tavkit::lad
