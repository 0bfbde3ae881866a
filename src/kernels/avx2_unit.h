// Included first by every loops_avx2.cpp: such a unit must be compiled with -mavx2 and
// without FMA (see paths.h), or it would not hold the code its name promises.
#pragma once

#include "kernels/paths.h"

#if TAVKIT_HAVE_AVX2_PATH
#if !defined(__AVX2__)
#error "an AVX2 loop unit compiled without -mavx2"
#endif
#if defined(__FMA__)
#error "an AVX2 loop unit compiled with FMA: fused products change the results"
#endif
#endif
