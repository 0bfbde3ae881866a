// Maximum-score objective for m candidate coefficient vectors, the columns of bmat (k-by-m,
// row-major). An index of 0 or more predicts 1.
#include "binary/binary.h"
#include "kernels/fixed_columns.h"

namespace tavkit::binary {
namespace {

// Candidates of up to this many coefficients are copied to the stack first, so that the
// stores to work cannot force them to be reloaded for every observation; up to 8 the index
// loop is also unrolled.
constexpr int kLocalCoefficients = 16;

// Scores one candidate b (stride apart in memory) and leaves its predictions in work.
// K > 0 fixes the number of coefficients; K = 0 takes it from kk.
template <int K>
double score_candidate(const double* y, const double* x, const double* b, long stride, int n,
                       int kk, double* work) {
  const int k = K > 0 ? K : kk;
  double score = 0.0;
  for (int i = 0; i < n; ++i) {
    const double* xi = x + static_cast<long>(i) * k;
    double index = 0.0;
    for (int r = 0; r < k; ++r) index += xi[r] * b[r * stride];
    const double p = index >= 0.0 ? 1.0 : 0.0;
    work[i] = p;
    const double yi = y[i];
    score += yi * p + (1.0 - yi) * (1.0 - p);
  }
  return score;
}

double score_local(const double* y, const double* x, const double* b, int n, int k, double* work) {
  return kernels::with_fixed_columns(
      k, [&](auto cols) { return score_candidate<decltype(cols)::value>(y, x, b, 1, n, k, work); });
}

}  // namespace

void maximum_score(const double* y, const double* x, const double* bmat, int n, int k, int m,
                   double* work, double* values) {
  for (int c = 0; c < m; ++c) {
    if (k <= kLocalCoefficients) {
      double b[kLocalCoefficients];
      for (int r = 0; r < k; ++r) b[r] = bmat[static_cast<long>(r) * m + c];
      values[c] = score_local(y, x, b, n, k, work);
    } else {
      values[c] = score_candidate<0>(y, x, bmat + c, m, n, k, work);
    }
  }
}

}  // namespace tavkit::binary
