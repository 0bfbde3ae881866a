// The count of middle-region pairs, i = 2..n (outer), j = 1..i-1 (inner).
#pragma once

#include <cstdint>

#include "kernels/pair_blocks.h"
#include "prep/middle_region.h"
#include "prep/prep_paths.h"

namespace tavkit::prep {

template <simd::Path P>
TAVKIT_FLATTEN std::int64_t Loops<P>::middle_pair_count(const double* y, const double* xb, int n) {
  // An integer count does not depend on the order of its additions: the blocked loops count
  // a row in vector lanes and add the row's count. The count passes 2^31 from n = 65,537.
  std::int64_t count = 0;
  for (int i = 1; i < n; ++i) {
    const double yi = y[i], xbi = xb[i];
    if constexpr (P != simd::Path::plain) {
      std::int64_t row = 0;
      for (int j = 0; j < i; ++j) row += in_middle_region(y[j], yi, xb[j], xbi) ? 1 : 0;
      count += row;
    } else {
      for (int j = 0; j < i; ++j) count += in_middle_region(y[j], yi, xb[j], xbi) ? 1 : 0;
    }
  }
  return count;
}

}  // namespace tavkit::prep
