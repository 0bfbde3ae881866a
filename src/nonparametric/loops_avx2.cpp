// The nonparametric pair loops for AVX2.
#include "kernels/avx2_unit.h"

#if TAVKIT_HAVE_AVX2_PATH
#include "nonparametric/average_derivative_loops.h"
#include "nonparametric/kernel_regression_loops.h"

namespace tavkit::nonparametric {
template struct Loops<simd::Path::avx2>;
}  // namespace tavkit::nonparametric
#endif
