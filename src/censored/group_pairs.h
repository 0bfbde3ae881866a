// Walking a group list, shared by the within-group objectives, gradients, second-derivative
// matrices and score products.
//
// The group list is ngroups-by-2, row-major; row g holds the first and last observation
// numbers (1-based, truncated toward zero) of a run of consecutive observations. Pairs of
// a group run i = first..last-1 (outer), j = i+1..last (inner), d = xb_i - xb_j; below,
// i and j are 0-based storage indices, so a group's rows are first-1..last-1.
#pragma once

#include <cstddef>

#include "kernels/pair_blocks.h"

namespace tavkit::censored::group_list {
inline namespace TAVKIT_ISA {

// What a row with first = last does to the scan: end it, be skipped, or count as a group
// of one observation (no pairs).
enum class OneObservationRow { ends_scan, skipped, visited };

// Group size last - first + 1 as a real (0 or negative for a reversed row).
inline double group_size(int first, int last) {
  return static_cast<double>(last) - static_cast<double>(first) + 1.0;
}

// Calls visit(g, first, last) for the rows g in order, with first = last rows treated as
// Row says.
template <OneObservationRow Row, class Visit>
void for_each_group(int ngroups, const double* groups, Visit visit) {
  for (int g = 0; g < ngroups; ++g) {
    const int first = static_cast<int>(groups[2 * static_cast<std::ptrdiff_t>(g)]);
    const int last = static_cast<int>(groups[2 * static_cast<std::ptrdiff_t>(g) + 1]);
    if (first == last) {
      if constexpr (Row == OneObservationRow::ends_scan) return;
      if constexpr (Row == OneObservationRow::skipped) continue;
    }
    visit(g, first, last);
  }
}

// ---- Many small groups ----
// A group of fewer than simd::kBlock observations gives its rows too few partners to fill
// the blocks of the row loops. The blocked paths instead gather the pairs of consecutive
// small groups in pair order into one buffer, compute their terms together with vector
// instructions, and then hand the buffered groups over in order, so that the additions
// run as in the plain loop, pair by pair and group by group.

constexpr int kGroupBlockPairs = 256;  // a small group has at most 15 * 14 / 2 = 105 pairs

// Pairs of consecutive small groups with their terms; group q's pairs are
// begin[q] .. begin[q + 1] - 1, in pair order (for_group_pairs).
struct GroupPairBlock {
  alignas(64) double yi[kGroupBlockPairs];
  alignas(64) double yj[kGroupBlockPairs];
  alignas(64) double d[kGroupBlockPairs];
  alignas(64) double term[kGroupBlockPairs];
  int row[kGroupBlockPairs];    // the group's row of the list
  int first[kGroupBlockPairs];  // its first and last observation numbers
  int last[kGroupBlockPairs];
  int begin[kGroupBlockPairs + 1];
  int ngroups = 0;
  int npairs = 0;
};

// Calls f(i, j) for the pairs of the group of `rows` observations from row i0, in pair
// order; Rows is the count at compile time (0: rows).
template <int Rows, class F>
TAVKIT_INLINE void visit_group_pairs(int i0, int rows, F f) {
  const int count = Rows > 0 ? Rows : rows;
#pragma GCC unroll 8
  for (int i = i0; i < i0 + count - 1; ++i) {
#pragma GCC unroll 8
    for (int j = i + 1; j < i0 + count; ++j) f(i, j);
  }
}

// The same with the loops unrolled for the group sizes of panels, 2 to 8.
constexpr int kMaxUnrolledGroup = 8;
template <int Rows = 2, class F>
TAVKIT_INLINE void for_group_pairs(int i0, int rows, F f) {
  if constexpr (Rows > kMaxUnrolledGroup) {
    visit_group_pairs<0>(i0, rows, f);
  } else {
    if (rows == Rows) return visit_group_pairs<Rows>(i0, rows, f);
    for_group_pairs<Rows + 1>(i0, rows, f);
  }
}

// Appends the pairs of the group of `rows` observations from row i0 to the buffer. One copy
// serves every loop of a unit: the unrolled pair loops are large.
__attribute__((noinline)) inline void buffer_group_pairs(GroupPairBlock& b, int i0, int rows,
                                                         const double* y, const double* xb) {
  int p = b.npairs;
  for_group_pairs(i0, rows, [&](int i, int j) {
    b.yi[p] = y[i];
    b.yj[p] = y[j];
    b.d[p] = xb[i] - xb[j];
    ++p;
  });
  b.npairs = p;
}

// The scan of for_each_group<Row> on a blocked path: small groups are buffered, their pair
// terms term(y_i, y_j, d) computed a buffer at a time and handed to consume(block); a group
// of kBlock observations or more goes to large(g, first, last) on its own, after the groups
// buffered before it.
template <OneObservationRow Row, class Term, class Consume, class Large>
void scan_groups_in_blocks(int ngroups, const double* groups, const double* y, const double* xb,
                           Term term, Consume consume, Large large) {
  GroupPairBlock b;
  auto flush = [&] {
    if (b.ngroups == 0) return;
    b.begin[b.ngroups] = b.npairs;
    for (int p = 0; p < b.npairs; ++p) b.term[p] = term(b.yi[p], b.yj[p], b.d[p]);
    consume(static_cast<const GroupPairBlock&>(b));
    b.ngroups = 0;
    b.npairs = 0;
  };
  for_each_group<Row>(ngroups, groups, [&](int g, int first, int last) {
    // A reversed row (last < first) is a group without pairs.
    const int rows = last >= first ? last - first + 1 : 0;
    if (rows >= simd::kBlock) {
      flush();
      large(g, first, last);
      return;
    }
    if (b.npairs + rows * (rows - 1) / 2 > kGroupBlockPairs || b.ngroups == kGroupBlockPairs)
      flush();
    const int q = b.ngroups++;
    b.row[q] = g;
    b.first[q] = first;
    b.last[q] = last;
    b.begin[q] = b.npairs;
    buffer_group_pairs(b, first - 1, rows, y, xb);
  });
  flush();
}

// The groups of the list on path P. whole(g, first, last, path) sums one group with the row
// loops on the given path: the plain loop on the plain path, where every group goes to it;
// on a blocked path it takes the large groups, and with Buffered the small groups are
// gathered and go to block(b) (see scan_groups_in_blocks); without, they go to whole too.
template <simd::Path P, OneObservationRow Row, bool Buffered, class Term, class Whole, class Block>
void scan_groups(int ngroups, const double* groups, const double* y, const double* xb, Term term,
                 Whole whole, Block block) {
  if constexpr (P == simd::Path::plain || !Buffered) {
    for_each_group<Row>(ngroups, groups, [&](int g, int first, int last) {
      whole(g, first, last, simd::OnPath<P>{});
    });
  } else {
    scan_groups_in_blocks<Row>(
        ngroups, groups, y, xb, term, block,
        [&](int g, int first, int last) { whole(g, first, last, simd::OnPath<P>{}); });
  }
}

// sums.add(term, x_i, x_j) for the pairs of buffered group q in order, x row-major with K
// columns (simd::ColumnSums or simd::TriangleSums). Unrolled unrolls the pair loops for the
// small group sizes: a gain for column sums, not for the larger code of the triangles.
template <int K, bool Unrolled, class Sums>
TAVKIT_INLINE void add_group_block(Sums& sums, const GroupPairBlock& b, int q, const double* x) {
  const int first = b.first[q];
  const int rows = b.last[q] >= first ? b.last[q] - first + 1 : 0;
  int p = b.begin[q];
  auto add = [&](int i, int j) {
    sums.add(b.term[p++], x + static_cast<std::ptrdiff_t>(i) * K,
             x + static_cast<std::ptrdiff_t>(j) * K);
  };
  if constexpr (Unrolled) {
    for_group_pairs(first - 1, rows, add);
  } else {
    visit_group_pairs<0>(first - 1, rows, add);
  }
}

}  // namespace TAVKIT_ISA
}  // namespace tavkit::censored::group_list
