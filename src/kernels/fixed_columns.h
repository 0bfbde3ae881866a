// Dispatch of a column count to a compile-time constant, so that per-column sums of a few
// regressors live in registers. Each column's sum is formed in the same order whatever the
// dispatch, so the results are the same bits.
#pragma once

#include <type_traits>

#include "kernels/paths.h"

namespace tavkit::kernels {
inline namespace TAVKIT_ISA {

// Largest column count with loops specialised for it.
constexpr int kMaxFixedColumns = 8;

template <int K>
using Columns = std::integral_constant<int, K>;

// Calls body(Columns<k>{}) for 1 <= k <= kMaxFixedColumns, and body(Columns<0>{}) (columns
// known only at run time) otherwise; returns what body returns.
template <int K = 1, class Body>
auto with_fixed_columns(int k, Body body) {
  if constexpr (K > kMaxFixedColumns) {
    return body(Columns<0>{});
  } else {
    if (k == K) return body(Columns<K>{});
    return with_fixed_columns<K + 1>(k, body);
  }
}

}  // namespace TAVKIT_ISA
}  // namespace tavkit::kernels
