// The censored pair loops for AVX2.
#include "kernels/avx2_unit.h"

#if TAVKIT_HAVE_AVX2_PATH
#include "censored/kernel_weighted_loops.h"
#include "censored/pairwise_loops.h"
#include "censored/score_product_loops.h"
#include "censored/second_derivative_loops.h"
#include "censored/within_group_loops.h"

namespace tavkit::censored {
template struct Loops<simd::Path::avx2>;
}  // namespace tavkit::censored
#endif
