// Walking a group list and the pairs inside each group, shared by the within-group
// objectives, gradients and second-derivative matrices.
//
// The group list is ngroups-by-2, row-major; row g holds the first and last observation
// numbers (1-based, truncated toward zero) of a run of consecutive observations. Pairs of
// a group run i = first..last-1 (outer), j = i+1..last (inner), d = xb_i - xb_j; below,
// i and j are 0-based storage indices.
#pragma once

#include <cstddef>
#include <type_traits>

namespace tavkit::censored::group_list {

// What a row with first = last does to the scan.
enum class OneObservationRow { ends_scan, skipped };

// Group size last - first + 1 as a real (0 or negative for a reversed row).
inline double group_size(int first, int last) {
  return static_cast<double>(last) - static_cast<double>(first) + 1.0;
}

// Calls visit(first, last) for the rows in order, with first = last rows treated as Row says.
template <OneObservationRow Row, class Visit>
void for_each_group(int ngroups, const double* groups, Visit visit) {
  for (int g = 0; g < ngroups; ++g) {
    const int first = static_cast<int>(groups[2 * static_cast<std::ptrdiff_t>(g)]);
    const int last = static_cast<int>(groups[2 * static_cast<std::ptrdiff_t>(g) + 1]);
    if (first == last) {
      if constexpr (Row == OneObservationRow::ends_scan) return;
      continue;
    }
    visit(first, last);
  }
}

// Calls body(std::integral_constant<int, K>{}) with K = k when 1 <= k <= Max, so that the
// per-pair sums can be kept in registers for a column count known at compile time, and
// with K = 0 (k known only at run time) otherwise.
template <int Max, class Body>
void with_columns(int k, Body body) {
  if constexpr (Max == 0) {
    body(std::integral_constant<int, 0>{});
  } else if (k == Max) {
    body(std::integral_constant<int, Max>{});
  } else {
    with_columns<Max - 1>(k, body);
  }
}

// Row i of an n-by-k row-major matrix.
inline const double* row(const double* x, int i, int k) {
  return x + static_cast<std::ptrdiff_t>(i) * k;
}

}  // namespace tavkit::censored::group_list
