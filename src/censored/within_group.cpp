// Within-group pairwise censored objectives and their gradients (loops in
// within_group_loops.h).
#include "censored/censored.h"
#include "censored/pairwise_paths.h"

namespace tavkit::censored {

double within_group_objective_on(simd::Path path, const double* y, const double* xb, int ngroups,
                                 const double* groups, int loss, const double* h) {
  // Both returns are needed: the inner one hands the sum to on_path, and the outer one hands it on
  // to the caller.
  return simd::on_path(path, [&](auto p) {
    return Loops<p.value>::within_group_objective(y, xb, ngroups, groups, loss, h);
  });
}

double within_group_objective_scaled_on(simd::Path path, const double* y, const double* xb,
                                        int ngroups, const double* groups, int loss,
                                        const double* h) {
  return simd::on_path(path, [&](auto p) {
    return Loops<p.value>::within_group_objective_scaled(y, xb, ngroups, groups, loss, h);
  });
}

// loss and h are forwarded unread, so this layer rejects no code and does not dereference h; the
// chosen loops decide how both are used.
void within_group_gradient_on(simd::Path path, const double* y, const double* xb, const double* x,
                              int ngroups, const double* groups, double* grad, int k, int loss,
                              const double* h) {
  simd::on_path(path, [&](auto p) {
    Loops<p.value>::within_group_gradient(y, xb, x, ngroups, groups, grad, k, loss, h);
  });
}

void within_group_gradient_scaled_on(simd::Path path, const double* y, const double* xb,
                                     const double* x, int ngroups, const double* groups,
                                     double* grad, double* work, int k, int loss, const double* h) {
  simd::on_path(path, [&](auto p) {
    // work follows grad here as in the declaration of the member; the compiler cannot catch a swap
    // of the two.
    Loops<p.value>::within_group_gradient_scaled(y, xb, x, ngroups, groups, grad, work, k, loss, h);
  });
}

// The regressors enter the objective through xb alone, so neither x nor k is needed. The gradient
// takes both, and belongs to this value only if it is called with the same y, xb, groups, loss and
// h.
double within_group_objective(const double* y, const double* xb, int ngroups, const double* groups,
                              int loss, const double* h) {
  return within_group_objective_on(simd::best_path(), y, xb, ngroups, groups, loss, h);
}

// Its counterpart is within_group_gradient_scaled; an optimiser that mixed scaled and unscaled
// calls would get a gradient that does not match its objective.
double within_group_objective_scaled(const double* y, const double* xb, int ngroups,
                                     const double* groups, int loss, const double* h) {
  return within_group_objective_scaled_on(simd::best_path(), y, xb, ngroups, groups, loss, h);
}

// n is accepted but not forwarded, so the loops cannot check the group rows against it; the rows
// must already lie within the arrays.
void within_group_gradient(const double* y, const double* xb, const double* x, int /*n*/,
                           int ngroups, const double* groups, double* grad, int k, int loss,
                           const double* h) {
  within_group_gradient_on(simd::best_path(), y, xb, x, ngroups, groups, grad, k, loss, h);
}

// The caller supplies work, so no scratch memory is allocated at this level, and concurrent calls
// need separate grad and work arrays.
void within_group_gradient_scaled(const double* y, const double* xb, const double* x, int /*n*/,
                                  int ngroups, const double* groups, double* grad, double* work,
                                  int k, int loss, const double* h) {
  within_group_gradient_scaled_on(simd::best_path(), y, xb, x, ngroups, groups, grad, work, k, loss,
                                  h);
}

}  // namespace tavkit::censored
