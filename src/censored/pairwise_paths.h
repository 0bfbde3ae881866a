// The pair loops of the censored family on an explicit loop path, so that tests and
// benchmarks can compare the fast paths with the plain loop. Arguments as in censored.h.
#pragma once

#include "kernels/paths.h"

namespace tavkit::censored {

// The loops for one path, defined in the *_loops.h headers and instantiated in loops.cpp
// (plain and baseline) and loops_avx2.cpp; the *_on functions choose among them.
template <simd::Path P>
struct Loops {
  // All members are static, so no Loops object is ever made and P alone picks the code. Just
  // declarations stand here: a member added to this struct needs a definition in a loops header
  // and an instantiation for every path that on_path can choose, or the *_on functions will not
  // link.
  static double pairwise_objective(const double* y, const double* xb, int n, int loss);
  static void pairwise_gradient(const double* y, const double* xb, const double* x, int n,
                                double* grad, int k, int loss);
  static double within_group_objective(const double* y, const double* xb, int ngroups,
                                       const double* groups, int loss, const double* h);
  static double within_group_objective_scaled(const double* y, const double* xb, int ngroups,
                                              const double* groups, int loss, const double* h);
  static void within_group_gradient(const double* y, const double* xb, const double* x, int ngroups,
                                    const double* groups, double* grad, int k, int loss,
                                    const double* h);
  // The result comes before the scratch array. Both are plain double pointers, so swapping grad
  // and work would still compile; the scaled Hessian keeps the same order, hess and then work.
  static void within_group_gradient_scaled(const double* y, const double* xb, const double* x,
                                           int ngroups, const double* groups, double* grad,
                                           double* work, int k, int loss, const double* h);
  // For loss 1 a pair in the middle region has weight 2. With y_i = 3, y_j = 1, d = 2 and x_i -
  // x_j = (1, -2) it adds 2, -4 and 8 to elements [0][0], [0][1] and [1][1], and the -4 is copied
  // to [1][0] at the end. With d = 3 the same pair adds zeros, since d < y_i fails.
  static void within_group_hessian(const double* y, const double* xb, const double* x, int ngroups,
                                   const double* groups, double* hess, int k, int loss,
                                   const double* h);
  // Each group's sum is built in the upper triangle of work, divided by the group's size and added
  // to hess, so work needs room for k*k elements. One-observation rows are handled by
  // OneObservationRow::skipped here but by ends_scan in the unscaled version, so the two may cover
  // different groups of one list.
  static void within_group_hessian_scaled(const double* y, const double* xb, const double* x,
                                          int ngroups, const double* groups, double* hess,
                                          double* work, int k, int loss, const double* h);
  // group_score needs k elements, not k per group: it is cleared and refilled for each row, and on
  // return holds the score of the last one. A row with first = last has no pairs and adds zeros.
  static void group_score_outer(const double* y, const double* xb, const double* x, int ngroups,
                                const double* groups, double* group_score, int k, int loss,
                                const double* h, double* score_outer);
  // Both factors are divided by the group's size m, so a group's contribution shrinks by m
  // squared. Group 4..6 has m = 3: a score (6, 3) becomes (2, 1) and adds 4, 2 and 1 to the upper
  // triangle, against 36, 18 and 9 undivided.
  static void group_score_outer_per_size(const double* y, const double* xb, const double* x,
                                         int ngroups, const double* groups, double* group_score,
                                         int k, int loss, const double* h, double* score_outer);
  // group_scores needs ngroups*k elements, because the score of row g (counted from 0) stays at
  // group_scores + g*k after the call.
  static void stored_sq_group_scores(const double* y, const double* xb, const double* x,
                                     int ngroups, const double* groups, double* group_scores, int k,
                                     int loss, double* score_outer);
  static void kernel_weighted_gradient(const double* y, const double* xb, const double* x, int n,
                                       const double* z, double* grad, int k, int loss,
                                       const double* h);
};

double pairwise_censored_objective_on(simd::Path path, const double* y, const double* xb, int n,
                                      int loss);
void pairwise_censored_gradient_on(simd::Path path, const double* y, const double* xb,
                                   const double* x, int n, double* grad, int k, int loss);

double within_group_objective_on(simd::Path path, const double* y, const double* xb, int ngroups,
                                 const double* groups, int loss, const double* h);
double within_group_objective_scaled_on(simd::Path path, const double* y, const double* xb,
                                        int ngroups, const double* groups, int loss,
                                        const double* h);
void within_group_gradient_on(simd::Path path, const double* y, const double* xb, const double* x,
                              int ngroups, const double* groups, double* grad, int k, int loss,
                              const double* h);
void within_group_gradient_scaled_on(simd::Path path, const double* y, const double* xb,
                                     const double* x, int ngroups, const double* groups,
                                     double* grad, double* work, int k, int loss, const double* h);
void within_group_hessian_on(simd::Path path, const double* y, const double* xb, const double* x,
                             int ngroups, const double* groups, double* hess, int k, int loss,
                             const double* h);
void within_group_hessian_scaled_on(simd::Path path, const double* y, const double* xb,
                                    const double* x, int ngroups, const double* groups,
                                    double* hess, double* work, int k, int loss, const double* h);

void group_score_outer_on(simd::Path path, const double* y, const double* xb, const double* x,
                          int ngroups, const double* groups, double* group_score, int k, int loss,
                          const double* h, double* score_outer);
void group_score_outer_per_size_on(simd::Path path, const double* y, const double* xb,
                                   const double* x, int ngroups, const double* groups,
                                   double* group_score, int k, int loss, const double* h,
                                   double* score_outer);
void stored_sq_group_scores_on(simd::Path path, const double* y, const double* xb, const double* x,
                               int ngroups, const double* groups, double* group_scores, int k,
                               int loss, double* score_outer);
void kernel_weighted_gradient_on(simd::Path path, const double* y, const double* xb,
                                 const double* x, int n, const double* z, double* grad, int k,
                                 int loss, const double* h);

}  // namespace tavkit::censored
