// Row-pair split and differences: rows 2m-1 and 2m (1-based) of each matrix form pair m.
// Column j is 1-based and matrices are row-major with ncols columns. Every output has three
// blocks of 5000, filled from m1, m2, m3 in that order, pair by pair.
#include "nonparametric/nonparametric.h"

namespace tavkit::nonparametric {
namespace {

constexpr long kPairsPerBlock = 5000;  // fixed capacity of the interface

// f(position, first row value, second row value) for every pair of the three blocks.
template <class F>
void for_each_pair(const double* m1, const double* m2, const double* m3, int j, int ncols, F f) {
  const double* const blocks[] = {m1, m2, m3};
  const long stride = ncols;
  const long col = j - 1;
  long p = 0;
  for (const double* mat : blocks) {
    for (long pair = 0; pair < kPairsPerBlock; ++pair, ++p) {
      const double* top = mat + 2 * pair * stride + col;
      f(p, top[0], top[stride]);
    }
  }
}

}  // namespace

void split_row_pairs(const double* m1, const double* m2, const double* m3, int j, double* first,
                     double* second, int ncols) {
  for_each_pair(m1, m2, m3, j, ncols, [&](long p, double a, double b) {
    first[p] = a;
    second[p] = b;
  });
}

void difference_row_pairs(const double* m1, const double* m2, const double* m3, int j, double* diff,
                          int ncols) {
  for_each_pair(m1, m2, m3, j, ncols, [&](long p, double a, double b) { diff[p] = a - b; });
}

}  // namespace tavkit::nonparametric
