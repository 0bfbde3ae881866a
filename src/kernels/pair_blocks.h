// Fast paths of the pair loops.
//
// A sum over pairs must run in its fixed order, so it is a chain of dependent additions.
// The fast paths keep that chain and take everything else off it: the terms of a block of
// pairs are computed first, with vector instructions, into a small buffer on the stack,
// and then added to the running sum one by one in pair order. Vector lanes are IEEE
// operations like the scalar ones and nothing is contracted or reassociated, so a fast
// path gives the same bits as the plain loop.
//
// Each family writes its loops once, as templates on the path (paths.h), with the pair
// term passed to the skeletons below; its loops.cpp and loops_avx2.cpp instantiate them for
// the baseline and the AVX2 instruction sets. The instruction set comes from the unit's
// flags, so an inline helper is AVX2 code in the AVX2 unit whether or not it is inlined;
// TAVKIT_INLINE and TAVKIT_FLATTEN (on a loop function whose lambdas the compiler would
// leave apart) only keep the hot loops in one piece for speed.
#pragma once

#include <algorithm>
#include <type_traits>

#include "kernels/paths.h"

#define TAVKIT_INLINE inline __attribute__((always_inline))
#define TAVKIT_FLATTEN __attribute__((flatten))

namespace tavkit::simd {
inline namespace TAVKIT_ISA {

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

// Runs body(p) for a set of `rows` observations (a group) summed with Kernel on the
// blocked path p, or body on the plain path: with a cheap kernel, a set too small to fill a
// block runs the plain loop, which gives the same bits without the blocks' overhead; a
// costly kernel (one that declares kRowLanes) gains from vector arithmetic even on short
// rows.
template <class Kernel, Path P, class Body>
TAVKIT_INLINE auto on_rows(OnPath<P> p, int rows, Body body) {
  if constexpr (P != Path::plain && !wants_row_lanes<Kernel>) {
    if (rows < kBlock) return body(OnPath<Path::plain>{});
  }
  return body(p);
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

// The value the pair objectives return for a loss code they do not define.
constexpr double kInvalidLoss = -9.99e100;

// n(n-1) as a real number, the scale of a sum over the unordered pairs of n observations
// (times 2); 0 for fewer than two observations, so the scaled sums are 0/0.
inline double pair_denominator(int n) {
  const double dn = static_cast<double>(n);
  return dn * (dn - 1.0);
}

// The pair-loop skeleton every family instantiates with its pair term.
//
// Pairs of the rows begin..end-1 in one of two orders: with Partners::later, row i pairs
// with j = i+1..end-1 (i = begin..end-2); with Partners::earlier, with j = begin..i-1
// (i = begin+1..end-1).
enum class Partners { later, earlier };

template <Partners Order>
TAVKIT_INLINE int first_row(int begin) {
  return Order == Partners::later ? begin : begin + 1;
}
template <Partners Order>
TAVKIT_INLINE int rows_end(int end) {
  return Order == Partners::later ? end - 1 : end;
}
template <Partners Order>
TAVKIT_INLINE int partners_begin(int begin, int i) {
  return Order == Partners::later ? i + 1 : begin;
}
template <Partners Order>
TAVKIT_INLINE int partners_end(int end, int i) {
  return Order == Partners::later ? end : i;
}

struct EveryPair {
  TAVKIT_INLINE bool operator()(int) const { return true; }
};

// The pairs of one row i: term(lane, j) is pair (i, j)'s term, lane the row's own value
// (passed through per-lane copies when RowLanes, see wants_row_lanes), and keep(j) whether
// the pair enters at all. Built by row_terms from the row's values.
template <bool RowLanes, class Term, class Keep>
struct RowTerms {
  static constexpr bool kRowLanes = RowLanes;
  static constexpr bool kKeepsEvery = std::is_same_v<Keep, EveryPair>;
  double lane;
  Term term;
  Keep keep;
};

// The row's terms for a pair kernel of type Kernel (whose kRowLanes, if any, decides).
template <class Kernel, class Term, class Keep = EveryPair>
TAVKIT_INLINE RowTerms<wants_row_lanes<Kernel>, Term, Keep> row_terms(double lane, Term term,
                                                                      Keep keep = {}) {
  return {lane, term, keep};
}

// sum + the term of every pair, added in pair order; row(i) returns row i's RowTerms.
template <Partners Order, bool Blocked, class Row>
TAVKIT_INLINE double add_pair_terms(double sum, int begin, int end, Row row) {
  for (int i = first_row<Order>(begin); i < rows_end<Order>(end); ++i) {
    const auto r = row(i);
    const int j0 = partners_begin<Order>(begin, i);
    const int j1 = partners_end<Order>(end, i);
    if constexpr (Blocked) {
      sum = add_row_terms_in_order<decltype(r)::kRowLanes>(sum, r.lane, j0, j1, r.term);
    } else {
      for (int j = j0; j < j1; ++j) sum += r.term(r.lane, j);
    }
  }
  return sum;
}

// sum[c] = sum[c] + s * (x_ic - x_jc), or sum[c] - s * (x_ic - x_jc) when Subtract, with
// s = term(lane, j), over the kept pairs in pair order. x is row-major with K columns fixed
// at compile time (K = 0: k at run time). For K > 0 the sums run in locals (in vector
// registers on the blocked paths) and are stored once.
template <Partners Order, int K, bool Subtract, bool Blocked, class Row>
TAVKIT_INLINE void add_pair_differences(const double* x, int k, int begin, int end, double* sum,
                                        Row row) {
  using Terms = decltype(row(begin));
  const int cols = K > 0 ? K : k;
  auto row_of = [=](int i) { return x + static_cast<long>(i) * cols; };
  if constexpr (Blocked && K > 0) {
    ColumnSums<K, Subtract> sums;
    sums.load_from(sum);
    for (int i = first_row<Order>(begin); i < rows_end<Order>(end); ++i) {
      const auto r = row(i);
      const int j0 = partners_begin<Order>(begin, i);
      const int j1 = partners_end<Order>(end, i);
      if constexpr (Terms::kKeepsEvery) {
        add_row_differences_in_order<Terms::kRowLanes>(sums, r.lane, j0, j1, row_of(i), x, r.term);
      } else {
        add_kept_differences_in_order<Terms::kRowLanes>(sums, r.lane, j0, j1, row_of(i), x, r.term,
                                                        r.keep);
      }
    }
    sums.store_to(sum);
    return;
  }
  double local[K > 0 ? K : 1];
  double* acc = K > 0 ? local : sum;
  if constexpr (K > 0)
    for (int c = 0; c < K; ++c) local[c] = sum[c];
  for (int i = first_row<Order>(begin); i < rows_end<Order>(end); ++i) {
    const auto r = row(i);
    const int j0 = partners_begin<Order>(begin, i);
    const int j1 = partners_end<Order>(end, i);
    const double* xi = row_of(i);
    auto add = [&](int j, double s) {
      const double* xj = row_of(j);
#pragma GCC unroll 8
      for (int c = 0; c < cols; ++c) {
        const double t = s * (xi[c] - xj[c]);
        acc[c] = Subtract ? acc[c] - t : acc[c] + t;
      }
    };
    if constexpr (Blocked && Terms::kKeepsEvery) {
      // Columns known only at run time: the block's coefficients still come first.
      visit_coefficients_in_order(
          j0, j1, [&](int j) { return r.term(r.lane, j); }, add);
    } else {
      for (int j = j0; j < j1; ++j) {
        if (!r.keep(j)) continue;
        add(j, r.term(r.lane, j));
      }
    }
  }
  if constexpr (K > 0)
    for (int c = 0; c < K; ++c) sum[c] = local[c];
}

}  // namespace TAVKIT_ISA
}  // namespace tavkit::simd
