// The censored pair loops for the plain path and the baseline instruction set.
#include "censored/kernel_weighted_loops.h"
#include "censored/pairwise_loops.h"
#include "censored/score_product_loops.h"
#include "censored/second_derivative_loops.h"
#include "censored/within_group_loops.h"

namespace tavkit::censored {
template struct Loops<simd::Path::plain>;
template struct Loops<simd::Path::baseline>;
}  // namespace tavkit::censored
