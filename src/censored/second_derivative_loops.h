// Second-derivative matrices of the within-group pairwise trimmed objectives (loss 1 and
// the smoothed loss 3; loss 2 has none). Pairs and the group list as in group_pairs.h.
// Each pair adds w * (x_i - x_j)'(x_i - x_j) to the upper triangle (row <= column) of a
// k-by-k row-major matrix; the lower triangle is mirrored at the end. The weight is the
// second derivative of the pair loss in d inside the open middle region -y_j < d < y_i,
// and 0 outside it and on its bounds.
#pragma once

#include <cstddef>

#include "censored/group_pairs.h"
#include "censored/pairwise_paths.h"
#include "kernels/fixed_columns.h"
#include "kernels/pair_blocks.h"
#include "kernels/pair_kernels.h"

namespace tavkit::censored::second_derivative_loops {
namespace {

using group_list::group_size;
using group_list::GroupPairBlock;
using group_list::OneObservationRow;

constexpr double kSquaredLossCurvature = 2.0;

// Position of element (row, column) in a k-by-k row-major matrix.
inline std::ptrdiff_t at(int row, int column, int k) {
  return static_cast<std::ptrdiff_t>(row) * k + column;
}

// Row i of an n-by-k row-major matrix.
inline const double* row_of(const double* x, int i, int k) {
  return x + static_cast<std::ptrdiff_t>(i) * k;
}

// The pair's weight: weight(y_i, y_j, d) in the open middle region, 0 elsewhere.
template <class Weight>
TAVKIT_INLINE double middle_weight(double yi, double yj, double d, Weight weight) {
  const bool middle = (d < yi) & (-yj < d);
  return middle ? weight(yi, yj, d) : 0.0;
}

// Adds w (xi - xj)'(xi - xj) to the upper triangle of the k-by-k sum.
inline void add_pair_outer(int k, double w, const double* xi, const double* xj, double* sum) {
#pragma GCC unroll 8
  for (int a = 0; a < k; ++a) {
    const double c = (xi[a] - xj[a]) * w;
#pragma GCC unroll 8
    for (int b = 0; b <= a; ++b) sum[at(b, a, k)] += (xi[b] - xj[b]) * c;
  }
}

// Upper triangle of acc += sum over the pairs of the group of w_ij (x_i - x_j)'(x_i - x_j).
// Pairs with weight 0 are visited and add zeros like the others. K > 0 is k known at
// compile time: the sums then run in locals and are stored once.
template <int K, bool Blocked, class Weight>
TAVKIT_INLINE void add_group_outer(const double* y, const double* xb, const double* x, int k,
                                   int first, int last, double* acc, Weight weight) {
  if constexpr (Blocked && K > 0) {
    // The weights of a block of pairs first, then each pair's outer product in order.
    simd::TriangleSums<K> sums;
    sums.load_from(acc, K);
    for (int i = first - 1; i < last - 1; ++i) {
      const double yi = y[i];
      const double xbi = xb[i];
      const double* xi = row_of(x, i, K);
      simd::visit_coefficients_in_order(
          i + 1, last, [=](int j) { return middle_weight(yi, y[j], xbi - xb[j], weight); },
          [&](int j, double w) { sums.add(w, xi, row_of(x, j, K)); });
    }
    sums.store_to(acc, K);
    return;
  }
  const int cols = K > 0 ? K : k;
  double local[K > 0 ? K * K : 1];
  double* sum = K > 0 ? local : acc;
  if constexpr (K > 0)
    for (int a = 0; a < K; ++a)
      for (int b = 0; b <= a; ++b) local[at(b, a, K)] = acc[at(b, a, K)];
  for (int i = first - 1; i < last - 1; ++i) {
    const double yi = y[i];
    const double xbi = xb[i];
    const double* xi = row_of(x, i, cols);
    for (int j = i + 1; j < last; ++j) {
      const double w = middle_weight(yi, y[j], xbi - xb[j], weight);
      add_pair_outer(cols, w, xi, row_of(x, j, cols), sum);
    }
  }
  if constexpr (K > 0)
    for (int a = 0; a < K; ++a)
      for (int b = 0; b <= a; ++b) acc[at(b, a, K)] = local[at(b, a, K)];
}

void mirror_upper(double* m, int k) {
  for (int a = 0; a < k; ++a)
    for (int b = 0; b < a; ++b) m[at(a, b, k)] = m[at(b, a, k)];
}

// The group's sums on a path (the plain loop for a group too small to fill a block).
template <int K, class Weight, class Path>
void add_group_outer_on(Path path, const double* y, const double* xb, const double* x, int k,
                        int first, int last, double* acc, Weight weight) {
  simd::on_rows<Weight>(path, last - first + 1, [&](auto p) {
    add_group_outer<K, simd::blocked(p)>(y, xb, x, k, first, last, acc, weight);
  });
}

// The pair term of the buffered small groups.
template <class Weight>
auto middle_weights(Weight weight) {
  return [=](double yi, double yj, double d) { return middle_weight(yi, yj, d, weight); };
}

template <simd::Path P, int K, class Weight>
void hessian_over_groups(const double* y, const double* xb, const double* x, int ngroups,
                         const double* list, double* hess, int k, Weight weight) {
  group_list::scan_groups<P, OneObservationRow::ends_scan, (K > 0)>(
      ngroups, list, y, xb, middle_weights(weight),
      [&](int, int first, int last, auto path) {
        add_group_outer_on<K>(path, y, xb, x, k, first, last, hess, weight);
      },
      [&](const GroupPairBlock& b) {
        if constexpr (K > 0) {
          // One chain of sums through the groups, as in the plain loop.
          simd::TriangleSums<K> sums;
          sums.load_from(hess, K);
          for (int q = 0; q < b.ngroups; ++q) group_list::add_group_block<K, false>(sums, b, q, x);
          sums.store_to(hess, K);
        }
      });
}

// work's upper triangle holds each group's unscaled sum in turn; hess gathers work / T.
template <simd::Path P, int K, class Weight>
void scaled_hessian_over_groups(const double* y, const double* xb, const double* x, int ngroups,
                                const double* list, double* hess, double* work, int k,
                                Weight weight) {
  auto gather = [&](int first, int last) {
    const double size = group_size(first, last);
    for (int a = 0; a < k; ++a)
      for (int b = 0; b <= a; ++b) hess[at(b, a, k)] += work[at(b, a, k)] / size;
  };
  group_list::scan_groups<P, OneObservationRow::skipped, (K > 0)>(
      ngroups, list, y, xb, middle_weights(weight),
      [&](int, int first, int last, auto path) {
        for (int a = 0; a < k; ++a)
          for (int b = 0; b <= a; ++b) work[at(b, a, k)] = 0.0;
        add_group_outer_on<K>(path, y, xb, x, k, first, last, work, weight);
        gather(first, last);
      },
      [&](const GroupPairBlock& b) {
        if constexpr (K > 0) {
          const double zeros[K * K] = {};
          for (int q = 0; q < b.ngroups; ++q) {
            simd::TriangleSums<K> sums;
            sums.load_from(zeros, K);
            group_list::add_group_block<K, false>(sums, b, q, x);
            sums.store_to(work, K);
            gather(b.first[q], b.last[q]);
          }
        }
      });
}

// Runs body(weight) once with the middle-region weight of code 1 or 3; false otherwise.
// h is read for code 3 only.
template <class Body>
bool with_pair_curvature(int loss, const double* h, Body body) {
  if (loss == 1) {
    body([](double, double, double) { return kSquaredLossCurvature; });
    return true;
  }
  if (loss == 3) {
    const double hv = *h;
    body([hv](double yi, double yj, double d) {
      return kernels::smooth_sign_slope((yi - yj) - d, hv);
    });
    return true;
  }
  return false;
}

void zero_matrix(double* m, int k) {
  const std::ptrdiff_t count = static_cast<std::ptrdiff_t>(k) * k;
  for (std::ptrdiff_t e = 0; e < count; ++e) m[e] = 0.0;
}

}  // namespace
}  // namespace tavkit::censored::second_derivative_loops

