// The preparation family's pair loops for AVX2.
#include "kernels/avx2_unit.h"

#if TAVKIT_HAVE_AVX2_PATH
#include "prep/middle_pair_loops.h"

namespace tavkit::prep {
template struct Loops<simd::Path::avx2>;
}  // namespace tavkit::prep
#endif
