// Kernel-weighted pairwise trimmed gradient over all pairs of the sample (loops in
// kernel_weighted_loops.h).
#include "censored/censored.h"
#include "censored/pairwise_paths.h"

namespace tavkit::censored {

// The loss code is resolved inside the loops: h is read for loss 3 only, and a code other than 1,
// 2 or 3 leaves grad all zeros, unscaled. With k below 1 grad is not touched.
void kernel_weighted_gradient_on(simd::Path path, const double* y, const double* xb,
                                 const double* x, int n, const double* z, double* grad, int k,
                                 int loss, const double* h) {
  simd::on_path(path, [&](auto p) {
    Loops<p.value>::kernel_weighted_gradient(y, xb, x, n, z, grad, k, loss, h);
  });
}

void kernel_weighted_gradient(const double* y, const double* xb, const double* x, int n,
                              const double* z, double* grad, int k, int loss, const double* h) {
  kernel_weighted_gradient_on(simd::best_path(), y, xb, x, n, z, grad, k, loss, h);
}

}  // namespace tavkit::censored
