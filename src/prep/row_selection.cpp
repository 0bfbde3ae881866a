// Row selection by an indicator: a row is selected when its indicator is exactly 1.0.
// Rows are numbered from 1 by the host and stored from 0; matrices are row-major.
#include <cstddef>

#include "prep/prep.h"

namespace tavkit::prep {

int select_rows(double* a, const double* ind, int n, int k) {
  const std::ptrdiff_t cols = k > 0 ? k : 0;
  int count = 0;
  for (int r = 0; r < n; ++r) {
    if (ind[r] != 1.0) continue;
    // Row count is never after row r, so the move is safe in place.
    const double* from = a + r * cols;
    double* to = a + count * cols;
    for (int c = 0; c < k; ++c) to[c] = from[c];
    ++count;
  }
  return count;
}

void copy_selected_rows(const double* a, const double* ind, double* b, int n, int k, int cap) {
  const std::ptrdiff_t cols = k > 0 ? k : 0;
  int q = 0;
  for (int r = 0; r < n; ++r) {
    if (ind[r] != 1.0) continue;
    if (q >= cap) return;
    const double* from = a + r * cols;
    double* to = b + q * cols;
    for (int c = 0; c < k; ++c) to[c] = from[c];
    ++q;
  }
}

}  // namespace tavkit::prep
