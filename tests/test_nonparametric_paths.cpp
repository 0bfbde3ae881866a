// The fast paths of the kernel regression smoothers and the normal-weight average-derivative
// sums give the plain loop's bits.
#include <gtest/gtest.h>

#include <vector>

#include "nonparametric/nonparametric_paths.h"
#include "path_data.h"

namespace {

using tavkit::simd::Path;
namespace np = tavkit::nonparametric;

// Regressors on a grid of quarters: squared distances land exactly on the supports 1 and 20.
TEST(NonparametricPairPaths, KernelRegressionMatchesThePlainLoopBitForBit) {
  // One generator feeds every combination in turn, so each draws its own data, and the fixed seed
  // makes a failing combination repeatable. Adding, dropping or reordering a loop value shifts the
  // draws of all combinations after it.
  std::mt19937_64 rng(17);
  for (bool wild : {false, true})
    for (int n : path_data::kSizes)
      for (int k : {1, 2, 3, 4, 5})
        for (int code : {1, 2, 3, 4}) {
          const auto y = path_data::grid_values(rng, n, false, wild);
          const auto x = path_data::grid_values(rng, n * k, false, wild);
          auto run = [&](Path path) {
            // Each of the two calls below fills a segment of 4n: n values, n values, then 2n of
            // work. With n = 3 the first call starts at 0, 3 and 6 and the second at 12, 15 and
            // 18, which leaves element 24 as a spare that must stay -7 on both paths. The fill
            // also exposes an entry that only one path writes.
            std::vector<double> out(8 * static_cast<size_t>(n) + 1, -7.0);
            double* p = out.data();
            np::kernel_regression_on(path, y.data(), x.data(), n, k, code, p, p + n, p + 2 * n);
            p += 4 * n;
            // The argument n % 2 is 0 for even sizes and 1 for odd ones, which varies it without
            // another loop.
            np::kernel_regression_guarded_on(path, y.data(), x.data(), n, k, code, n % 2, p, p + n,
                                             p + 2 * n);
            return out;
          };
          const auto plain = run(Path::plain);
          for (Path path : path_data::fast_paths()) {
            const auto fast = run(path);
            for (size_t e = 0; e < plain.size(); ++e)
              EXPECT_TRUE(path_data::same_value(plain[e], fast[e]))
                  << "n=" << n << " k=" << k << " code=" << code << " wild=" << wild
                  << " path=" << static_cast<int>(path) << " output " << e;
          }
        }
}

TEST(NonparametricPairPaths, NormalAverageDerivativeMatchesThePlainLoopBitForBit) {
  std::mt19937_64 rng(19);
  for (bool wild : {false, true})
    for (int n : path_data::kSizes)
      for (int k : {1, 2, 3, 4, 5})
        for (int m : {1, 2, 3, 4}) {
          const auto y = path_data::grid_values(rng, n * m, false, wild);
          const auto x = path_data::grid_values(rng, n * k, false, wild);
          auto run = [&](Path path) {
            // The sums, then the scratch (which keeps the last pair's difference).
            std::vector<double> out(static_cast<size_t>(k) * m + k, -7.0);
            // The scratch starts right after the k * m sums: with k = 2 and m = 3 the sums take
            // elements 0 to 5 and the scratch 6 and 7.
            np::average_derivative_normal_on(path, y.data(), x.data(), n, m, k, out.data() + k * m,
                                             out.data());
            return out;
          };
          const auto plain = run(Path::plain);
          for (Path path : path_data::fast_paths()) {
            const auto fast = run(path);
            for (size_t e = 0; e < plain.size(); ++e)
              EXPECT_TRUE(path_data::same_value(plain[e], fast[e]))
                  << "n=" << n << " k=" << k << " m=" << m << " wild=" << wild
                  << " path=" << static_cast<int>(path) << " output " << e;
          }
        }
}

}  // namespace
