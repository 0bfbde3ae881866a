// Outer products of within-group pairwise scores, and the stored group scores of the
// trimmed squared pair loss.
//
// Group rows hold the 1-based first and last observation numbers of a group, truncated
// toward zero; every row is visited, in order (no row ends the scan). Pairs of a group:
// i = first..last-1, j = i+1..last, d = xb_i - xb_j, regressor difference x_i - x_j.
// Observation m is element m-1 of y and xb and row m-1 of x. Matrices are row-major; the
// outer product is accumulated in its upper triangle (row <= column) and mirrored at the end.
#pragma once

#include "censored/group_pairs.h"
#include "censored/pair_terms.h"
#include "censored/pairwise_paths.h"
#include "kernels/fixed_columns.h"
#include "kernels/pair_blocks.h"
#include "kernels/pair_kernels.h"

namespace tavkit::censored::score_product_loops {
namespace {

// outer[b][a] += score[a] * score[b] for b <= a; with PerSize each factor is divided by the
// group's number of observations m first.
template <bool PerSize>
void add_outer(const double* score, int k, double m, double* outer) {
  for (int a = 0; a < k; ++a) {
    const double sa = PerSize ? score[a] / m : score[a];
    double* column = outer + a;
    for (int b = 0; b <= a; ++b) {
      const double sb = PerSize ? score[b] / m : score[b];
      column[static_cast<long>(b) * k] += sb * sa;
    }
  }
}

void mirror_upper(double* outer, int k) {
  for (int a = 0; a < k; ++a)
    for (int b = 0; b < a; ++b)
      outer[static_cast<long>(a) * k + b] = outer[static_cast<long>(b) * k + a];
}

// The scan shared by every export of this file: for each group row, form the group's score
// into scores + g*stride (stride 0 reuses one vector), then add its outer product.
template <simd::Path P, int Cols, bool PerSize, bool Subtract, class Coef>
void outer_of_group_scores(const double* y, const double* xb, const double* x, int ngroups,
                           const double* groups, double* scores, long stride, int k, double* outer,
                           Coef coef) {
  auto score_of = [&](int g) { return scores + g * stride; };
  auto add_group = [&](int s, int e, const double* score) {
    // The group's size as a real; 0 for a row with last = first - 1, which makes the
    // scaled terms 0/0.
    const double m = (static_cast<double>(e) - static_cast<double>(s)) + 1.0;
    add_outer<PerSize>(score, k, m, outer);
  };
  group_list::scan_groups<P, group_list::OneObservationRow::visited, (Cols > 0)>(
      ngroups, groups, y, xb, coef,
      [&](int g, int s, int e, auto path) {
        double* score = score_of(g);
        for (int c = 0; c < k; ++c) score[c] = 0.0;
        if (e > s) {
          simd::on_rows<Coef>(path, e - s + 1, [&](auto p) {
            simd::add_pair_differences<simd::Partners::later, Cols, Subtract, simd::blocked(p)>(
                x, k, s - 1, e, score, index_pairs(y, xb, coef));
          });
        }
        add_group(s, e, score);
      },
      [&](const group_list::GroupPairBlock& b) {
        if constexpr (Cols > 0) {
          const double zeros[Cols] = {};
          for (int q = 0; q < b.ngroups; ++q) {
            double* score = score_of(b.row[q]);
            simd::ColumnSums<Cols, Subtract> sums;
            sums.load_from(zeros);
            group_list::add_group_block<Cols, false>(sums, b, q, x);
            sums.store_to(score);
            add_group(b.first[q], b.last[q], score);
          }
        }
      });
  mirror_upper(outer, k);
}

template <simd::Path P, bool PerSize, class Coef, class Subtract>
void outer_by_columns(const double* y, const double* xb, const double* x, int ngroups,
                      const double* groups, double* scores, long stride, int k, double* outer,
                      Coef coef, Subtract) {
  kernels::with_fixed_columns(k, [&](auto cols) TAVKIT_FLATTEN {
    outer_of_group_scores<P, cols(), PerSize, Subtract::value>(y, xb, x, ngroups, groups, scores,
                                                               stride, k, outer, coef);
  });
}

template <simd::Path P, bool PerSize>
void score_outer_by_loss(const double* y, const double* xb, const double* x, int ngroups,
                         const double* groups, double* group_score, int k, int loss,
                         const double* h, double* score_outer) {
  if (k < 1) return;
  for (long c = 0; c < static_cast<long>(k) * k; ++c) score_outer[c] = 0.0;
  with_score_coefficient(loss, h, [&](auto coef, auto subtract) {
    outer_by_columns<P, PerSize>(y, xb, x, ngroups, groups, group_score, 0, k, score_outer, coef,
                                 subtract);
  });
}

}  // namespace
}  // namespace tavkit::censored::score_product_loops

namespace tavkit::censored {

template <simd::Path P>
void Loops<P>::group_score_outer(const double* y, const double* xb, const double* x, int ngroups,
                                 const double* groups, double* group_score, int k, int loss,
                                 const double* h, double* score_outer) {
  score_product_loops::score_outer_by_loss<P, false>(y, xb, x, ngroups, groups, group_score, k,
                                                     loss, h, score_outer);
}

template <simd::Path P>
void Loops<P>::group_score_outer_per_size(const double* y, const double* xb, const double* x,
                                          int ngroups, const double* groups, double* group_score,
                                          int k, int loss, const double* h, double* score_outer) {
  score_product_loops::score_outer_by_loss<P, true>(y, xb, x, ngroups, groups, group_score, k, loss,
                                                    h, score_outer);
}

template <simd::Path P>
void Loops<P>::stored_sq_group_scores(const double* y, const double* xb, const double* x,
                                      int ngroups, const double* groups, double* group_scores,
                                      int k, int loss, double* score_outer) {
  using namespace score_product_loops;
  if (k < 1) return;
  for (long c = 0; c < static_cast<long>(k) * k; ++c) score_outer[c] = 0.0;
  if (loss != 1) return;
  with_score_coefficient(loss, nullptr, [&](auto coef, auto subtract) {
    outer_by_columns<P, false>(y, xb, x, ngroups, groups, group_scores, k, k, score_outer, coef,
                               subtract);
  });
}

}  // namespace tavkit::censored
