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

using group_list::group_size;
using group_list::GroupPairBlock;
using group_list::OneObservationRow;
using simd::kInvalidLoss;
using simd::Partners;

// Sums one term per pair over the groups and returns the total. scan_groups hands over either one
// group with a path or a GroupPairBlock whose terms are already evaluated, and both callbacks end
// in add_group, so the scaling rule sits in one place.
template <simd::Path P, bool Scaled, class Term>
double objective_over_groups(const double* y, const double* xb, int ngroups, const double* list,
                             Term term) {
  constexpr auto row = Scaled ? OneObservationRow::skipped : OneObservationRow::ends_scan;
  double total = 0.0;
  auto add_group = [&](int first, int last, double sum) {
    if constexpr (Scaled) {
      total += sum / group_size(first, last);
    } else {
      total += sum;
    }
  };
  group_list::scan_groups<P, row, true>(
      ngroups, list, y, xb, term,
      [&](int, int first, int last, auto path) {
        // Group bounds count from 1, so first - 1 and last form a zero-based half-open range:
        // first = 3, last = 5 covers elements 2 to 4, three rows. The sum starts at 0.0 for each
        // group and joins total only when complete, since the scaled form must divide it by that
        // group's own size.
        add_group(first, last, simd::on_rows<Term>(path, last - first + 1, [&](auto p) {
                    return simd::add_pair_terms<Partners::later, simd::blocked(p)>(
                        0.0, first - 1, last, index_pairs(y, xb, term));
                  }));
      },
      [&](const GroupPairBlock& b) {
        // begin holds one entry more than there are groups, and group q owns the terms from
        // begin[q] up to but excluding begin[q + 1]. With begin = {0, 3, 4}, a group of three
        // observations owns terms 0 to 2 and a following group of two owns term 3.
        for (int q = 0; q < b.ngroups; ++q) {
          double sum = 0.0;
          for (int p = b.begin[q]; p < b.begin[q + 1]; ++p) sum += b.term[p];
          add_group(b.first[q], b.last[q], sum);
        }
      });
  return total;
}

// acc[c] += phi(y_i, y_j, d_ij) * (x_ic - x_jc) over the pairs of the group, in pair order.
template <int K, class Phi, class Path>
void add_group_gradient(Path path, const double* y, const double* xb, const double* x, int k,
                        int first, int last, double* acc, Phi phi) {
  // Adds to acc without clearing it, so the caller decides what the sum starts from. The row count
  // passed here is what on_rows has for settling the path p, which then fixes the blocked flag.
  simd::on_rows<Phi>(path, last - first + 1, [&](auto p) {
    simd::add_pair_differences<Partners::later, K, false, simd::blocked(p)>(
        x, k, first - 1, last, acc, index_pairs(y, xb, phi));
  });
}

// Accumulates into grad, which the caller must have zeroed.
template <simd::Path P, int K, class Phi>
void gradient_over_groups(const double* y, const double* xb, const double* x, int ngroups,
                          const double* list, double* grad, int k, Phi phi) {
  // The last template flag and the if constexpr in the block callback test the same condition and
  // must change together: with K == 0 that callback has an empty body, so a block sent to it would
  // add nothing.
  group_list::scan_groups<P, OneObservationRow::ends_scan, (K > 0)>(
      ngroups, list, y, xb, phi,
      [&](int, int first, int last, auto path) {
        add_group_gradient<K>(path, y, xb, x, k, first, last, grad, phi);
      },
      [&](const GroupPairBlock& b) {
        if constexpr (K > 0) {
          // One chain of sums through the groups, as in the plain loop.
          simd::ColumnSums<K, false> sums;
          // Starts from the running gradient, so groups already added one at a time stay in the
          // sum when it is stored back.
          sums.load_from(grad);
          for (int q = 0; q < b.ngroups; ++q) group_list::add_group_block<K, false>(sums, b, q, x);
          sums.store_to(grad);
        }
      });
}

