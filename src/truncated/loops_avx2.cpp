// The truncated pair loops for AVX2.
#include "kernels/avx2_unit.h"

#if TAVKIT_HAVE_AVX2_PATH
#include "truncated/truncated_loops.h"

namespace tavkit::truncated {
template struct Loops<simd::Path::avx2>;
}  // namespace tavkit::truncated
#endif
