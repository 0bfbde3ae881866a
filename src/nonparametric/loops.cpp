// The nonparametric pair loops for the plain path and the baseline instruction set.
#include "nonparametric/average_derivative_loops.h"
#include "nonparametric/kernel_regression_loops.h"

namespace tavkit::nonparametric {
template struct Loops<simd::Path::plain>;
template struct Loops<simd::Path::baseline>;
}  // namespace tavkit::nonparametric
