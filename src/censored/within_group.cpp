// Within-group pairwise censored objectives and their gradients. Pairs are formed only
// inside a group of the group list (see group_pairs.h for the list and the pair order).
// The plain forms sum over all groups and stop at the first one-observation row; the
// size-scaled forms divide each group's sum by its number of observations and skip such
// rows.
#include "censored/censored.h"
#include "censored/group_pairs.h"
#include "censored/pairwise_paths.h"
#include "censored/smooth_terms.h"
#include "kernels/pair_blocks.h"
#include "kernels/pair_kernels.h"

namespace tavkit::censored {
namespace {

using group_list::for_each_group;
using group_list::group_size;
using group_list::OneObservationRow;

constexpr double kInvalidLoss = -9.99e100;

// Sum of term(y_i, y_j, d_ij) over the pairs of the group first..last.
template <bool Blocked, class Term>
TAVKIT_INLINE double group_pair_sum(const double* y, const double* xb, int first, int last,
                                    Term term) {
  double sum = 0.0;
  for (int i = first - 1; i < last - 1; ++i) {
    const double yi = y[i];
    const double xbi = xb[i];
    if constexpr (Blocked) {
      // A copy of the kernel (and its scale factor) in the block loop's own frame.
      sum = simd::add_row_terms_in_order<simd::wants_row_lanes<Term>>(
          sum, yi, i + 1, last, [=](double yl, int j) { return term(yl, y[j], xbi - xb[j]); });
    } else {
      for (int j = i + 1; j < last; ++j) sum += term(yi, y[j], xbi - xb[j]);
    }
  }
  return sum;
}

template <bool Scaled, class Term>
double objective_over_groups(simd::Path path, const double* y, const double* xb, int ngroups,
                             const double* list, Term term) {
  constexpr auto row = Scaled ? OneObservationRow::skipped : OneObservationRow::ends_scan;
  double total = 0.0;
  for_each_group<row>(ngroups, list, [&](int first, int last) {
    const double sum = simd::run_on(
        simd::path_for_rows<Term>(path, last - first + 1), [&](auto p) TAVKIT_INLINE_LAMBDA {
          return group_pair_sum<simd::blocked(p)>(y, xb, first, last, term);
        });
    if constexpr (Scaled) {
      total += sum / group_size(first, last);
    } else {
      total += sum;
    }
  });
  return total;
}

// Largest column count with a loop specialised for it.
constexpr int kFixedColumns = 8;

// acc[c] += phi(y_i, y_j, d_ij) * (x_ic - x_jc) over the pairs of the group, in pair order.
// K > 0 is k known at compile time: the sums then run in locals and are stored once.
template <int K, bool Blocked, class Phi>
TAVKIT_INLINE void add_group_gradient(const double* y, const double* xb, const double* x, int k,
                                      int first, int last, double* acc, Phi phi) {
  if constexpr (Blocked && K > 0) {
    simd::ColumnSums<K, false> sums;
    sums.load_from(acc);
    for (int i = first - 1; i < last - 1; ++i) {
      const double yi = y[i];
      const double xbi = xb[i];
      simd::add_row_differences_in_order<simd::wants_row_lanes<Phi>>(
          sums, yi, i + 1, last, group_list::row(x, i, K), x,
          [=](double yl, int j) { return phi(yl, y[j], xbi - xb[j]); });
    }
    sums.store_to(acc);
  } else if constexpr (K > 0) {
    double sum[K];
    for (int c = 0; c < K; ++c) sum[c] = acc[c];
    for (int i = first - 1; i < last - 1; ++i) {
      const double yi = y[i];
      const double xbi = xb[i];
      const double* xi = group_list::row(x, i, K);
      for (int j = i + 1; j < last; ++j) {
        const double p = phi(yi, y[j], xbi - xb[j]);
        const double* xj = group_list::row(x, j, K);
#pragma GCC unroll 8
        for (int c = 0; c < K; ++c) sum[c] += p * (xi[c] - xj[c]);
      }
    }
    for (int c = 0; c < K; ++c) acc[c] = sum[c];
  } else {
    for (int i = first - 1; i < last - 1; ++i) {
      const double yi = y[i];
      const double xbi = xb[i];
      const double* xi = group_list::row(x, i, k);
      for (int j = i + 1; j < last; ++j) {
        const double p = phi(yi, y[j], xbi - xb[j]);
        const double* xj = group_list::row(x, j, k);
        for (int c = 0; c < k; ++c) acc[c] += p * (xi[c] - xj[c]);
      }
    }
  }
}

// The group's sums on the given loop path.
template <int K, class Phi>
void add_group_gradient_on(simd::Path path, const double* y, const double* xb, const double* x,
                           int k, int first, int last, double* acc, Phi phi) {
  simd::run_on(simd::path_for_rows<Phi>(path, last - first + 1), [&](auto p) TAVKIT_INLINE_LAMBDA {
    add_group_gradient<K, simd::blocked(p)>(y, xb, x, k, first, last, acc, phi);
  });
}

template <int K, class Phi>
void gradient_over_groups(simd::Path path, const double* y, const double* xb, const double* x,
                          int ngroups, const double* list, double* grad, int k, Phi phi) {
  for_each_group<OneObservationRow::ends_scan>(ngroups, list, [&](int first, int last) {
    add_group_gradient_on<K>(path, y, xb, x, k, first, last, grad, phi);
  });
}

// work holds each group's unscaled sum in turn; grad gathers work / T.
template <int K, class Phi>
void scaled_gradient_over_groups(simd::Path path, const double* y, const double* xb,
                                 const double* x, int ngroups, const double* list, double* grad,
                                 double* work, int k, Phi phi) {
  for_each_group<OneObservationRow::skipped>(ngroups, list, [&](int first, int last) {
    for (int c = 0; c < k; ++c) work[c] = 0.0;
    add_group_gradient_on<K>(path, y, xb, x, k, first, last, work, phi);
    const double size = group_size(first, last);
    for (int c = 0; c < k; ++c) grad[c] += work[c] / size;
  });
}

// Runs body(kernel) once with the pair loss of code 1, 2 or 3 (each kernel a lambda of its
// own type, so the pair loop is specialised per code); returns false for any other code.
// h is read for code 3 only.
template <class Body>
bool with_pair_loss(int loss, const double* h, Body body) {
  switch (loss) {
    case 1:
      body([](double yi, double yj, double d) { return kernels::trimmed_pair_sq_loss(yi, yj, d); });
      return true;
    case 2:
      body([](double yi, double yj, double d) { return kernels::trimmed_pair_loss(yi, yj, d); });
      return true;
    case 3:
      body(SmoothLoss{*h});
      return true;
    default:
      return false;
  }
}

// The same for the derivative in d of each pair loss.
template <class Body>
bool with_pair_score(int loss, const double* h, Body body) {
  switch (loss) {
    case 1:
      body(
          [](double yi, double yj, double d) { return kernels::trimmed_pair_sq_score(yi, yj, d); });
      return true;
    case 2:
      body([](double yi, double yj, double d) { return kernels::trimmed_pair_sign(yi, yj, d); });
      return true;
    case 3:
      body(SmoothScore{*h});
      return true;
    default:
      return false;
  }
}

}  // namespace

double within_group_objective_on(simd::Path path, const double* y, const double* xb, int ngroups,
                                 const double* groups, int loss, const double* h) {
  double value = kInvalidLoss;
  with_pair_loss(loss, h, [&](auto term) {
    value = objective_over_groups<false>(path, y, xb, ngroups, groups, term);
  });
  return value;
}

double within_group_objective_scaled_on(simd::Path path, const double* y, const double* xb,
                                        int ngroups, const double* groups, int loss,
                                        const double* h) {
  double value = kInvalidLoss;
  with_pair_loss(loss, h, [&](auto term) {
    value = objective_over_groups<true>(path, y, xb, ngroups, groups, term);
  });
  return value;
}

void within_group_gradient_on(simd::Path path, const double* y, const double* xb, const double* x,
                              int ngroups, const double* groups, double* grad, int k, int loss,
                              const double* h) {
  if (k < 1) return;
  for (int c = 0; c < k; ++c) grad[c] = 0.0;
  with_pair_score(loss, h, [&](auto phi) {
    group_list::with_columns<kFixedColumns>(k, [&](auto columns) {
      gradient_over_groups<columns()>(path, y, xb, x, ngroups, groups, grad, k, phi);
    });
  });
}

void within_group_gradient_scaled_on(simd::Path path, const double* y, const double* xb,
                                     const double* x, int ngroups, const double* groups,
                                     double* grad, double* work, int k, int loss, const double* h) {
  if (k < 1) return;
  for (int c = 0; c < k; ++c) grad[c] = 0.0;
  with_pair_score(loss, h, [&](auto phi) {
    group_list::with_columns<kFixedColumns>(k, [&](auto columns) {
      scaled_gradient_over_groups<columns()>(path, y, xb, x, ngroups, groups, grad, work, k, phi);
    });
  });
}

double within_group_objective(const double* y, const double* xb, int ngroups, const double* groups,
                              int loss, const double* h) {
  return within_group_objective_on(simd::best_path(), y, xb, ngroups, groups, loss, h);
}

double within_group_objective_scaled(const double* y, const double* xb, int ngroups,
                                     const double* groups, int loss, const double* h) {
  return within_group_objective_scaled_on(simd::best_path(), y, xb, ngroups, groups, loss, h);
}

void within_group_gradient(const double* y, const double* xb, const double* x, int /*n*/,
                           int ngroups, const double* groups, double* grad, int k, int loss,
                           const double* h) {
  within_group_gradient_on(simd::best_path(), y, xb, x, ngroups, groups, grad, k, loss, h);
}

void within_group_gradient_scaled(const double* y, const double* xb, const double* x, int /*n*/,
                                  int ngroups, const double* groups, double* grad, double* work,
                                  int k, int loss, const double* h) {
  within_group_gradient_scaled_on(simd::best_path(), y, xb, x, ngroups, groups, grad, work, k, loss,
                                  h);
}

}  // namespace tavkit::censored
