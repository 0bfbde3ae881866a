// Second-derivative matrices of the within-group pairwise trimmed objectives (loss 1 and
// the smoothed loss 3; loss 2 has none). Pairs and the group list as in group_pairs.h.
// Each pair adds w * (x_i - x_j)'(x_i - x_j) to the upper triangle (row <= column) of a
// k-by-k row-major matrix; the lower triangle is mirrored at the end. The weight is the
// second derivative of the pair loss in d inside the open middle region -y_j < d < y_i,
// and 0 outside it and on its bounds.
#include <cstddef>

#include "censored/censored.h"
#include "censored/group_pairs.h"
#include "kernels/pair_kernels.h"

namespace tavkit::censored {
namespace {

using group_list::for_each_group;
using group_list::group_size;
using group_list::OneObservationRow;

constexpr double kSquaredLossCurvature = 2.0;

// Position of element (row, column) in a k-by-k row-major matrix.
inline std::ptrdiff_t at(int row, int column, int k) {
  return static_cast<std::ptrdiff_t>(row) * k + column;
}

// Largest column count with a loop specialised for it.
constexpr int kFixedColumns = 6;

// Adds pair (i, j)'s weighted outer product to the upper triangle of the k-by-k sum.
template <class Weight>
inline void add_pair_outer(const double* y, const double* xb, const double* x, int k, int j,
                           double yi, double xbi, const double* xi, double* sum, Weight weight) {
  const double yj = y[j];
  const double d = xbi - xb[j];
  const bool middle = (d < yi) & (-yj < d);
  const double w = middle ? weight(yi, yj, d) : 0.0;
  const double* xj = group_list::row(x, j, k);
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
template <int K, class Weight>
void add_group_outer(const double* y, const double* xb, const double* x, int k, int first, int last,
                     double* acc, Weight weight) {
  if constexpr (K > 0) {
    double sum[K * K];
    for (int a = 0; a < K; ++a)
      for (int b = 0; b <= a; ++b) sum[at(b, a, K)] = acc[at(b, a, K)];
    for (int i = first - 1; i < last - 1; ++i) {
      const double yi = y[i];
      const double xbi = xb[i];
      const double* xi = group_list::row(x, i, K);
      for (int j = i + 1; j < last; ++j) add_pair_outer(y, xb, x, K, j, yi, xbi, xi, sum, weight);
    }
    for (int a = 0; a < K; ++a)
      for (int b = 0; b <= a; ++b) acc[at(b, a, K)] = sum[at(b, a, K)];
  } else {
    for (int i = first - 1; i < last - 1; ++i) {
      const double yi = y[i];
      const double xbi = xb[i];
      const double* xi = group_list::row(x, i, k);
      for (int j = i + 1; j < last; ++j) add_pair_outer(y, xb, x, k, j, yi, xbi, xi, acc, weight);
    }
  }
}

void mirror_upper(double* m, int k) {
  for (int a = 0; a < k; ++a)
    for (int b = 0; b < a; ++b) m[at(a, b, k)] = m[at(b, a, k)];
}

template <int K, class Weight>
void hessian_over_groups(const double* y, const double* xb, const double* x, int ngroups,
                         const double* list, double* hess, int k, Weight weight) {
  for_each_group<OneObservationRow::ends_scan>(ngroups, list, [&](int first, int last) {
    add_group_outer<K>(y, xb, x, k, first, last, hess, weight);
  });
}

// work's upper triangle holds each group's unscaled sum in turn; hess gathers work / T.
template <int K, class Weight>
void scaled_hessian_over_groups(const double* y, const double* xb, const double* x, int ngroups,
                                const double* list, double* hess, double* work, int k,
                                Weight weight) {
  for_each_group<OneObservationRow::skipped>(ngroups, list, [&](int first, int last) {
    for (int a = 0; a < k; ++a)
      for (int b = 0; b <= a; ++b) work[at(b, a, k)] = 0.0;
    add_group_outer<K>(y, xb, x, k, first, last, work, weight);
    const double size = group_size(first, last);
    for (int a = 0; a < k; ++a)
      for (int b = 0; b <= a; ++b) hess[at(b, a, k)] += work[at(b, a, k)] / size;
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

void within_group_hessian(const double* y, const double* xb, const double* x, int /*n*/,
                          int ngroups, const double* groups, double* hess, int k, int loss,
                          const double* h) {
  if (k < 1) return;
  zero_matrix(hess, k);
  const bool done = with_pair_curvature(loss, h, [&](auto weight) {
    group_list::with_columns<kFixedColumns>(k, [&](auto columns) {
      hessian_over_groups<columns()>(y, xb, x, ngroups, groups, hess, k, weight);
    });
  });
  if (done) mirror_upper(hess, k);
}

void within_group_hessian_scaled(const double* y, const double* xb, const double* x, int /*n*/,
                                 int ngroups, const double* groups, double* hess, double* work,
                                 int k, int loss, const double* h) {
  if (k < 1) return;
  zero_matrix(hess, k);
  const bool done = with_pair_curvature(loss, h, [&](auto weight) {
    group_list::with_columns<kFixedColumns>(k, [&](auto columns) {
      scaled_hessian_over_groups<columns()>(y, xb, x, ngroups, groups, hess, work, k, weight);
    });
  });
  if (done) mirror_upper(hess, k);
}

}  // namespace tavkit::censored
