// Shared driver of the pair gradients of this family: for every pair i = 2..n, j = 1..i-1
// (0-based i = 1..n-1, j = 0..i-1) that contributes, grad[c] += g * (x_ic - x_jc).
#pragma once

#include <type_traits>
#include <utility>

#include "kernels/fixed_columns.h"
#include "kernels/pair_blocks.h"

namespace tavkit::binary::detail {

// grad[c] = sum over contributing pairs of g * (x_ic - x_jc), c = 0..k-1, in pair order.
// Row(i) returns a callable f(j, g) that returns whether the pair contributes and, if it
// does, sets the pair factor g; a pair that does not contribute is skipped. A small fixed k
// is accumulated in registers, which leaves the order and so every rounding unchanged.
template <int K, class Row>
void accumulate_pairs_fixed(const double* x, int n, int kk, double* grad, Row row) {
  const int k = K > 0 ? K : kk;
  double local[K > 0 ? K : 1] = {};
  double* acc = K > 0 ? local : grad;
  for (int c = 0; c < k; ++c) acc[c] = 0.0;
  for (int i = 1; i < n; ++i) {
    const double* xi = x + static_cast<long>(i) * k;
    auto factor = row(i);
    for (int j = 0; j < i; ++j) {
      double g;
      if (!factor(j, g)) continue;
      const double* xj = x + static_cast<long>(j) * k;
#pragma GCC unroll 8
      for (int c = 0; c < k; ++c) acc[c] = acc[c] + g * (xi[c] - xj[c]);
    }
  }
  if constexpr (K > 0) {
    for (int c = 0; c < K; ++c) grad[c] = local[c];
  }
}

// Zeroes grad and accumulates every contributing pair; k <= 0 writes nothing.
template <class Row>
void accumulate_pairs(const double* x, int n, int k, double* grad, Row row) {
  if (k < 1) return;
  kernels::with_fixed_columns(
      k, [&](auto cols) { accumulate_pairs_fixed<decltype(cols)::value>(x, n, k, grad, row); });
}

// The blocked form for a k fixed at compile time: add_row(i, sums, xi) adds row i's pairs
// j = 0..i-1 to the running sums in order (simd::add_kept_differences_in_order), with the
// row's values in its own locals so that the block loop vectorises. Same sums, same order.
template <int K, class AddRow>
TAVKIT_INLINE void accumulate_pairs_blocked(const double* x, int n, double* grad, AddRow add_row) {
  double zeros[K] = {};
  simd::ColumnSums<K, false> sums;
  sums.load_from(zeros);
  for (int i = 1; i < n; ++i) add_row(i, sums, x + static_cast<long>(i) * K);
  sums.store_to(grad);
}

// accumulate_pairs on the given loop path: the plain loop with row, or the blocked loop with
// add_row (for k from 1 to 8; the plain loop otherwise).
template <class Row, class AddRow>
void accumulate_pairs_on(simd::Path path, const double* x, int n, int k, double* grad, Row row,
                         AddRow add_row) {
  if (path == simd::Path::plain || k < 1 || k > 8) return accumulate_pairs(x, n, k, grad, row);
  auto fixed = [&](auto columns) {
    simd::run_on(path, [&](auto p) TAVKIT_INLINE_LAMBDA {
      if constexpr (simd::blocked(p))
        accumulate_pairs_blocked<std::decay_t<decltype(columns)>::value>(x, n, grad, add_row);
    });
  };
  switch (k) {
    case 1:
      return fixed(std::integral_constant<int, 1>{});
    case 2:
      return fixed(std::integral_constant<int, 2>{});
    case 3:
      return fixed(std::integral_constant<int, 3>{});
    case 4:
      return fixed(std::integral_constant<int, 4>{});
    case 5:
      return fixed(std::integral_constant<int, 5>{});
    case 6:
      return fixed(std::integral_constant<int, 6>{});
    case 7:
      return fixed(std::integral_constant<int, 7>{});
    default:
      return fixed(std::integral_constant<int, 8>{});
  }
}

}  // namespace tavkit::binary::detail
