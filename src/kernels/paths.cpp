/*
 * Picks AVX2 loops when the processor reports them, otherwise baseline, never plain.
 */
#include "kernels/paths.h"

namespace tavkit::simd {

Path best_path() {
#if TAVKIT_HAVE_AVX2_PATH
  return __builtin_cpu_supports("avx2") ? Path::avx2 : Path::baseline;
#else
  return Path::baseline;
#endif
}

}  // namespace tavkit::simd
