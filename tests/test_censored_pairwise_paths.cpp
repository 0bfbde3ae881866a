// The fast paths of the pairwise censored objective and gradient give the plain loop's bits.
#include <gtest/gtest.h>

#include <vector>

#include "censored/pairwise_paths.h"
#include "path_data.h"

namespace {

using tavkit::simd::Path;

// Runs the plain loop once per data set and loss as the reference, then holds the objective and
// every gradient column of each fast path against it.
TEST(PairwiseCensoredPaths, FastPathsMatchThePlainLoopBitForBit) {
  std::mt19937_64 rng(3);
  for (bool wild : {false, true})
    for (int n : path_data::kSizes)
      for (int k : {1, 3, 4, 8, 11}) {
        // One generator feeds all cases in turn, so adding a size or a column count changes the
        // data of every later case.
        const auto y = path_data::grid_values(rng, n, !wild, wild);
        const auto xb = path_data::grid_values(rng, n, false, wild);
        const auto x = path_data::grid_values(rng, n * k, false, wild);
        for (int loss : {1, 2}) {
          const double plain = tavkit::censored::pairwise_censored_objective_on(
              Path::plain, y.data(), xb.data(), n, loss);
          std::vector<double> gplain(k);
          tavkit::censored::pairwise_censored_gradient_on(Path::plain, y.data(), xb.data(),
                                                          x.data(), n, gplain.data(), k, loss);
          for (Path path : path_data::fast_paths()) {
            const double fast = tavkit::censored::pairwise_censored_objective_on(
                path, y.data(), xb.data(), n, loss);
            // EXPECT_EQ on the doubles would not do here: it takes +0 and -0 as equal and fails
            // when both sides are NaN.
            EXPECT_TRUE(path_data::same_value(plain, fast))
                << "objective n=" << n << " loss=" << loss << " path=" << int(path)
                << " wild=" << wild;
            // A new buffer for each path keeps one path's gradient from standing in for entries
            // the next one fails to write.
            std::vector<double> gfast(k);
            tavkit::censored::pairwise_censored_gradient_on(path, y.data(), xb.data(), x.data(), n,
                                                            gfast.data(), k, loss);
            for (int c = 0; c < k; ++c)
              EXPECT_TRUE(path_data::same_value(gplain[c], gfast[c]))
                  << "gradient n=" << n << " k=" << k << " loss=" << loss << " path=" << int(path)
                  << " wild=" << wild << " column " << c;
          }
        }
      }
}

}  // namespace
