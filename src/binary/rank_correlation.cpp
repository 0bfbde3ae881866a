// Concordance count, smoothed rank correlation and its gradient (loops in
// rank_correlation_loops.h).
#include "binary/binary.h"
#include "binary/binary_paths.h"

namespace tavkit::binary {

// Hands the lambda a tag whose value is a compile-time constant, which is what lets p.value pick
// the Loops instantiation. The result is agreeing minus disagreeing pairs: a = (1, 2, 3) with b =
// (1, 3, 2) gives 1 + 1 - 1 = 1, and n below 2 gives 0.
double concordance_count_on(simd::Path path, const double* a, const double* b, int n) {
  return simd::on_path(path, [&](auto p) { return Loops<p.value>::concordance_count(a, b, n); });
}

double smoothed_rank_correlation_on(simd::Path path, const double* y, const double* xb, int n) {
  return simd::on_path(path,
                       [&](auto p) { return Loops<p.value>::smoothed_rank_correlation(y, xb, n); });
}

// Here x comes before xb, while the censored gradients take xb first; both are const double*, so
// swapped arguments still compile.
void smoothed_rank_correlation_gradient_on(simd::Path path, const double* y, const double* x,
                                           const double* xb, int n, int k, double* grad) {
  simd::on_path(path, [&](auto p) {
    Loops<p.value>::smoothed_rank_correlation_gradient(y, x, xb, n, k, grad);
  });
}

double concordance_count(const double* a, const double* b, int n) {
  return concordance_count_on(simd::best_path(), a, b, n);
}

double smoothed_rank_correlation(const double* y, const double* xb, int n) {
  return smoothed_rank_correlation_on(simd::best_path(), y, xb, n);
}

void smoothed_rank_correlation_gradient(const double* y, const double* x, const double* xb, int n,
                                        int k, double* grad) {
  smoothed_rank_correlation_gradient_on(simd::best_path(), y, x, xb, n, k, grad);
}

}  // namespace tavkit::binary
