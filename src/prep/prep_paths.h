// The pair loops of the preparation family on an explicit loop path, so that tests and
// benchmarks can compare the fast paths with the plain loop. Arguments as in prep.h.
#pragma once

#include <cstdint>

#include "kernels/pair_blocks.h"

namespace tavkit::prep {

std::int64_t middle_pair_count_on(simd::Path path, const double* y, const double* xb, int n);

}  // namespace tavkit::prep
