// Second-derivative matrices of the within-group pairwise trimmed objectives (loops in
// second_derivative_loops.h).
#include "censored/censored.h"
#include "censored/pairwise_paths.h"

namespace tavkit::censored {

// Loss codes other than 1 and 3 give an all-zero hess and no error, and h may be null for loss 1.
// A NaN in d fails both bounds, so that pair gets weight 0.
void within_group_hessian_on(simd::Path path, const double* y, const double* xb, const double* x,
                             int ngroups, const double* groups, double* hess, int k, int loss,
                             const double* h) {
  simd::on_path(path, [&](auto p) {
    Loops<p.value>::within_group_hessian(y, xb, x, ngroups, groups, hess, k, loss, h);
  });
}

// work must not overlap hess: it is overwritten for each group, while hess carries the running
// total.
void within_group_hessian_scaled_on(simd::Path path, const double* y, const double* xb,
                                    const double* x, int ngroups, const double* groups,
                                    double* hess, double* work, int k, int loss, const double* h) {
  simd::on_path(path, [&](auto p) {
    Loops<p.value>::within_group_hessian_scaled(y, xb, x, ngroups, groups, hess, work, k, loss, h);
  });
}

// Reads are bounded by the group rows, not by n: a row 2, 4 gives the pairs (2,3), (2,4) and
// (3,4), which use rows 1 to 3 of x.
void within_group_hessian(const double* y, const double* xb, const double* x, int /*n*/,
                          int ngroups, const double* groups, double* hess, int k, int loss,
                          const double* h) {
  within_group_hessian_on(simd::best_path(), y, xb, x, ngroups, groups, hess, k, loss, h);
}

void within_group_hessian_scaled(const double* y, const double* xb, const double* x, int /*n*/,
                                 int ngroups, const double* groups, double* hess, double* work,
                                 int k, int loss, const double* h) {
  within_group_hessian_scaled_on(simd::best_path(), y, xb, x, ngroups, groups, hess, work, k, loss,
                                 h);
}

}  // namespace tavkit::censored
