// Computations of the lad family, called from the export table.
#pragma once

namespace tavkit::lad {

// Weighted least-absolute-deviations fit by the two-stage simplex method on the caller's
// (M+2)-by-(N+2) tableau a (cell (i, j), 1-based, at (j-1)*(M+2) + (i-1)). A positive
// residual of observation i costs 2*t_i per unit, a negative one 2*(1 - t_i). b holds the
// responses on entry and the ratio list afterwards; work holds M 32-bit row indices.
// Writes the coefficients x and residuals e; returns the exit code 1, 2, 3 or 4.
int weighted_lad_simplex(double* b, double* a, int m, int n, double* x, double* e, double* work,
                         const double* t);

// The same fit with every leaving row found by a plain scan of the ratio list and every
// vertex passed at once; the fit above searches long lists through a tournament tree kept in
// e until the output step and changes the passed rows afterwards, making the same choices
// and the same bits.
int weighted_lad_simplex_scan(double* b, double* a, int m, int n, double* x, double* e,
                              double* work, const double* t);

}  // namespace tavkit::lad
