// Dispatch of a column count to a compile-time constant, so that per-column sums of a few
// regressors live in registers. Each column's sum is formed in the same order whatever the
// dispatch, so the results are the same bits.
#pragma once

#include <type_traits>

namespace tavkit::kernels {

constexpr int kFixedColumnsMax = 8;

// Calls body(std::integral_constant<int, k>{}) for 1 <= k <= kFixedColumnsMax, and
// body(std::integral_constant<int, 0>{}) (columns known only at run time) otherwise; returns
// what body returns.
template <class Body>
auto with_fixed_columns(int k, Body body) {
  switch (k) {
    case 1:
      return body(std::integral_constant<int, 1>{});
    case 2:
      return body(std::integral_constant<int, 2>{});
    case 3:
      return body(std::integral_constant<int, 3>{});
    case 4:
      return body(std::integral_constant<int, 4>{});
    case 5:
      return body(std::integral_constant<int, 5>{});
    case 6:
      return body(std::integral_constant<int, 6>{});
    case 7:
      return body(std::integral_constant<int, 7>{});
    case 8:
      return body(std::integral_constant<int, 8>{});
    default:
      return body(std::integral_constant<int, 0>{});
  }
}

}  // namespace tavkit::kernels
