// The binary-choice pair loops for AVX2.
#include "kernels/avx2_unit.h"

#if TAVKIT_HAVE_AVX2_PATH
#include "binary/pairwise_logit_loops.h"
#include "binary/rank_correlation_loops.h"

namespace tavkit::binary {
template struct Loops<simd::Path::avx2>;
}  // namespace tavkit::binary
#endif
