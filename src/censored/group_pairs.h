// Walking a group list, shared by the within-group objectives, gradients and
// second-derivative matrices.
//
// The group list is ngroups-by-2, row-major; row g holds the first and last observation
// numbers (1-based, truncated toward zero) of a run of consecutive observations. Pairs of
// a group run i = first..last-1 (outer), j = i+1..last (inner), d = xb_i - xb_j; below,
// i and j are 0-based storage indices, so a group's rows are first-1..last-1.
#pragma once

#include <cstddef>

#include "kernels/paths.h"

namespace tavkit::censored::group_list {
inline namespace TAVKIT_ISA {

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

// The size-scaled sums: for each group (one-observation rows skipped) the entries of work
// are zeroed, add_group(first, last) forms the group's unscaled sum in work, and each entry
// e of total then gathers work[e] / size. for_entries(f) calls f(e) for the entries in use.
template <class ForEntries, class AddGroup>
void add_scaled_groups(int ngroups, const double* groups, double* total, double* work,
                       ForEntries for_entries, AddGroup add_group) {
  for_each_group<OneObservationRow::skipped>(ngroups, groups, [&](int first, int last) {
    for_entries([&](std::ptrdiff_t e) { work[e] = 0.0; });
    add_group(first, last);
    const double size = group_size(first, last);
    for_entries([&](std::ptrdiff_t e) { total[e] += work[e] / size; });
  });
}

}  // namespace TAVKIT_ISA
}  // namespace tavkit::censored::group_list
