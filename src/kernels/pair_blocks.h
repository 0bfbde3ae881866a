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
#include <type_traits>

#define TAVKIT_INLINE inline __attribute__((always_inline))
// For a lambda body passed to run_on: [&](auto path) TAVKIT_INLINE_LAMBDA { ... }.
#define TAVKIT_INLINE_LAMBDA __attribute__((always_inline))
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
constexpr int kBlock = 16;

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

// Kernels that test the first member's outcome on its own (the smoothed losses) declare
// kRowLanes: the vectoriser cannot vectorise a select on a value fixed for the whole block
// loop, so for them the blocked loops pass that value from a buffer, one copy per lane.
template <class Kernel>
constexpr bool wants_row_lanes = requires {
  Kernel::kRowLanes;
};

// Holds yi for term(yi, j): the value itself, or with RowLanes a buffer of copies read at
// the lane's position in the block.
template <bool RowLanes>
struct RowValue {
  alignas(64) double lanes[RowLanes ? kBlock : 1];
  double value;
  TAVKIT_INLINE explicit RowValue(double v) : value(v) {
    if constexpr (RowLanes)
      for (int t = 0; t < kBlock; ++t) lanes[t] = v;
  }
  TAVKIT_INLINE double operator[](int t) const {
    if constexpr (RowLanes) return lanes[t];
    return value;
  }
};