// work holds each group's unscaled sum in turn; grad gathers work / T.
template <simd::Path P, int K, class Phi>
void scaled_gradient_over_groups(const double* y, const double* xb, const double* x, int ngroups,
                                 const double* list, double* grad, double* work, int k, Phi phi) {
  // Must run while work holds one group's sum and nothing else. A sum of 6 from a group of 4
  // observations adds 1.5 to grad.
  auto gather = [&](int first, int last) {
    const double size = group_size(first, last);
    for (int c = 0; c < k; ++c) grad[c] += work[c] / size;
  };
  group_list::scan_groups<P, OneObservationRow::skipped, (K > 0)>(
      ngroups, list, y, xb, phi,
      [&](int, int first, int last, auto path) {
        // add_group_gradient accumulates, so without this reset the previous group's sum would be
        // counted again under this group's size.
        for (int c = 0; c < k; ++c) work[c] = 0.0;
        add_group_gradient<K>(path, y, xb, x, k, first, last, work, phi);
        gather(first, last);
      },
      [&](const GroupPairBlock& b) {
        if constexpr (K > 0) {
          const double zeros[K] = {};
          for (int q = 0; q < b.ngroups; ++q) {
            // A new chain from zero for each group, unlike the unscaled form, because each sum has
            // its own divisor.
            simd::ColumnSums<K, false> sums;
            sums.load_from(zeros);
            group_list::add_group_block<K, false>(sums, b, q, x);
            sums.store_to(work);
            gather(b.first[q], b.last[q]);
          }
        }
      });
}

// Turns the runtime loss code into a concrete term type. The result leaves through value, which
// stays at kInvalidLoss if with_pair_loss never runs the callback.
template <simd::Path P, bool Scaled>
double objective_by_loss(const double* y, const double* xb, int ngroups, const double* groups,
                         int loss, const double* h) {
  double value = kInvalidLoss;
  with_pair_loss(loss, h, [&](auto term) TAVKIT_FLATTEN {
    value = objective_over_groups<P, Scaled>(y, xb, ngroups, groups, term);
  });
  return value;
}

}  // namespace
}  // namespace tavkit::censored::within_group_loops

namespace tavkit::censored {

template <simd::Path P>
double Loops<P>::within_group_objective(const double* y, const double* xb, int ngroups,
                                        const double* groups, int loss, const double* h) {
  return within_group_loops::objective_by_loss<P, false>(y, xb, ngroups, groups, loss, h);
}

template <simd::Path P>
double Loops<P>::within_group_objective_scaled(const double* y, const double* xb, int ngroups,
                                               const double* groups, int loss, const double* h) {
  return within_group_loops::objective_by_loss<P, true>(y, xb, ngroups, groups, loss, h);
}

// Fixes the score type first and the column count second, so the loops are instantiated for each
// pairing of the two.
template <simd::Path P>
void Loops<P>::within_group_gradient(const double* y, const double* xb, const double* x,
                                     int ngroups, const double* groups, double* grad, int k,
                                     int loss, const double* h) {
  using namespace within_group_loops;
  // With no columns, grad is left untouched.
  if (k < 1) return;
  // Zeroed before the dispatch, so grad holds zeros even if no callback runs.
  for (int c = 0; c < k; ++c) grad[c] = 0.0;
  with_pair_score(loss, h, [&](auto phi) {
    kernels::with_fixed_columns(k, [&](auto columns) TAVKIT_FLATTEN {
      gradient_over_groups<P, columns()>(y, xb, x, ngroups, groups, grad, k, phi);
    });
  });
}

// work needs room for k values. Its contents on entry do not matter, and on return it holds
// scratch sums, not a result.
template <simd::Path P>
void Loops<P>::within_group_gradient_scaled(const double* y, const double* xb, const double* x,
                                            int ngroups, const double* groups, double* grad,
                                            double* work, int k, int loss, const double* h) {
  using namespace within_group_loops;
  if (k < 1) return;
  for (int c = 0; c < k; ++c) grad[c] = 0.0;
  with_pair_score(loss, h, [&](auto phi) {
    // columns carries its value in its type, which lets columns() serve as a template argument.
    kernels::with_fixed_columns(k, [&](auto columns) TAVKIT_FLATTEN {
      scaled_gradient_over_groups<P, columns()>(y, xb, x, ngroups, groups, grad, work, k, phi);
    });
  });
}

}  // namespace tavkit::censored
