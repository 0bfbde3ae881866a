// Kernel weights of the smoothed rank, binary-choice and kernel-weighted pair routines.
// None carries a bandwidth: callers scale their arguments first. Polynomials are evaluated
// left to right with powers written out as products (c * w * w for c w^2).
#pragma once

#include <cmath>

#include "kernels/paths.h"

namespace tavkit::kernels {
inline namespace TAVKIT_ISA {

constexpr double kSqrt5 = 2.23606797749979;   // the double nearest sqrt(5) as a decimal
constexpr double kEpanechnikovSlope = 0.2;    // 1 - 0.2 x^2: unnormalised, 1 at 0
constexpr double kBiweightScale = 0.9375;     // 15/16
constexpr double kBiweightCdfScale = 0.0625;  // 1/16, times 15 in the formula
constexpr double kTwoThirdsTwelveDigits = 0.666666666667;  // not 2/3: kept as the decimal
constexpr double kOneFifth = 0.2;

// 1 - (0.2 x) x on |x| <= sqrt(5) (inclusive), 0 outside and for NaN.
inline double epanechnikov_sqrt5(double x) {
  return std::fabs(x) <= kSqrt5 ? 1.0 - (kEpanechnikovSlope * x) * x : 0.0;
}

// 0.9375 (1 - x^2)^2 on [-1, 1], 0 outside.
inline double biweight(double x) {
  const double w = 1.0 - x * x;
  return (x >= -1.0 && x <= 1.0) ? kBiweightScale * w * w : 0.0;
}

// Integral of biweight from 0 to x, clipped to -0.5 / 0.5 at and beyond -1 / 1.
inline double biweight_cdf_centered(double x) {
  const double poly = 15.0 * kBiweightCdfScale *
                      (x - kTwoThirdsTwelveDigits * x * x * x + kOneFifth * x * x * x * x * x);
  return x <= -1.0 ? -0.5 : (x >= 1.0 ? 0.5 : poly);
}

}  // namespace TAVKIT_ISA
}  // namespace tavkit::kernels