namespace tavkit::censored {

template <simd::Path P>
void Loops<P>::within_group_hessian(const double* y, const double* xb, const double* x, int ngroups,
                                    const double* groups, double* hess, int k, int loss,
                                    const double* h) {
  using namespace second_derivative_loops;
  if (k < 1) return;
  zero_matrix(hess, k);
  const bool done = with_pair_curvature(loss, h, [&](auto weight) {
    kernels::with_fixed_columns(k, [&](auto columns) TAVKIT_FLATTEN {
      hessian_over_groups<P, columns()>(y, xb, x, ngroups, groups, hess, k, weight);
    });
  });
  if (done) mirror_upper(hess, k);
}

template <simd::Path P>
void Loops<P>::within_group_hessian_scaled(const double* y, const double* xb, const double* x,
                                           int ngroups, const double* groups, double* hess,
                                           double* work, int k, int loss, const double* h) {
  using namespace second_derivative_loops;
  if (k < 1) return;
  zero_matrix(hess, k);
  const bool done = with_pair_curvature(loss, h, [&](auto weight) {
    kernels::with_fixed_columns(k, [&](auto columns) TAVKIT_FLATTEN {
      scaled_hessian_over_groups<P, columns()>(y, xb, x, ngroups, groups, hess, work, k, weight);
    });
  });
  if (done) mirror_upper(hess, k);
}

}  // namespace tavkit::censored
