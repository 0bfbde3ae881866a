// The fast paths of the concordance count, the smoothed rank correlation, the pairwise
// logit and the gradients of the binary family give the plain loop's bits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "binary/binary_paths.h"
#include "path_data.h"

namespace {

using tavkit::simd::Path;
namespace bin = tavkit::binary;

// Grid values in quarters, so that differences land exactly on the kernel supports (+-1 and
// +-sqrt(5) after scaling) and outcomes tie; with `wild`, non-finite values too.
struct Case {
  int n, k;
  bool wild;
  std::vector<double> y, xb, x, e, z;
};

std::vector<Case> cases() {
  std::mt19937_64 rng(5);
  std::vector<Case> out;
  for (bool wild : {false, true})
    for (int n : path_data::kSizes)
      for (int k : {1, 2, 3, 4, 6, 8, 9}) {
        Case c{n, k, wild, {}, {}, {}, {}, {}};
        c.y = path_data::grid_values(rng, n, true, wild);
        for (double& v : c.y) v = wild ? v : (v > 1.0 ? 1.0 : 0.0);  // binary unless wild
        c.xb = path_data::grid_values(rng, n, false, wild);
        c.x = path_data::grid_values(rng, n * k, false, wild);
        c.e = path_data::grid_values(rng, n, true, wild);
        for (double& v : c.e) v = v + 0.5;
        c.z = path_data::grid_values(rng, n, false, wild);
        for (double& v : c.z) v *= 2.23606797749979;
        out.push_back(std::move(c));
      }
  return out;
}

std::string where(const Case& c) {
  return "n=" + std::to_string(c.n) + " k=" + std::to_string(c.k) +
         " wild=" + std::to_string(c.wild);
}

TEST(BinaryPairPaths, FastPathsMatchThePlainLoopBitForBit) {
  for (const Case& c : cases()) {
    auto run = [&](Path path) {
      std::vector<double> out(3 + 2 * c.k);
      out[0] = bin::concordance_count_on(path, c.y.data(), c.xb.data(), c.n);
      out[1] = bin::smoothed_rank_correlation_on(path, c.y.data(), c.xb.data(), c.n);
      bin::smoothed_rank_correlation_gradient_on(path, c.y.data(), c.x.data(), c.xb.data(), c.n,
                                                 c.k, out.data() + 2);
      bin::pairwise_logit_gradient_on(path, c.y.data(), c.x.data(), c.e.data(), c.n, c.k,
                                      c.z.data(), out.data() + 2 + c.k);
      out[2 + 2 * c.k] =
          bin::pairwise_logit_on(path, c.y.data(), c.xb.data(), c.e.data(), c.n, c.z.data());
      return out;
    };
    path_data::expect_fast_paths_match(run, [&](std::ostream& out) { out << where(c); });
  }
}

}  // namespace
