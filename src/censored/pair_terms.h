// The pair functions of the censored pair loops, and the choice among them by loss code.
// A pair enters through y_i, y_j and d = xb_i - xb_j (see kernels/pair_kernels.h).
#pragma once

#include <type_traits>

#include "kernels/pair_blocks.h"
#include "kernels/pair_kernels.h"

namespace tavkit::censored {
inline namespace TAVKIT_ISA {

// The smoothed pair loss and its derivative in d with scale factor h. kRowLanes asks the
// blocked loops to pass y_i through a per-lane buffer, so that the kernel's selects on y_i
// alone vectorise (see kernels/pair_blocks.h).
struct SmoothLoss {
  static constexpr bool kRowLanes = true;
  double h;
  double operator()(double yi, double yj, double d) const {
    return kernels::trimmed_pair_smooth_loss(yi, yj, d, h);
  }
};

struct SmoothScore {
  static constexpr bool kRowLanes = true;
  double h;
  double operator()(double yi, double yj, double d) const {
    return kernels::trimmed_pair_smooth_score(yi, yj, d, h);
  }
};

// Runs body(f) once with the pair loss of code 1, 2 or 3 (each a type of its own, so the
// pair loop is specialised per code); returns false for any other code. h is read for code
// 3 only.
template <class Body>
bool with_pair_loss(int loss, const double* h, Body body) {
  switch (loss) {
    case 1:
      body([](double yi, double yj, double d) { return kernels::trimmed_pair_sq_loss(yi, yj, d); });
      return true;
    case 2:
      body([](double yi, double yj, double d) { return kernels::trimmed_pair_loss(yi, yj, d); });
      return true;
    case 3:
      body(SmoothLoss{*h});
      return true;
    default:
      return false;
  }
}

// The same for the derivative in d of each pair loss.
template <class Body>
bool with_pair_score(int loss, const double* h, Body body) {
  switch (loss) {
    case 1:
      body(
          [](double yi, double yj, double d) { return kernels::trimmed_pair_sq_score(yi, yj, d); });
      return true;
    case 2:
      body([](double yi, double yj, double d) { return kernels::trimmed_pair_sign(yi, yj, d); });
      return true;
    case 3:
      body(SmoothScore{*h});
      return true;
    default:
      return false;
  }
}

// The coefficient of x_i - x_j in the group scores and the kernel-weighted gradient: body(f,
// subtract) with the squared loss as 2 psi, subtracted, and the other two as their pair
// derivative, added; false for any other code.
template <class Body>
bool with_score_coefficient(int loss, const double* h, Body body) {
  switch (loss) {
    case 1:
      body([](double yi, double yj,
              double d) { return 2.0 * kernels::trimmed_pair_sq_psi(yi, yj, d); },
           std::true_type{});
      return true;
    case 2:
      body([](double yi, double yj, double d) { return kernels::trimmed_pair_sign(yi, yj, d); },
           std::false_type{});
      return true;
    case 3:
      body(SmoothScore{*h}, std::false_type{});
      return true;
    default:
      return false;
  }
}

// The pairs of row i for f(y_i, y_j, xb_i - xb_j), as simd::add_pair_terms and
// simd::add_pair_differences take them. The kernel (and its scale factor) is copied into
// the row's terms, so that the block loop holds it in its own frame.
template <class F>
TAVKIT_INLINE auto index_pairs(const double* y, const double* xb, F f) {
  return [=](int i) {
    const double xbi = xb[i];
    return simd::row_terms<F>(y[i], [=](double yi, int j) { return f(yi, y[j], xbi - xb[j]); });
  };
}

}  // namespace TAVKIT_ISA
}  // namespace tavkit::censored
