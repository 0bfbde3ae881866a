// The fast paths of the truncated pair objectives give the plain loop's bits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "path_data.h"
#include "truncated/truncated_paths.h"

namespace {

using tavkit::simd::Path;
namespace tru = tavkit::truncated;

// Each case draws its inputs once, then a lambda runs the three objective functions on a requested
// path and packs their results into one vector for the shared comparison. The generator is seeded
// once, outside the loops, so adding a size or a draw changes the data of every later case.
TEST(TruncatedPairPaths, FastPathsMatchThePlainLoopBitForBit) {
  std::mt19937_64 rng(9);
  for (bool wild : {false, true})
    for (int n : path_data::kSizes)
      for (int k : {1, 3}) {
        const int m = 3;
        const auto y = path_data::grid_values(rng, n, !wild, wild);
        const auto xb = path_data::grid_values(rng, n, false, wild);
        const auto x = path_data::grid_values(rng, n * k, false, wild);
        const auto bmat = path_data::grid_values(rng, k * m, false, false);
        const auto xbmat = path_data::grid_values(rng, n * m, false, wild);
        // The objectives tests show the exports rejecting loss 3, so it covers an invalid code
        // beside the two valid ones.
        for (int loss : {1, 2, 3}) {
          auto run = [&](Path path) {
            // With m = 3, slot 0 holds the full objective, slots 1 to 3 the candidates and 4 to 6
            // the index objectives. Starting from zeros gives any slot left unwritten the same
            // value on each path.
            std::vector<double> out(1 + 2 * m), work(n + 1);
            out[0] = tru::truncated_pair_objective_on(path, y.data(), xb.data(), n, loss);
            tru::truncated_candidate_objectives_on(path, y.data(), x.data(), n, k, m, bmat.data(),
                                                   work.data(), loss, out.data() + 1);
            tru::truncated_index_objectives_on(path, y.data(), n, m, xbmat.data(), loss,
                                               out.data() + 1 + m);
            return out;
          };
          path_data::expect_fast_paths_match(run, [&](std::ostream& out) {
            out << "n=" << n << " k=" << k << " loss=" << loss << " wild=" << wild;
          });
        }
      }
}

}  // namespace
