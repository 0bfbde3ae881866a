// The fast path of the middle-pair count gives the plain loop's count.
#include <gtest/gtest.h>

#include "path_data.h"
#include "prep/prep_paths.h"

namespace {

using tavkit::simd::Path;

TEST(PrepPairPaths, MiddlePairCountMatchesThePlainLoop) {
  std::mt19937_64 rng(13);
  for (bool wild : {false, true})
    for (int n : path_data::kSizes) {
      const auto y = path_data::grid_values(rng, n, !wild, wild);
      const auto xb = path_data::grid_values(rng, n, false, wild);
      const auto plain = tavkit::prep::middle_pair_count_on(Path::plain, y.data(), xb.data(), n);
      for (Path path : path_data::fast_paths())
        EXPECT_EQ(plain, tavkit::prep::middle_pair_count_on(path, y.data(), xb.data(), n))
            << "n=" << n << " wild=" << wild << " path=" << static_cast<int>(path);
    }
}

}  // namespace
