// The preparation family's pair loops for the plain path and the baseline instruction set.
#include "prep/middle_pair_loops.h"

namespace tavkit::prep {
template struct Loops<simd::Path::plain>;
template struct Loops<simd::Path::baseline>;
}  // namespace tavkit::prep
