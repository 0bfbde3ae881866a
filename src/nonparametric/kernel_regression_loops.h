// The pair sums of the kernel regression smoothers: unordered pairs i < j, each weight
// computed once and credited to both rows. work holds (numerator N, denominator D) per row.
#pragma once

#include <algorithm>

#include "kernels/fixed_columns.h"
#include "kernels/pair_blocks.h"
#include "nonparametric/kernel_profiles.h"
#include "nonparametric/nonparametric_paths.h"

namespace tavkit::nonparametric::kernel_regression_loops {
namespace {

// Credits the weight w of pair (i, j) to both rows: N_i += w y_j, D_i += w (in the row's
// locals ni, di), N_j += w y_i, D_j += w (in work_j, the pair (N_j, D_j)).
TAVKIT_INLINE void credit_pair(double w, double yi, double yj, double& ni, double& di,
                               double* work_j) {
  ni += w * yj;
  di += w;
  work_j[0] += w * yi;
  work_j[1] += w;
}

// The sums over the pairs i < j inside the support.
template <class Profile, int K>
void accumulate_pairs(const double* y, const double* x, int n, int k, double* work) {
  const long stride = std::max(k, 0);
  for (int i = 0; i < n - 1; ++i) {
    const double* xi = x + i * stride;
    const double yi = y[i];
    double ni = work[2 * i];
    double di = work[2 * i + 1];
    for (int j = i + 1; j < n; ++j) {
      const double d = squared_distance<K>(xi, x + j * stride, k);
      if (d < Profile::kSupport) credit_pair(Profile::weight(d), yi, y[j], ni, di, work + 2 * j);
    }
    work[2 * i] = ni;
    work[2 * i + 1] = di;
  }
}

// The same sums in blocks of pairs: a block's distances are computed with vector
// instructions, the pairs inside the support gathered, and then each adds its weight in pair
// order (the normal profile's exponential still one library call per pair). K > 0 only.
template <class Profile, int K>
TAVKIT_INLINE void accumulate_pairs_blocked(const double* y, const double* x, int n, double* work) {
  alignas(64) double dist[simd::kBlock];
  int index[simd::kBlock];
  for (int i = 0; i < n - 1; ++i) {
    const double* xi = x + static_cast<long>(i) * K;
    const double yi = y[i];
    double ni = work[2 * i];
    double di = work[2 * i + 1];
    for (int j0 = i + 1; j0 < n; j0 += simd::kBlock) {
      const int len = std::min(simd::kBlock, n - j0);
      for (int t = 0; t < len; ++t)
        dist[t] = squared_distance<K>(xi, x + static_cast<long>(j0 + t) * K, K);
      int count = 0;
      for (int t = 0; t < len; ++t) {
        index[count] = t;
        count += dist[t] < Profile::kSupport;
      }
      for (int c = 0; c < count; ++c) {
        const int t = index[c];
        const int j = j0 + t;
        credit_pair(Profile::weight(dist[t]), yi, y[j], ni, di, work + 2 * j);
      }
    }
    work[2 * i] = ni;
    work[2 * i + 1] = di;
  }
}

}  // namespace
}  // namespace tavkit::nonparametric::kernel_regression_loops

namespace tavkit::nonparametric {

template <simd::Path P>
TAVKIT_FLATTEN bool Loops<P>::kernel_pair_sums(const double* y, const double* x, int n, int k,
                                               int code, double* work) {
  using namespace kernel_regression_loops;
  return with_profile(code, [&]<class Profile>(Profile) {
    kernels::with_fixed_columns(k, [&](auto columns) {
      constexpr int K = columns();
      if constexpr (K > 0 && P != simd::Path::plain) {
        accumulate_pairs_blocked<Profile, K>(y, x, n, work);
      } else {
        accumulate_pairs<Profile, K>(y, x, n, k, work);
      }
    });
  });
}

}  // namespace tavkit::nonparametric