// add_terms_in_order with the terms term(yi, j).
template <bool RowLanes, class Term>
TAVKIT_INLINE double add_row_terms_in_order(double sum, double yi, int j0, int n, Term term) {
  const RowValue<RowLanes> row(yi);
  alignas(64) double buf[kBlock];
  for (int j = j0; j < n; j += kBlock) {
    const int len = std::min(kBlock, n - j);
    for (int t = 0; t < len; ++t) buf[t] = term(row[t], j + t);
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

// Runs body(std::integral_constant<Path, P>{}) compiled for path P: the plain and baseline
// bodies with the default instruction set, the AVX2 body with AVX2. The body and what it
// calls must be inlined (TAVKIT_INLINE, TAVKIT_INLINE_LAMBDA) for the AVX2 instantiation to
// use AVX2.
template <Path P>
using OnPath = std::integral_constant<Path, P>;

// Whether an OnPath constant runs a blocked loop.
template <class P>
constexpr bool blocked(P) {
  return P::value != Path::plain;
}

// The path for a set of `rows` observations (a group) summed with Kernel: with a cheap
// kernel, a set too small to fill a block runs the plain loop, which gives the same bits
// without the blocks' overhead; a costly kernel (one that declares kRowLanes) gains from
// vector arithmetic even on short rows.
template <class Kernel>
Path path_for_rows(Path path, int rows) {
  if constexpr (wants_row_lanes<Kernel>) return path;
  return rows >= kBlock ? path : Path::plain;
}

template <class Body>
auto run_baseline(Body& body) {
  return body(OnPath<Path::baseline>{});
}
template <class Body>
TAVKIT_TARGET_AVX2 auto run_avx2(Body& body) {
  return body(OnPath<Path::avx2>{});
}
template <class Body>
TAVKIT_INLINE auto run_on(Path path, Body body) {
  switch (path) {
    case Path::plain:
      return body(OnPath<Path::plain>{});
    case Path::baseline:
      return run_baseline(body);
    case Path::avx2:
      break;
  }
  return run_avx2(body);
}

namespace lanes {
using V4 = double __attribute__((vector_size(32)));
using V2 = double __attribute__((vector_size(16)));

template <class V>
TAVKIT_INLINE void load(V& v, const double* p) {
  __builtin_memcpy(&v, p, sizeof v);
}
template <class V>
TAVKIT_INLINE void store(double* p, const V& v) {
  __builtin_memcpy(p, &v, sizeof v);
}
}  // namespace lanes

// K running column sums g[c] = g[c] + s * (xi[c] - xj[c]) (or g[c] - ... when Subtract),
// held in vector registers: columns in lanes of four, then two, then one. Each lane does
// the scalar operations of its column, so the sums are the scalar loop's bits.
template <int K, bool Subtract>
struct ColumnSums {
  static_assert(K > 0);
  static constexpr int kQuads = K / 4;
  static constexpr bool kPair = (K % 4) >= 2;
  static constexpr bool kSingle = (K % 2) == 1;
  static constexpr int kTail = 4 * kQuads;

  lanes::V4 quad[kQuads > 0 ? kQuads : 1];
  lanes::V2 pair;
  double single;

  TAVKIT_INLINE void load_from(const double* g) {
    for (int q = 0; q < kQuads; ++q) lanes::load(quad[q], g + 4 * q);
    if constexpr (kPair) lanes::load(pair, g + kTail);
    if constexpr (kSingle) single = g[K - 1];
  }
  TAVKIT_INLINE void store_to(double* g) const {
    for (int q = 0; q < kQuads; ++q) lanes::store(g + 4 * q, quad[q]);
    if constexpr (kPair) lanes::store(g + kTail, pair);
    if constexpr (kSingle) g[K - 1] = single;
  }
  TAVKIT_INLINE void add(double s, const double* xi, const double* xj) {
#pragma GCC unroll 2
    for (int q = 0; q < kQuads; ++q) {
      lanes::V4 a, b;
      lanes::load(a, xi + 4 * q);
      lanes::load(b, xj + 4 * q);
      const lanes::V4 t = s * (a - b);
      quad[q] = Subtract ? quad[q] - t : quad[q] + t;
    }
    if constexpr (kPair) {
      lanes::V2 a, b;
      lanes::load(a, xi + kTail);
      lanes::load(b, xj + kTail);
      const lanes::V2 t = s * (a - b);
      pair = Subtract ? pair - t : pair + t;
    }
    if constexpr (kSingle) {
      const double t = s * (xi[K - 1] - xj[K - 1]);
      single = Subtract ? single - t : single + t;
    }
  }
};

// The upper triangle m[b][a] = m[b][a] + (xi[b] - xj[b]) * ((xi[a] - xj[a]) * w), b <= a < K,
// of a K-by-K matrix, one ColumnSums per column a. The lanes multiply the factors of each
// product in the other order, which gives the same value.
template <int K>
struct TriangleSums {
  TriangleSums<K - 1> rest;
  ColumnSums<K, false> last;

  // m row-major with row length stride.
  TAVKIT_INLINE void load_from(const double* m, int stride) {
    rest.load_from(m, stride);
    double column[K];
    for (int b = 0; b < K; ++b) column[b] = m[static_cast<long>(b) * stride + K - 1];
    last.load_from(column);
  }
  TAVKIT_INLINE void store_to(double* m, int stride) const {
    rest.store_to(m, stride);
    double column[K];
    last.store_to(column);
    for (int b = 0; b < K; ++b) m[static_cast<long>(b) * stride + K - 1] = column[b];
  }
  TAVKIT_INLINE void add(double w, const double* xi, const double* xj) {
    rest.add(w, xi, xj);
    last.add((xi[K - 1] - xj[K - 1]) * w, xi, xj);
  }
};
template <>
struct TriangleSums<0> {
  TAVKIT_INLINE void load_from(const double*, int) {}
  TAVKIT_INLINE void store_to(double*, int) const {}
  TAVKIT_INLINE void add(double, const double*, const double*) {}
};

// sums.add(coef(yi, j), xi, x + j * K) for j = j0 .. n-1 in order, the coefficients of a
// block computed before any is added.
template <bool RowLanes, int K, bool Subtract, class Coef>
TAVKIT_INLINE void add_row_differences_in_order(ColumnSums<K, Subtract>& sums, double yi, int j0,
                                                int n, const double* xi, const double* x,
                                                Coef coef) {
  const RowValue<RowLanes> row(yi);
  alignas(64) double buf[kBlock];
  for (int j = j0; j < n; j += kBlock) {
    const int len = std::min(kBlock, n - j);
    for (int t = 0; t < len; ++t) buf[t] = coef(row[t], j + t);
    const double* xj = x + static_cast<long>(j) * K;
    for (int t = 0; t < len; ++t) sums.add(buf[t], xi, xj + static_cast<long>(t) * K);
  }
}

// The same with the coefficients coef(j).
template <int K, bool Subtract, class Coef>
TAVKIT_INLINE void add_differences_in_order(ColumnSums<K, Subtract>& sums, int j0, int n,
                                            const double* xi, const double* x, Coef coef) {
  add_row_differences_in_order<false>(sums, 0.0, j0, n, xi, x,
                                      [&](double, int j) { return coef(j); });
}

// As add_row_differences_in_order, skipping the pairs whose keep(j) is false: a block's
// coefficients and flags are computed first, the kept pairs gathered, then added in order.
template <bool RowLanes, int K, bool Subtract, class Coef, class Keep>
TAVKIT_INLINE void add_kept_differences_in_order(ColumnSums<K, Subtract>& sums, double yi, int j0,
                                                 int n, const double* xi, const double* x,
                                                 Coef coef, Keep keep) {
  const RowValue<RowLanes> row(yi);
  alignas(64) double buf[kBlock];
  alignas(64) double kept[kBlock];
  int index[kBlock];
  for (int j = j0; j < n; j += kBlock) {
    const int len = std::min(kBlock, n - j);
    for (int t = 0; t < len; ++t) {
      buf[t] = coef(row[t], j + t);
      kept[t] = keep(j + t) ? 1.0 : 0.0;
    }
    int count = 0;
    for (int t = 0; t < len; ++t) {
      index[count] = t;
      count += kept[t] != 0.0;
    }
    const double* xj = x + static_cast<long>(j) * K;
    for (int c = 0; c < count; ++c) {
      const int t = index[c];
      sums.add(buf[t], xi, xj + static_cast<long>(t) * K);
    }
  }
}

}  // namespace tavkit::simd
