// Shared driver of the pair gradients of this family: for every pair i = 2..n, j = 1..i-1
// (0-based i = 1..n-1, j = 0..i-1) that contributes, grad[c] += g * (x_ic - x_jc).
#pragma once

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
  switch (k) {
    case 1:
      return accumulate_pairs_fixed<1>(x, n, k, grad, row);
    case 2:
      return accumulate_pairs_fixed<2>(x, n, k, grad, row);
    case 3:
      return accumulate_pairs_fixed<3>(x, n, k, grad, row);
    case 4:
      return accumulate_pairs_fixed<4>(x, n, k, grad, row);
    case 5:
      return accumulate_pairs_fixed<5>(x, n, k, grad, row);
    case 6:
      return accumulate_pairs_fixed<6>(x, n, k, grad, row);
    case 7:
      return accumulate_pairs_fixed<7>(x, n, k, grad, row);
    case 8:
      return accumulate_pairs_fixed<8>(x, n, k, grad, row);
    default:
      if (k >= 1) accumulate_pairs_fixed<0>(x, n, k, grad, row);
      return;
  }
}

}  // namespace tavkit::binary::detail
