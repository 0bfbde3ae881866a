// Outer products of within-group pairwise scores, and the stored group scores of the
// trimmed squared pair loss.
//
// Group rows hold the 1-based first and last observation numbers of a group, truncated
// toward zero; every row is visited, in order (no row ends the scan). Pairs of a group:
// i = first..last-1, j = i+1..last, d = xb_i - xb_j, regressor difference x_i - x_j.
// Observation m is element m-1 of y and xb and row m-1 of x. Matrices are row-major; the
// outer product is accumulated in its upper triangle (row <= column) and mirrored at the end.
#include "censored/censored.h"
#include "censored/pairwise_paths.h"
#include "censored/smooth_terms.h"
#include "kernels/fixed_columns.h"
#include "kernels/pair_blocks.h"
#include "kernels/pair_kernels.h"

namespace tavkit::censored {
namespace {

int observation_number(double v) { return static_cast<int>(v); }

// score[c] += coef(y_i, y_j, d) * (x_ic - x_jc) over the pairs of observations s..e, or
// -= when Subtract; Cols columns fixed at compile time (0: k at run time). `score` is zero on
// entry.
template <int Cols, bool Subtract, bool Blocked, class Coef>
TAVKIT_INLINE void add_group_pairs(const double* y, const double* xb, const double* x, int k, int s,
                                   int e, double* score, Coef coef) {
  if (e <= s) return;
  if constexpr (Blocked && Cols > 0) {
    simd::ColumnSums<Cols, Subtract> sums;
    sums.load_from(score);
    for (int i = s - 1; i < e - 1; ++i) {
      const double yi = y[i];
      const double xbi = xb[i];
      simd::add_row_differences_in_order<simd::wants_row_lanes<Coef>>(
          sums, yi, i + 1, e, x + static_cast<long>(i) * Cols, x,
          [=](double yl, int j) { return coef(yl, y[j], xbi - xb[j]); });
    }
    sums.store_to(score);
    return;
  }
  const int cols = Cols > 0 ? Cols : k;
  double local[Cols > 0 ? Cols : 1];
  double* acc = Cols > 0 ? local : score;
  for (int c = 0; c < cols; ++c) acc[c] = score[c];
  for (int i = s - 1; i < e - 1; ++i) {
    const double yi = y[i];
    const double xbi = xb[i];
    const double* xi = x + static_cast<long>(i) * cols;
    for (int j = i + 1; j < e; ++j) {
      const double w = coef(yi, y[j], xbi - xb[j]);
      const double* xj = x + static_cast<long>(j) * cols;
      for (int c = 0; c < cols; ++c) {
        const double t = w * (xi[c] - xj[c]);
        acc[c] = Subtract ? acc[c] - t : acc[c] + t;
      }
    }
  }
  for (int c = 0; c < cols; ++c) score[c] = acc[c];
}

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
template <int Cols, bool PerSize, bool Subtract, class Coef>
void outer_of_group_scores(simd::Path path, const double* y, const double* xb, const double* x,
                           int ngroups, const double* groups, double* scores, long stride, int k,
                           double* outer, Coef coef) {
  for (int g = 0; g < ngroups; ++g) {
    const int s = observation_number(groups[2L * g]);
    const int e = observation_number(groups[2L * g + 1]);
    double* score = scores + g * stride;
    for (int c = 0; c < k; ++c) score[c] = 0.0;
    simd::run_on(simd::path_for_rows<Coef>(path, e - s + 1), [&](auto p) TAVKIT_INLINE_LAMBDA {
      add_group_pairs<Cols, Subtract, simd::blocked(p)>(y, xb, x, k, s, e, score, coef);
    });
    // The group's size as a real; 0 for a row with last = first - 1, which makes the
    // scaled terms 0/0.
    const double m = (static_cast<double>(e) - static_cast<double>(s)) + 1.0;
    add_outer<PerSize>(score, k, m, outer);
  }
  mirror_upper(outer, k);
}

template <bool PerSize, bool Subtract, class Coef>
void outer_by_columns(simd::Path path, const double* y, const double* xb, const double* x,
                      int ngroups, const double* groups, double* scores, long stride, int k,
                      double* outer, Coef coef) {
  kernels::with_fixed_columns(k, [&](auto cols) {
    outer_of_group_scores<decltype(cols)::value, PerSize, Subtract>(path, y, xb, x, ngroups, groups,
                                                                    scores, stride, k, outer, coef);
  });
}

// The squared loss enters as 2 psi, subtracted; the other two as their pair derivative.
// Lambdas rather than function pointers, so that the pair function is inlined in the loop.
constexpr auto twice_sq_psi = [](double yi, double yj, double d) {
  return 2.0 * kernels::trimmed_pair_sq_psi(yi, yj, d);
};
constexpr auto pair_sign = [](double yi, double yj, double d) {
  return kernels::trimmed_pair_sign(yi, yj, d);
};

template <bool PerSize>
void score_outer_by_loss(simd::Path path, const double* y, const double* xb, const double* x,
                         int ngroups, const double* groups, double* group_score, int k, int loss,
                         const double* h, double* score_outer) {
  if (k < 1) return;
  for (long c = 0; c < static_cast<long>(k) * k; ++c) score_outer[c] = 0.0;
  if (loss == 1) {
    outer_by_columns<PerSize, true>(path, y, xb, x, ngroups, groups, group_score, 0, k, score_outer,
                                    twice_sq_psi);
  } else if (loss == 2) {
    outer_by_columns<PerSize, false>(path, y, xb, x, ngroups, groups, group_score, 0, k,
                                     score_outer, pair_sign);
  } else if (loss == 3) {
    outer_by_columns<PerSize, false>(path, y, xb, x, ngroups, groups, group_score, 0, k,
                                     score_outer, SmoothScore{*h});
  }
}

}  // namespace

void group_score_outer_on(simd::Path path, const double* y, const double* xb, const double* x,
                          int ngroups, const double* groups, double* group_score, int k, int loss,
                          const double* h, double* score_outer) {
  score_outer_by_loss<false>(path, y, xb, x, ngroups, groups, group_score, k, loss, h, score_outer);
}

void group_score_outer_per_size_on(simd::Path path, const double* y, const double* xb,
                                   const double* x, int ngroups, const double* groups,
                                   double* group_score, int k, int loss, const double* h,
                                   double* score_outer) {
  score_outer_by_loss<true>(path, y, xb, x, ngroups, groups, group_score, k, loss, h, score_outer);
}

void stored_sq_group_scores_on(simd::Path path, const double* y, const double* xb, const double* x,
                               int ngroups, const double* groups, double* group_scores, int k,
                               int loss, double* score_outer) {
  if (k < 1) return;
  for (long c = 0; c < static_cast<long>(k) * k; ++c) score_outer[c] = 0.0;
  if (loss != 1) return;
  outer_by_columns<false, true>(path, y, xb, x, ngroups, groups, group_scores, k, k, score_outer,
                                twice_sq_psi);
}

void group_score_outer(const double* y, const double* xb, const double* x, int /*n*/, int ngroups,
                       const double* groups, double* group_score, int k, int loss, const double* h,
                       double* score_outer) {
  group_score_outer_on(simd::best_path(), y, xb, x, ngroups, groups, group_score, k, loss, h,
                       score_outer);
}

void group_score_outer_per_size(const double* y, const double* xb, const double* x, int /*n*/,
                                int ngroups, const double* groups, double* group_score, int k,
                                int loss, const double* h, double* score_outer) {
  group_score_outer_per_size_on(simd::best_path(), y, xb, x, ngroups, groups, group_score, k, loss,
                                h, score_outer);
}

void stored_sq_group_scores(const double* y, const double* xb, const double* x, int /*n*/,
                            int ngroups, const double* groups, double* group_scores, int k,
                            int loss, const double* /*h*/, double* score_outer) {
  stored_sq_group_scores_on(simd::best_path(), y, xb, x, ngroups, groups, group_scores, k, loss,
                            score_outer);
}

}  // namespace tavkit::censored
