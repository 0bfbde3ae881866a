// Data for comparing the fast paths of the pair loops with the plain loop: values on a
// coarse grid so that pairs land exactly on region bounds and ties, zeros, and a few
// non-finite values, at sizes that leave every block remainder.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "kernels/paths.h"

namespace path_data {

inline std::vector<tavkit::simd::Path> fast_paths() {
  std::vector<tavkit::simd::Path> paths{tavkit::simd::Path::baseline};
  if (tavkit::simd::best_path() == tavkit::simd::Path::avx2)
    paths.push_back(tavkit::simd::Path::avx2);
  return paths;
}

// Grid values in quarters, a third of them zero; `wild` adds infinities, NaN, -0.0 and
// subnormals.
inline std::vector<double> grid_values(std::mt19937_64& rng, int n, bool nonnegative, bool wild) {
  std::uniform_int_distribution<int> q(nonnegative ? 0 : -12, 12), pick(0, 29);
  std::vector<double> v(n);
  for (auto& x : v) {
    const int p = pick(rng);
    x = p < 10 ? 0.0 : q(rng) * 0.25;
    if (wild && p == 29) {
      const double specials[] = {std::numeric_limits<double>::infinity(),
                                 -std::numeric_limits<double>::infinity(),
                                 std::numeric_limits<double>::quiet_NaN(),
                                 -0.0,
                                 4.9e-324,
                                 1e300};
      x = specials[std::uniform_int_distribution<int>(0, 5)(rng)];
    }
  }
  return v;
}

// Same bits, NaN included.
inline bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Same value with every NaN equal to every other: NaN payloads follow operand order,
// which the compiler may swap in commutative vector operations.
inline bool same_value(double a, double b) {
  return same_bits(a, b) || (std::isnan(a) && std::isnan(b));
}

// Runs run(path) on the plain loop and on every fast path this processor has: each output
// of a fast path must be the plain loop's value. describe(out) streams the case's name.
template <class Run, class Describe>
void expect_fast_paths_match(Run run, Describe describe) {
  const auto plain = run(tavkit::simd::Path::plain);
  for (tavkit::simd::Path path : fast_paths()) {
    const auto fast = run(path);
    std::ostringstream where;
    describe(where);
    where << " path=" << static_cast<int>(path);
    ASSERT_EQ(plain.size(), fast.size()) << where.str();
    for (size_t e = 0; e < plain.size(); ++e)
      EXPECT_TRUE(same_value(plain[e], fast[e])) << where.str() << " output " << e;
  }
}

inline const int kSizes[] = {0, 1, 2, 3, 5, 31, 32, 33, 34, 63, 65, 97, 130};

}  // namespace path_data
