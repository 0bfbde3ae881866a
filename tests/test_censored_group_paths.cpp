// The fast paths of the within-group objectives and derivatives, the group score outer
// products and the kernel-weighted gradient give the plain loop's bits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "censored/pairwise_paths.h"
#include "path_data.h"

namespace {

using tavkit::simd::Path;
namespace cen = tavkit::censored;

// Group lists as flat (first, last) rows: one group of every size up to the data, groups
// that leave each block remainder, and lists ending with one-observation and reversed rows.
std::vector<std::vector<double>> group_lists(int n) {
  std::vector<std::vector<double>> lists;
  lists.push_back({1.0, static_cast<double>(n)});
  std::vector<double> runs;
  const int sizes[] = {2, 17, 3, 33, 16, 5, 65, 31};
  int first = 1;
  for (int t = 0; first <= n; ++t) {
    const int last = std::min(n, first + sizes[t % 8] - 1);
    runs.push_back(first);
    runs.push_back(last + 0.75);  // truncated toward zero
    first = last + 1;
  }
  lists.push_back(runs);
  runs.push_back(2.0);  // a one-observation row, then one more group
  runs.push_back(2.0);
  runs.push_back(1.0);
  runs.push_back(std::min(n, 40));
  lists.push_back(runs);
  lists.push_back({5.0, 4.0, 1.0, std::min(n, 20) * 1.0});  // an empty (reversed) row first
  // Many small groups, sizes 2 to 15 in turn, so that the pairs gathered from consecutive
  // small groups fill the blocked paths' buffer and flush; then a one-observation row and
  // a large group after small ones.
  std::vector<double> small;
  for (int t = 0, from = 1; from <= n; ++t) {
    const int last = std::min(n, from + 1 + t % 14);
    small.push_back(from);
    small.push_back(last);
    from = last + 1;
  }
  lists.push_back(small);
  small.insert(small.end(), {3.0, 3.0, 1.0, std::min(n, 40) * 1.0, 2.0, std::min(n, 4) * 1.0});
  lists.push_back(small);
  // More rows than the buffer holds groups: 300 reversed rows, then small groups.
  std::vector<double> many;
  for (int r = 0; r < 300; ++r) many.insert(many.end(), {5.0, 4.0});
  many.insert(many.end(), {1.0, std::min(n, 6) * 1.0, 2.0, std::min(n, 3) * 1.0});
  lists.push_back(many);
  return lists;
}

struct Case {
  int n, k;
  bool wild;
  std::vector<double> y, xb, x, z;
};

std::vector<Case> cases() {
  std::mt19937_64 rng(11);
  std::vector<Case> out;
  for (bool wild : {false, true})
    for (int n : {2, 3, 5, 33, 70, 130, 211})
      for (int k : {1, 2, 3, 4, 5, 7, 8, 9}) {
        Case c{n, k, wild, {}, {}, {}, {}};
        c.y = path_data::grid_values(rng, n, !wild, wild);
        c.xb = path_data::grid_values(rng, n, false, wild);
        c.x = path_data::grid_values(rng, n * k, false, wild);
        // z on a grid of sqrt(5)/4 steps, so that pairs land exactly on the kernel's support.
        c.z = path_data::grid_values(rng, n, false, wild);
        for (double& v : c.z) v *= 2.23606797749979;
        out.push_back(std::move(c));
      }
  return out;
}

std::string where(const Case& c, int loss, double h) {
  return "n=" + std::to_string(c.n) + " k=" + std::to_string(c.k) +
         " loss=" + std::to_string(loss) + " h=" + std::to_string(h) +
         " wild=" + std::to_string(c.wild);
}

constexpr double kScales[] = {0.5, 2.0, 4.0};

TEST(GroupPairPaths, WithinGroupObjectivesAndDerivativesMatchThePlainLoop) {
  for (const Case& c : cases())
    for (const auto& list : group_lists(c.n)) {
      const int ng = static_cast<int>(list.size() / 2);
      for (int loss : {1, 2, 3, 4})
        for (double h : kScales) {
          if (loss != 3 && h != kScales[0]) continue;
          auto run = [&](Path path) {
            const size_t kk = static_cast<size_t>(c.k) * c.k;
            std::vector<double> out(2 + 3 * c.k + 3 * kk);
            out[0] = cen::within_group_objective_on(path, c.y.data(), c.xb.data(), ng, list.data(),
                                                    loss, &h);
            out[1] = cen::within_group_objective_scaled_on(path, c.y.data(), c.xb.data(), ng,
                                                           list.data(), loss, &h);
            cen::within_group_gradient_on(path, c.y.data(), c.xb.data(), c.x.data(), ng,
                                          list.data(), out.data() + 2, c.k, loss, &h);
            cen::within_group_gradient_scaled_on(path, c.y.data(), c.xb.data(), c.x.data(), ng,
                                                 list.data(), out.data() + 2 + c.k,
                                                 out.data() + 2 + 2 * c.k, c.k, loss, &h);
            double* hess = out.data() + 2 + 3 * c.k;
            cen::within_group_hessian_on(path, c.y.data(), c.xb.data(), c.x.data(), ng, list.data(),
                                         hess, c.k, loss, &h);
            cen::within_group_hessian_scaled_on(path, c.y.data(), c.xb.data(), c.x.data(), ng,
                                                list.data(), hess + kk, hess + 2 * kk, c.k, loss,
                                                &h);
            return out;
          };
          path_data::expect_fast_paths_match(
              run, [&](std::ostream& out) { out << where(c, loss, h) << " groups=" << ng; });
        }
    }
}

TEST(GroupPairPaths, GroupScoreOuterProductsMatchThePlainLoop) {
  for (const Case& c : cases())
    for (const auto& list : group_lists(c.n)) {
      const int ng = static_cast<int>(list.size() / 2);
      for (int loss : {1, 2, 3})
        for (double h : kScales) {
          if (loss != 3 && h != kScales[0]) continue;
          const size_t kk = static_cast<size_t>(c.k) * c.k;
          auto run = [&](Path path) {
            std::vector<double> out(3 * kk + 2 * c.k + static_cast<size_t>(ng) * c.k);
            double* p = out.data();
            cen::group_score_outer_on(path, c.y.data(), c.xb.data(), c.x.data(), ng, list.data(), p,
                                      c.k, loss, &h, p + c.k);
            p += c.k + kk;
            cen::group_score_outer_per_size_on(path, c.y.data(), c.xb.data(), c.x.data(), ng,
                                               list.data(), p, c.k, loss, &h, p + c.k);
            p += c.k + kk;
            cen::stored_sq_group_scores_on(path, c.y.data(), c.xb.data(), c.x.data(), ng,
                                           list.data(), p + kk, c.k, loss, p);
            return out;
          };
          path_data::expect_fast_paths_match(
              run, [&](std::ostream& out) { out << where(c, loss, h) << " groups=" << ng; });
        }
    }
}

TEST(GroupPairPaths, KernelWeightedGradientMatchesThePlainLoop) {
  for (const Case& c : cases())
    for (int loss : {1, 2, 3})
      for (double h : kScales) {
        if (loss != 3 && h != kScales[0]) continue;
        auto run = [&](Path path) {
          std::vector<double> g(c.k);
          cen::kernel_weighted_gradient_on(path, c.y.data(), c.xb.data(), c.x.data(), c.n,
                                           c.z.data(), g.data(), c.k, loss, &h);
          return g;
        };
        path_data::expect_fast_paths_match(run,
                                           [&](std::ostream& out) { out << where(c, loss, h); });
      }
}

}  // namespace
