// The binary-choice pair loops for the plain path and the baseline instruction set.
#include "binary/pairwise_logit_loops.h"
#include "binary/rank_correlation_loops.h"

namespace tavkit::binary {
template struct Loops<simd::Path::plain>;
template struct Loops<simd::Path::baseline>;
}  // namespace tavkit::binary
