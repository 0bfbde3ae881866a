// Cross-section censored objectives, each evaluated for m candidate coefficient vectors.
// x is n-by-k row-major; bmat is k-by-m row-major, candidate c in column c, so element
// (r, c) sits at r*m + c. Index values are formed on the fly, one candidate at a time.
#include <algorithm>
#include <cmath>
#include <cstddef>

#include "censored/censored.h"

namespace tavkit::censored {
namespace {

// values[c] = sum over i of term(y_i, x_i . b_c), candidates in turn, observations in order.
template <class Term>
void evaluate_candidates(const double* y, const double* x, int n, int k, int m, const double* bmat,
                         double* values, Term term) {
  for (int c = 0; c < m; ++c) {
    const double* b = bmat + c;
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
      const double* xi = x + static_cast<std::ptrdiff_t>(i) * k;
      double xb = 0.0;
      for (int r = 0; r < k; ++r) xb += xi[r] * b[static_cast<std::ptrdiff_t>(r) * m];
      sum += term(y[i], xb);
    }
    values[c] = sum;
  }
}

}  // namespace

void censored_lad_objectives(const double* y, const double* x, int n, int k, int m,
                             const double* bmat, double* values) {
  evaluate_candidates(y, x, n, k, m, bmat, values,
                      [](double yi, double xb) { return std::fabs(yi - std::max(xb, 0.0)); });
}

void symmetrically_trimmed_ls_objectives(const double* y, const double* x, int n, int k, int m,
                                         const double* bmat, double* values) {
  evaluate_candidates(y, x, n, k, m, bmat, values, [](double yi, double xb) {
    const double r = yi - xb;
    const double xbp = std::max(xb, 0.0);
    // Above the trimming point the squared residual; otherwise the trimmed observation's
    // squared residual plus the symmetric-trimming correction.
    return 2.0 * xb > yi ? r * r : 0.5 * yi * yi - xbp * xbp;
  });
}

}  // namespace tavkit::censored
