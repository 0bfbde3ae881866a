// Computations of the truncated family, called from the export table.
// Observations are numbered from 1 by the host and stored from 0; matrices are row-major.
#pragma once

namespace tavkit::truncated {

// Pairwise objective of a sample truncated at zero over all pairs i < j, d = xb_i - xb_j,
// with the lower, middle and upper terms; loss 1 squared, 2 absolute.
double truncated_pair_objective(const double* y, const double* xb, int n, int loss);

// Middle-term objective for each column of bmat (k-by-m); work receives x times the column.
void truncated_candidate_objectives(const double* y, const double* x, int n, int k, int m,
                                    const double* bmat, double* work, int loss, double* values);

// Middle-term objective for each column of xbmat (n-by-m); x, k and bmat are not used.
void truncated_index_objectives(const double* y, const double* x, int n, int k, int m,
                                const double* bmat, const double* xbmat, int loss, double* values);

// Differences (later observation minus earlier) of the pairs in the middle region at b, up
// to cap of them; returns their number, or cap + 1 when a further pair qualified.
int truncated_middle_pairs(const double* y, const double* x, int k, int cap, int n, double* dy,
                           double* dx, const double* b, double* xb);

}  // namespace tavkit::truncated
