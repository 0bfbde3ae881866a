// The middle region of a pair (j earlier, i later) of the preparation family's builders and
// of its count of middle-region pairs.
#pragma once

#include "kernels/paths.h"

namespace tavkit::prep {
inline namespace TAVKIT_ISA {

inline bool in_middle_region(double yj, double yi, double xbj, double xbi) {
  return yj > xbj - xbi && xbi - xbj < yi;
}

}  // namespace TAVKIT_ISA
}  // namespace tavkit::prep
