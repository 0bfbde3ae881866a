// Fast paths of the pair loops.
//
// A sum over pairs must run in its fixed order, so it is a chain of dependent additions.
// The fast paths keep that chain and take everything else off it: the terms of a block of
// pairs are computed first, with vector instructions, into a small buffer on the stack,
// and then added to the running sum one by one in pair order. Vector lanes are IEEE
// operations like the scalar ones and nothing is contracted or reassociated, so a fast
// path gives the same bits as the plain loop.
//
// Each fast path is one generic body instantiated for two instruction sets: the baseline
// (SSE2 on x86-64) and AVX2, chosen at run time when the processor has it.
#pragma once

#include <algorithm>

#define TAVKIT_INLINE inline __attribute__((always_inline))
#if defined(__x86_64__) || defined(__i386__)
#define TAVKIT_HAVE_AVX2_PATH 1
#define TAVKIT_TARGET_AVX2 __attribute__((target("avx2")))
#else
#define TAVKIT_HAVE_AVX2_PATH 0
#define TAVKIT_TARGET_AVX2
#endif

namespace tavkit::simd {

// Which loop runs: the plain scalar loop, or the blocked loop for an instruction set.
enum class Path : int { plain = 0, baseline = 1, avx2 = 2 };

// The fastest path this processor can run.
inline Path best_path() {
#if TAVKIT_HAVE_AVX2_PATH
  return __builtin_cpu_supports("avx2") ? Path::avx2 : Path::baseline;
#else
  return Path::baseline;
#endif
}

// Pairs per block: the buffer stays in L1 and on a small stack.
constexpr int kBlock = 32;

// sum + term(j0) + term(j0 + 1) + ... + term(n - 1), added in that order; the terms of a
// block are computed before any of them is added.
template <class Term>
TAVKIT_INLINE double add_terms_in_order(double sum, int j0, int n, Term term) {
  alignas(64) double buf[kBlock];
  for (int j = j0; j < n; j += kBlock) {
    const int len = std::min(kBlock, n - j);
    for (int t = 0; t < len; ++t) buf[t] = term(j + t);
    for (int t = 0; t < len; ++t) sum += buf[t];
  }
  return sum;
}

// Calls visit(j, coef(j)) for j = j0 .. n-1 in order, with the coefficients of a block
// computed before any is visited.
template <class Coef, class Visit>
TAVKIT_INLINE void visit_coefficients_in_order(int j0, int n, Coef coef, Visit visit) {
  alignas(64) double buf[kBlock];
  for (int j = j0; j < n; j += kBlock) {
    const int len = std::min(kBlock, n - j);
    for (int t = 0; t < len; ++t) buf[t] = coef(j + t);
    for (int t = 0; t < len; ++t) visit(j + t, buf[t]);
  }
}

}  // namespace tavkit::simd
