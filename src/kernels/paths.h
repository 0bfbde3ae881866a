// Which loop runs a pair sum: the plain scalar loop, or the blocked loop compiled for an
// instruction set (see pair_blocks.h).
//
// The blocked loops of each family are compiled twice: in the family's loops.cpp with the
// baseline flags (SSE2 on x86-64), and in its loops_avx2.cpp with -mavx2. The processor's
// set is chosen at run time, so the library runs on any x86-64 processor. No unit is built
// with FMA: a fused multiply-add rounds once where the plain loop rounds twice.
//
// Inline code of ours that a loop unit compiles (the pair kernels, the block helpers) lives
// in an inline namespace named after the instruction set the unit is compiled for, so that
// the linker never merges the AVX2 copy of an inline function with the baseline one.
#pragma once

#include <type_traits>

#if defined(__AVX2__)
#define TAVKIT_ISA avx2
#else
#define TAVKIT_ISA baseline
#endif

#if defined(__x86_64__) || defined(__i386__)
#define TAVKIT_HAVE_AVX2_PATH 1
#else
#define TAVKIT_HAVE_AVX2_PATH 0
#endif

namespace tavkit::simd {

enum class Path : int { plain = 0, baseline = 1, avx2 = 2 };

// The fastest path this processor can run.
Path best_path();

template <Path P>
using OnPath = std::integral_constant<Path, P>;

// Whether an OnPath constant runs a blocked loop.
template <class P>
constexpr bool blocked(P) {
  return P::value != Path::plain;
}

// Calls body(OnPath<P>{}) for the path's compile-time constant and returns what it returns;
// where there is no AVX2 build, the AVX2 path runs the baseline loops.
template <class Body>
auto on_path(Path path, Body body) {
  switch (path) {
    case Path::plain:
      return body(OnPath<Path::plain>{});
    case Path::baseline:
      break;
    case Path::avx2:
#if TAVKIT_HAVE_AVX2_PATH
      return body(OnPath<Path::avx2>{});
#else
      break;
#endif
  }
  return body(OnPath<Path::baseline>{});
}

}  // namespace tavkit::simd
