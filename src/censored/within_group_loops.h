// Within-group pairwise censored objectives and their gradients. Pairs are formed only
// inside a group of the group list (see group_pairs.h for the list and the pair order).
// The plain forms sum over all groups and stop at the first one-observation row; the
// size-scaled forms divide each group's sum by its number of observations and skip such
// rows.
#pragma once

#include "censored/group_pairs.h"
#include "censored/pair_terms.h"
#include "censored/pairwise_paths.h"
#include "kernels/fixed_columns.h"
#include "kernels/pair_blocks.h"

namespace tavkit::censored::within_group_loops {
namespace {

using group_list::for_each_group;
using group_list::group_size;
using group_list::OneObservationRow;
using simd::Partners;

using simd::kInvalidLoss;
template <simd::Path P, bool Scaled, class Term>
double objective_over_groups(const double* y, const double* xb, int ngroups, const double* list,
                             Term term) {
  constexpr auto row = Scaled ? OneObservationRow::skipped : OneObservationRow::ends_scan;
  double total = 0.0;
  for_each_group<row>(ngroups, list, [&](int first, int last) {
    const double sum = simd::on_rows<Term>(simd::OnPath<P>{}, last - first + 1, [&](auto p) {
      return simd::add_pair_terms<Partners::later, simd::blocked(p)>(0.0, first - 1, last,
                                                                     index_pairs(y, xb, term));
    });
    if constexpr (Scaled) {
      total += sum / group_size(first, last);
    } else {
      total += sum;
    }
  });
  return total;
}

// acc[c] += phi(y_i, y_j, d_ij) * (x_ic - x_jc) over the pairs of the group, in pair order.
template <simd::Path P, int K, class Phi>
void add_group_gradient(const double* y, const double* xb, const double* x, int k, int first,
                        int last, double* acc, Phi phi) {
  simd::on_rows<Phi>(simd::OnPath<P>{}, last - first + 1, [&](auto p) {
    simd::add_pair_differences<Partners::later, K, false, simd::blocked(p)>(
        x, k, first - 1, last, acc, index_pairs(y, xb, phi));
  });
}

template <simd::Path P, int K, class Phi>
void gradient_over_groups(const double* y, const double* xb, const double* x, int ngroups,
                          const double* list, double* grad, int k, Phi phi) {
  for_each_group<OneObservationRow::ends_scan>(ngroups, list, [&](int first, int last) {
    add_group_gradient<P, K>(y, xb, x, k, first, last, grad, phi);
  });
}

// work holds each group's unscaled sum in turn; grad gathers work / T.
template <simd::Path P, int K, class Phi>
void scaled_gradient_over_groups(const double* y, const double* xb, const double* x, int ngroups,
                                 const double* list, double* grad, double* work, int k, Phi phi) {
  group_list::add_scaled_groups(
      ngroups, list, grad, work,
      [k](auto f) {
        for (int c = 0; c < k; ++c) f(c);
      },
      [&](int first, int last) { add_group_gradient<P, K>(y, xb, x, k, first, last, work, phi); });
}

template <simd::Path P, bool Scaled>
double objective_by_loss(const double* y, const double* xb, int ngroups, const double* groups,
                         int loss, const double* h) {
  double value = kInvalidLoss;
  with_pair_loss(loss, h, [&](auto term) {
    value = objective_over_groups<P, Scaled>(y, xb, ngroups, groups, term);
  });
  return value;
}

}  // namespace
}  // namespace tavkit::censored::within_group_loops

namespace tavkit::censored {

template <simd::Path P>
TAVKIT_FLATTEN double Loops<P>::within_group_objective(const double* y, const double* xb,
                                                       int ngroups, const double* groups, int loss,
                                                       const double* h) {
  return within_group_loops::objective_by_loss<P, false>(y, xb, ngroups, groups, loss, h);
}

template <simd::Path P>
TAVKIT_FLATTEN double Loops<P>::within_group_objective_scaled(const double* y, const double* xb,
                                                              int ngroups, const double* groups,
                                                              int loss, const double* h) {
  return within_group_loops::objective_by_loss<P, true>(y, xb, ngroups, groups, loss, h);
}

template <simd::Path P>
TAVKIT_FLATTEN void Loops<P>::within_group_gradient(const double* y, const double* xb,
                                                    const double* x, int ngroups,
                                                    const double* groups, double* grad, int k,
                                                    int loss, const double* h) {
  using namespace within_group_loops;
  if (k < 1) return;
  for (int c = 0; c < k; ++c) grad[c] = 0.0;
  with_pair_score(loss, h, [&](auto phi) {
    kernels::with_fixed_columns(k, [&](auto columns) {
      gradient_over_groups<P, columns()>(y, xb, x, ngroups, groups, grad, k, phi);
    });
  });
}

template <simd::Path P>
TAVKIT_FLATTEN void Loops<P>::within_group_gradient_scaled(const double* y, const double* xb,
                                                           const double* x, int ngroups,
                                                           const double* groups, double* grad,
                                                           double* work, int k, int loss,
                                                           const double* h) {
  using namespace within_group_loops;
  if (k < 1) return;
  for (int c = 0; c < k; ++c) grad[c] = 0.0;
  with_pair_score(loss, h, [&](auto phi) {
    kernels::with_fixed_columns(k, [&](auto columns) {
      scaled_gradient_over_groups<P, columns()>(y, xb, x, ngroups, groups, grad, work, k, phi);
    });
  });
}

}  // namespace tavkit::censored
