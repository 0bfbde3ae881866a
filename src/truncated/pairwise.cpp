// Pairwise objectives of a sample truncated from below at zero (loops in truncated_loops.h),
// and the differenced data of the pairs in their middle region.
// The pair data visit t = 2..n, j = 1..t-1 (the later observation first).
#include "truncated/truncated.h"
#include "truncated/truncated_paths.h"

namespace tavkit::truncated {

// The path arrives in the lambda as a type whose p.value is a compile-time constant, so a run-time
// choice can select a Loops instantiation. A loss other than 1 or 2 returns kInvalidLoss.
double truncated_pair_objective_on(simd::Path path, const double* y, const double* xb, int n,
                                   int loss) {
  return simd::on_path(path,
                       [&](auto p) { return Loops<p.value>::pair_objective(y, xb, n, loss); });
}

// work needs room for n index values and is overwritten for each column, so it ends holding those
// of the last. With an invalid loss or m <= 0, values is left untouched.
void truncated_candidate_objectives_on(simd::Path path, const double* y, const double* x, int n,
                                       int k, int m, const double* bmat, double* work, int loss,
                                       double* values) {
  simd::on_path(path, [&](auto p) {
    Loops<p.value>::candidate_objectives(y, x, n, k, m, bmat, work, loss, values);
  });
}

// Each column is read in place with stride m, which is why no work buffer is needed.
void truncated_index_objectives_on(simd::Path path, const double* y, int n, int m,
                                   const double* xbmat, int loss, double* values) {
  simd::on_path(path,
                [&](auto p) { Loops<p.value>::index_objectives(y, n, m, xbmat, loss, values); });
}

double truncated_pair_objective(const double* y, const double* xb, int n, int loss) {
  return truncated_pair_objective_on(simd::best_path(), y, xb, n, loss);
}

void truncated_candidate_objectives(const double* y, const double* x, int n, int k, int m,
                                    const double* bmat, double* work, int loss, double* values) {
  truncated_candidate_objectives_on(simd::best_path(), y, x, n, k, m, bmat, work, loss, values);
}

void truncated_index_objectives(const double* y, const double*, int n, int, int m, const double*,
                                const double* xbmat, int loss, double* values) {
  truncated_index_objectives_on(simd::best_path(), y, n, m, xbmat, loss, values);
}

int truncated_middle_pairs(const double* y, const double* x, int k, int cap, int n, double* dy,
                           double* dx, const double* b, double* xb) {
  const long cols = k > 0 ? k : 0;  // k <= 0: no regressors, index values 0, empty dx rows
  // All index values are filled first, because the pair loop reads both xb[t] and xb[j].
  for (int i = 0; i < n; ++i) {
    const double* xi = x + i * cols;
    double v = 0.0;
    for (int r = 0; r < k; ++r) v += xi[r] * b[r];
    xb[i] = v;
  }
  int count = 0;
  for (int t = 1; t < n; ++t) {
    const double yt = y[t];
    const double xbt = xb[t];
    const double* xt = x + t * cols;
    for (int j = 0; j < t; ++j) {
      // Both bounds are strict: y_t = 3, y_j = 2 and xb_t - xb_j = 1 pass as 1 < 3 and -1 < 2,
      // while a difference of 3 fails. The negated form also skips pairs with a NaN.
      if (!(xbt - xb[j] < yt && xb[j] - xbt < y[j])) continue;
      ++count;
      // Counting precedes this test, so with cap = 2 the third qualifying pair returns 3 before
      // anything is written to a third slot.
      if (count > cap) return count;
      const double* xj = x + j * cols;
      double* row = dx + (count - 1) * cols;
      dy[count - 1] = yt - y[j];
      for (int r = 0; r < k; ++r) row[r] = xt[r] - xj[r];
    }
  }
  return count;
}

}  // namespace tavkit::truncated
