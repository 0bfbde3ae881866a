// Computations of the prep family, called from the export table.
// Observations are numbered from 1 by the host and stored from 0; matrices are row-major.
#pragma once

namespace tavkit::prep {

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
