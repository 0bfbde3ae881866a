// Trimmed pair losses of the censored pairwise estimators, and the smooth polynomial
// family behind their smoothed form.
//
// A pair enters through the outcomes y_i, y_j and d = xb_i - xb_j (first member minus
// second). The absolute and smoothed members share one case analysis, in this order:
// both outcomes exactly zero -> 0; -y_j <= d <= y_i -> middle; d < -y_j -> lower;
// otherwise upper. Comparisons are exact; the bounds of the middle case are inclusive.
// Every case choice is a select, so the pair loops compile without data branches.
// Polynomials are evaluated left to right with powers written out as products: c*t^2 is
// c * t * t, never c * (t * t), so that the rounding is fixed.
#pragma once

#include <algorithm>
#include <cmath>

#include "kernels/paths.h"

namespace tavkit::kernels {
inline namespace TAVKIT_ISA {

constexpr double kSmoothSaturation = 16.0;  // S(t) beyond |t| > 1
constexpr double kSmoothAbsAtOne = 11.0;    // A(1)

inline double indicator(bool c) { return c ? 1.0 : 0.0; }

// h*S(u*h) with S(t) = 30t - 20t^3 + 6t^5 on [-1, 1], +-16 outside.
inline double smooth_sign(double u, double h) {
  const double t = u * h;
  const double inner = h * (30.0 * t - 20.0 * t * t * t + 6.0 * t * t * t * t * t);
  const double outer = h * (t > 1.0 ? kSmoothSaturation : -kSmoothSaturation);
  return (t >= -1.0 && t <= 1.0) ? inner : outer;
}

// d/du smooth_sign(u, h) = 30 h^2 (1 - t^2)^2 on [-1, 1], 0 outside.
inline double smooth_sign_slope(double u, double h) {
  const double t = u * h;
  const double w = 1.0 - t * t;
  const double inner = 30.0 * h * h * w * w;
  return (t >= -1.0 && t <= 1.0) ? inner : 0.0;
}

// A(u*h) with A(t) = t^6 - 5t^4 + 15t^2 on [-1, 1], 11 + 16(|t| - 1) outside.
inline double smooth_abs(double u, double h) {
  const double t = u * h;
  const double inner = t * t * t * t * t * t - 5.0 * t * t * t * t + 15.0 * t * t;
  const double outer = kSmoothAbsAtOne + kSmoothSaturation * (std::fabs(t) - 1.0);
  return (t >= -1.0 && t <= 1.0) ? inner : outer;
}

// The shared case analysis, as masks so that the choice compiles to selects.
struct PairRegion {
  bool zero, middle, lower;
};
inline PairRegion pair_region(double yi, double yj, double d) {
  return {static_cast<bool>((yi == 0.0) & (yj == 0.0)), static_cast<bool>((-yj <= d) & (d <= yi)),
          d < -yj};
}
inline double select_case(PairRegion r, double middle, double lower, double upper) {
  return r.zero ? 0.0 : (r.middle ? middle : (r.lower ? lower : upper));
}

// Trimmed absolute pair loss.
inline double trimmed_pair_loss(double yi, double yj, double d) {
  const double middle = std::fabs(yi - yj - d);
  const double lower = yi - (d + yj) * indicator(yi > 0.0);
  const double upper = yj + (d - yi) * indicator(yj > 0.0);
  return select_case(pair_region(yi, yj, d), middle, lower, upper);
}

// Derivative of trimmed_pair_loss in d.
inline double trimmed_pair_sign(double yi, double yj, double d) {
  const double r = yi - yj - d;
  const double middle = r < 0.0 ? 1.0 : (r > 0.0 ? -1.0 : 0.0);
  const double lower = -indicator(yi > 0.0);
  const double upper = indicator(yj > 0.0);
  return select_case(pair_region(yi, yj, d), middle, lower, upper);
}

// max(y_i, d) - max(y_j, -d) - d: the residual difference with each member trimmed.
inline double trimmed_pair_residual(double yi, double yj, double d) {
  return std::max(yi, d) - std::max(yj, -d) - d;
}

// Trimmed squared pair loss; no both-zero rule. The linear continuations need strict tests.
inline double trimmed_pair_sq_loss(double yi, double yj, double d) {
  const double r = trimmed_pair_residual(yi, yj, d);
  const double above = d > yi ? 2.0 * yj * (d - yi) : 0.0;
  const double below = -d > yj ? 2.0 * yi * (-d - yj) : 0.0;
  return r * r + above + below;
}

// psi of the squared pair: trimmed_pair_sq_score = -2 psi.
inline double trimmed_pair_sq_psi(double yi, double yj, double d) {
  const double dp = std::max(d, 0.0);
  const double dm = std::max(-d, 0.0);
  return indicator(dp <= yi) * (yi - dp) - indicator(dm <= yj) * (yj - dm);
}

// Derivative of trimmed_pair_sq_loss in d.
inline double trimmed_pair_sq_score(double yi, double yj, double d) {
  return -2.0 * trimmed_pair_sq_psi(yi, yj, d);
}

// Smoothed trimmed absolute pair loss with scale factor h.
inline double trimmed_pair_smooth_loss(double yi, double yj, double d, double h) {
  const double middle = smooth_abs(yi - yj - d, h);
  const double lower = smooth_abs(yi, h) - (d + yj) * smooth_sign(yi, h);
  const double upper = smooth_abs(yj, h) + (d - yi) * smooth_sign(yj, h);
  return select_case(pair_region(yi, yj, d), middle, lower, upper);
}

// Derivative of trimmed_pair_smooth_loss in d.
inline double trimmed_pair_smooth_score(double yi, double yj, double d, double h) {
  const double middle = -smooth_sign(yi - yj - d, h);
  const double lower = -smooth_sign(yi, h);
  const double upper = -smooth_sign(-yj, h);
  return select_case(pair_region(yi, yj, d), middle, lower, upper);
}

}  // namespace TAVKIT_ISA
}  // namespace tavkit::kernels
