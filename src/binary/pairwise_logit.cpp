// Kernel-weighted pairwise logit log-likelihood and its gradient (loops in
// pairwise_logit_loops.h).
#include "binary/binary.h"
#include "binary/binary_paths.h"

namespace tavkit::binary {

// Turns a run-time loop path into a compile-time one: on_path hands the lambda an object whose
// value selects the Loops instantiation, and the entry points without a path argument forward here
// with best_path().
double pairwise_logit_on(simd::Path path, const double* y, const double* xb, const double* e, int n,
                         const double* z) {
  return simd::on_path(path,
                       [&](auto p) { return Loops<p.value>::pairwise_logit(y, xb, e, n, z); });
}

// Needs no xb, because a pair enters through P = e_i / (e_i + e_j): e_i = 3 and e_j = 1 give 0.75.
void pairwise_logit_gradient_on(simd::Path path, const double* y, const double* x, const double* e,
                                int n, int k, const double* z, double* grad) {
  simd::on_path(path,
                [&](auto p) { Loops<p.value>::pairwise_logit_gradient(y, x, e, n, k, z, grad); });
}

// The caller must keep e equal to exp(xb); it is passed on unchecked.
double pairwise_logit(const double* y, const double* xb, const double* e, int n, const double* z) {
  return pairwise_logit_on(simd::best_path(), y, xb, e, n, z);
}

void pairwise_logit_gradient(const double* y, const double* x, const double* e, int n, int k,
                             const double* z, double* grad) {
  pairwise_logit_gradient_on(simd::best_path(), y, x, e, n, k, z, grad);
}

}  // namespace tavkit::binary
