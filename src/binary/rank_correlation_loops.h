// Concordance count, smoothed rank correlation and its gradient.
// Pair order: i = 2..n outer, j = 1..i-1 inner; every difference is observation i minus
// observation j. None of the sums is divided by the number of pairs.
#pragma once

#include <bit>
#include <cstdint>

#include "binary/binary_paths.h"
#include "binary/pair_gradient.h"
#include "kernels/kernel_weights.h"
#include "kernels/pair_blocks.h"

namespace tavkit::binary::rank_correlation_loops {
namespace {

// +1, -1 or 0; 0 also for not-a-number.
inline int sign_of(double v) { return (v > 0.0) - (v < 0.0); }

// v when y_i > y_j, -v (an exact sign flip) when y_i < y_j, +0 for a tie, without a branch:
// the outcomes order about half the pairs at random. Adding +0 to a running sum that starts
// at +0 (and so is never -0) changes nothing, so a tie is skipped bit for bit, whatever v is.
inline double signed_term(double yi, double yj, double v) {
  const std::uint64_t flip = static_cast<std::uint64_t>(yi < yj) << 63;
  const std::uint64_t keep = -static_cast<std::uint64_t>((yi > yj) | (yi < yj));
  return std::bit_cast<double>((std::bit_cast<std::uint64_t>(v) ^ flip) & keep);
}

}  // namespace
}  // namespace tavkit::binary::rank_correlation_loops

namespace tavkit::binary {

template <simd::Path P>
TAVKIT_FLATTEN double Loops<P>::concordance_count(const double* a, const double* b, int n) {
  using namespace rank_correlation_loops;
  // The sign of the product (a_i - a_j)(b_i - b_j) is the product of the signs; forming it
  // from the signs keeps a pair whose product underflows to 0 from counting as a tie. The
  // running count is an integer, exact in a double for any n the caller can pass; integer
  // sums do not depend on their order, so the blocked loops sum a row in vector lanes.
  long long count = 0;
  for (int i = 1; i < n; ++i) {
    const double ai = a[i];
    const double bi = b[i];
    if constexpr (P != simd::Path::plain) {
      long long row = 0;
      for (int j = 0; j < i; ++j)
        row += static_cast<long long>(sign_of(ai - a[j]) * sign_of(bi - b[j]));
      count += row;
    } else {
      for (int j = 0; j < i; ++j) count += sign_of(ai - a[j]) * sign_of(bi - b[j]);
    }
  }
  return static_cast<double>(count);
}

template <simd::Path P>
TAVKIT_FLATTEN double Loops<P>::smoothed_rank_correlation(const double* y, const double* xb,
                                                          int n) {
  using namespace rank_correlation_loops;
  return simd::add_pair_terms<simd::Partners::earlier, P != simd::Path::plain>(
      0.0, 0, n, [=](int i) {
        const double xbi = xb[i];
        return simd::row_terms<void>(y[i], [=](double yi, int j) {
          return signed_term(yi, y[j], kernels::biweight_cdf_centered(xbi - xb[j]));
        });
      });
}

template <simd::Path P>
TAVKIT_FLATTEN void Loops<P>::smoothed_rank_correlation_gradient(const double* y, const double* x,
                                                                 const double* xb, int n, int k,
                                                                 double* grad) {
  // A pair whose biweight is 0 (|u| >= 1) or whose outcomes tie is skipped.
  accumulate_pairs<P>(x, n, k, grad, [=](int i) {
    const double xbi = xb[i];
    const double yi = y[i];
    return simd::row_terms<void>(
        yi,
        [=](double, int j) {
          const double w = kernels::biweight(xbi - xb[j]);
          return yi > y[j] ? w : -w;
        },
        [=](int j) { return counts(yi, y[j], kernels::biweight(xbi - xb[j])); });
  });
}

}  // namespace tavkit::binary
