// The subset walk behind every full conditional-likelihood export: for one group it fills
// slots 1..M, M = binom[z][T], with the subsets of size z of the group's items in
// lexicographic order, building each slot's size, index sum and (optionally) regressor sum
// from the counts in the caller's binomial table. No subset is ever listed.
//
// Observations are numbered from 1 by the host: observation t is element t-1 of xb and row
// t-1 of x (row-major, k columns). Slot s is element s-1 of the slot arrays and row s-1 of
// subset_xsum. binom[r][c] is element r*ncol + c, truncated toward zero when read.
#pragma once

namespace tavkit::condlogit {

// One row of a group table: first and last observation numbers and the subset size.
struct Group {
  int first, last, z;
};

// Row g (from 0) of an ngroups-by-3 row-major table, elements truncated toward zero.
Group group_row(const double* grouptab, int g);

// Walks one group over slot sizes and index sums; returns M.
int subset_walk(Group group, const double* binom, int ncol, const double* xb, double* subset_size,
                double* subset_sum);

// The same walk, also summing the regressor rows of each slot into subset_xsum (M-by-k).
int subset_walk(Group group, const double* binom, int ncol, const double* xb, const double* x,
                int k, double* subset_size, double* subset_sum, double* subset_xsum);

}  // namespace tavkit::condlogit
