// The pair loops of the preparation family on an explicit loop path, so that tests and
// benchmarks can compare the fast paths with the plain loop. Arguments as in prep.h.
#pragma once

#include "kernels/pair_blocks.h"

namespace tavkit::prep {

int middle_pair_count_on(simd::Path path, const double* y, const double* xb, int n);

}  // namespace tavkit::prep
