// Shared pieces of the pair sums of this family. Pairs run i = 2..n, j = 1..i-1 (0-based
// i = 1..n-1, j = 0..i-1).
//
// A pair that does not contribute (tied outcomes, a kernel weight of exactly 0) is dropped
// by masking its term to +0 rather than by a branch, which the data would mispredict about
// half the time. This is the same as skipping it bit for bit, whatever the masked term held
// (a not-a-number from a zero e or an infinite regressor included): a running sum that
// starts at +0 never becomes -0, and adding +0 to it changes nothing.
#pragma once

#include <bit>
#include <cstdint>

namespace tavkit::binary::detail {

// All ones when the pair contributes, else all zeros.
inline std::uint64_t keep_mask(bool contributes) {
  return -static_cast<std::uint64_t>(contributes);
}

// t when the mask is all ones, +0 when it is all zeros.
inline double masked(double t, std::uint64_t keep) {
  return std::bit_cast<double>(std::bit_cast<std::uint64_t>(t) & keep);
}

// a when pick, else b, without a branch.
inline double select(bool pick, double a, double b) {
  const std::uint64_t m = keep_mask(pick);
  return std::bit_cast<double>((std::bit_cast<std::uint64_t>(a) & m) |
                               (std::bit_cast<std::uint64_t>(b) & ~m));
}

// -v when flip, else v (an exact sign flip).
inline double negated_if(double v, bool flip) {
  return std::bit_cast<double>(std::bit_cast<std::uint64_t>(v) ^
                               (static_cast<std::uint64_t>(flip) << 63));
}

// grad[c] = sum over contributing pairs of g * (x_ic - x_jc), c = 0..k-1, in pair order.
// Row(i) returns a callable f(j, g) that sets the pair factor g and returns whether the pair
// contributes. A small fixed k is accumulated in registers, which leaves the order and so
// every rounding unchanged.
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
      const std::uint64_t keep = keep_mask(factor(j, g));
      const double* xj = x + static_cast<long>(j) * k;
#pragma GCC unroll 8
      for (int c = 0; c < k; ++c) acc[c] = acc[c] + masked(g * (xi[c] - xj[c]), keep);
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
