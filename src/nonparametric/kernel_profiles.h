// The kernel profiles of the kernel regression smoothers and the squared distance between
// regressor rows they take.
#pragma once

#include <cmath>

#include "kernels/paths.h"
#include "nonparametric/nonparametric.h"

namespace tavkit::nonparametric {
inline namespace TAVKIT_ISA {

// Each kernel is 1 at d = 0 and applies only strictly inside its support, d < kSupport.
struct BiweightProfile {
  static constexpr double kSupport = 1.0;
  static double weight(double d) {
    const double r = 1.0 - d;
    return r * r;
  }
};

struct EpanechnikovProfile {
  static constexpr double kSupport = 1.0;
  static double weight(double d) { return 1.0 - d; }
};

// The normal profile is truncated: beyond d = 20 its weight (below exp(-10)) is dropped.
struct NormalProfile {
  static constexpr double kSupport = 20.0;
  static double weight(double d) { return std::exp(-d / 2.0); }
};

// Runs f with the profile of a kernel code; false for an invalid code.
template <class F>
bool with_profile(int code, F f) {
  switch (code) {
    case kBiweightCode:
      f(BiweightProfile{});
      return true;
    case kEpanechnikovCode:
      f(EpanechnikovProfile{});
      return true;
    case kNormalCode:
      f(NormalProfile{});
      return true;
    default:
      return false;
  }
}

// Squared distance, summed in column order. K > 0 fixes the column count at compile time;
// K = 0 reads it from k (k <= 0 gives the empty sum 0).
template <int K>
double squared_distance(const double* a, const double* b, int k) {
  const int cols = K > 0 ? K : k;
  double d = 0.0;
  for (int c = 0; c < cols; ++c) {
    const double e = a[c] - b[c];
    d += e * e;
  }
  return d;
}

}  // namespace TAVKIT_ISA
}  // namespace tavkit::nonparametric
