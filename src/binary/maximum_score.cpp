// Maximum-score objective for m candidate coefficient vectors, the columns of bmat (k-by-m,
// row-major). An index of 0 or more predicts 1.
#include "binary/binary.h"

namespace tavkit::binary {

void maximum_score(const double* y, const double* x, const double* bmat, int n, int k, int m,
                   double* work, double* values) {
  for (int c = 0; c < m; ++c) {
    double score = 0.0;
    for (int i = 0; i < n; ++i) {
      const double* xi = x + static_cast<long>(i) * k;
      double index = 0.0;
      for (int r = 0; r < k; ++r) index += xi[r] * bmat[static_cast<long>(r) * m + c];
      const double p = index >= 0.0 ? 1.0 : 0.0;
      work[i] = p;
      const double yi = y[i];
      score += yi * p + (1.0 - yi) * (1.0 - p);
    }
    values[c] = score;
  }
}

}  // namespace tavkit::binary
