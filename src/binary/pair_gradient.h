// The pair gradients of this family: for every pair i = 2..n, j = 1..i-1 (0-based
// i = 1..n-1, j = 0..i-1) that contributes, grad[c] += g * (x_ic - x_jc).
#pragma once

#include "kernels/fixed_columns.h"
#include "kernels/pair_blocks.h"

namespace tavkit::binary {
inline namespace TAVKIT_ISA {

// A pair of weight w counts when w is nonzero and the outcomes are not tied (the weights
// of this family are never NaN). One select, so that the block loops vectorise it.
inline bool counts(double yi, double yj, double w) {
  return (yi > yj ? w : (yi < yj ? w : 0.0)) != 0.0;
}

// grad = the sum over the counting pairs of g * (x_i - x_j) in pair order on path P, where
// row(i) gives row i's terms (simd::row_terms: the factor g and whether the pair counts);
// k <= 0 writes nothing.
template <simd::Path P, class Row>
void accumulate_pairs(const double* x, int n, int k, double* grad, Row row) {
  if (k < 1) return;
  for (int c = 0; c < k; ++c) grad[c] = 0.0;
  kernels::with_fixed_columns(k, [&](auto columns) {
    simd::add_pair_differences<simd::Partners::earlier, columns(), false, P != simd::Path::plain>(
        x, k, 0, n, grad, row);
  });
}

}  // namespace TAVKIT_ISA
}  // namespace tavkit::binary
