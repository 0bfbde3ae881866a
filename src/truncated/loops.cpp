// The truncated pair loops for the plain path and the baseline instruction set.
#include "truncated/truncated_loops.h"

namespace tavkit::truncated {
template struct Loops<simd::Path::plain>;
template struct Loops<simd::Path::baseline>;
}  // namespace tavkit::truncated
