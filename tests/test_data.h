// Small helpers shared by the tests.
#pragma once

#include <vector>

namespace test_data {

// Index values x b of an n-by-k row-major x, each row summed from 0 in column order.
inline std::vector<double> index_values(const std::vector<double>& x, const std::vector<double>& b,
                                        int n, int k) {
  std::vector<double> xb(n);
  for (int i = 0; i < n; ++i) {
    double v = 0.0;
    for (int c = 0; c < k; ++c) v += x[static_cast<size_t>(i) * k + c] * b[c];
    xb[i] = v;
  }
  return xb;
}

}  // namespace test_data
