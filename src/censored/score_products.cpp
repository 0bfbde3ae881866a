// Outer products of within-group pairwise scores, and the stored group scores of the
// trimmed squared pair loss (loops in score_product_loops.h).
#include "censored/censored.h"
#include "censored/pairwise_paths.h"

namespace tavkit::censored {

// The caller need not clear score_outer: its k*k elements are zeroed before the first group, so
// repeated calls do not add up. It must therefore not overlap the inputs or group_score. With k <
// 1 nothing is written.
void group_score_outer_on(simd::Path path, const double* y, const double* xb, const double* x,
                          int ngroups, const double* groups, double* group_score, int k, int loss,
                          const double* h, double* score_outer) {
  simd::on_path(path, [&](auto p) {
    // path is a run-time value, but p carries it in its type, so p.value can serve as the template
    // argument.
    Loops<p.value>::group_score_outer(y, xb, x, ngroups, groups, group_score, k, loss, h,
                                      score_outer);
  });
}

void group_score_outer_per_size_on(simd::Path path, const double* y, const double* xb,
                                   const double* x, int ngroups, const double* groups,
                                   double* group_score, int k, int loss, const double* h,
                                   double* score_outer) {
  simd::on_path(path, [&](auto p) {
    Loops<p.value>::group_score_outer_per_size(y, xb, x, ngroups, groups, group_score, k, loss, h,
                                               score_outer);
  });
}

// A loss other than 1 is not reported: score_outer comes back all zeros and group_scores keeps its
// old contents.
void stored_sq_group_scores_on(simd::Path path, const double* y, const double* xb, const double* x,
                               int ngroups, const double* groups, double* group_scores, int k,
                               int loss, double* score_outer) {
  simd::on_path(path, [&](auto p) {
    Loops<p.value>::stored_sq_group_scores(y, xb, x, ngroups, groups, group_scores, k, loss,
                                           score_outer);
  });
}

// n is not passed on; the group rows alone decide what is read. A row 4, 6 reads elements 3 to 5
// of y and xb, so no last may exceed the number of observations.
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

// h is dropped, since the coefficient for loss 1 is built with a null h; callers may pass null.
void stored_sq_group_scores(const double* y, const double* xb, const double* x, int /*n*/,
                            int ngroups, const double* groups, double* group_scores, int k,
                            int loss, const double* /*h*/, double* score_outer) {
  stored_sq_group_scores_on(simd::best_path(), y, xb, x, ngroups, groups, group_scores, k, loss,
                            score_outer);
}

}  // namespace tavkit::censored
