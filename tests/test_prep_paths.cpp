// The fast paths of the preparation family give the plain loops' results: the middle-pair
// count, and the grouped pair builders on codes that form runs.
#include <gtest/gtest.h>

#include <iomanip>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "path_data.h"
#include "prep/prep_paths.h"
#include "tavkit1.h"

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

// ---- Grouped pair builders: pairs within runs of codes against every pair -----------------

using tavkit::prep::GroupPairs;

constexpr double kUnwritten = -777.0;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct GroupedData {
  int n, k;
  std::vector<double> X, y, xb, z, b, group;
};

// Censored responses on the grid (a third zero, ties common), two regressors.
GroupedData grouped_data(std::mt19937_64& rng, std::vector<double> group) {
  const int n = static_cast<int>(group.size()), k = 2;
  return {n,
          k,
          path_data::grid_values(rng, n * k, false, false),
          path_data::grid_values(rng, n, true, false),
          path_data::grid_values(rng, n, false, false),
          path_data::grid_values(rng, n, false, false),
          {0.25, -0.5},
          std::move(group)};
}

// How a builder runs: the export (which picks its loop), or one loop named explicitly.
enum class Run { exported, every_pair, within_runs };

// Every output of one builder call at capacity cap (stride cap + 2), each array prefilled
// with kUnwritten so that cells left alone compare too.
std::vector<double> build(bool middle, Run run, const GroupedData& g, int cap) {
  const int stride = cap + 2;
  std::vector<double> DX(static_cast<size_t>(g.k) * stride, kUnwritten), d(cap + 1, kUnwritten),
      t(cap + 1, kUnwritten), e(g.n + 1, kUnwritten);
  std::vector<double> X = g.X, y = g.y, xb = g.xb, z = g.z, b = g.b, group = g.group;
  double np = cap, dn = g.n, dk = g.k, st = stride, ignored = 0;
  if (run == Run::exported) {
    if (middle)
      tavprep2a(&np, y.data(), xb.data(), group.data(), z.data(), X.data(), &dn, b.data(), &dk,
                DX.data(), d.data(), t.data(), &st, &ignored, e.data());
    else
      tavprep2(&np, X.data(), y.data(), group.data(), &dn, b.data(), &dk, DX.data(), d.data(),
               t.data(), &st, &ignored, e.data());
  } else {
    const GroupPairs pairs =
        run == Run::within_runs ? GroupPairs::within_runs : GroupPairs::every_pair;
    if (middle)
      tavkit::prep::grouped_middle_pair_lad_problem_on(
          pairs, cap, y.data(), xb.data(), group.data(), z.data(), X.data(), g.n, b.data(), g.k,
          DX.data(), d.data(), t.data(), stride, 0, e.data());
    else
      tavkit::prep::grouped_censored_pair_lad_problem_on(
          pairs, cap, X.data(), y.data(), group.data(), g.n, b.data(), g.k, DX.data(), d.data(),
          t.data(), stride, 0, e.data());
  }
  std::vector<double> all = DX;
  for (const auto* v : {&d, &t, &e}) all.insert(all.end(), v->begin(), v->end());
  return all;
}

// The slots the reference loop fills with room for every pair.
int slots(const std::vector<double>& outputs, const GroupedData& g, int cap) {
  const size_t t0 = static_cast<size_t>(g.k) * (cap + 2) + cap + 1;
  int p = 0;
  while (p < cap && outputs[t0 + p] != kUnwritten) ++p;
  return p;
}

void expect_same_bits(const std::vector<double>& want, const std::vector<double>& got,
                      const std::string& where) {
  ASSERT_EQ(want.size(), got.size()) << where;
  for (size_t c = 0; c < want.size(); ++c)
    ASSERT_TRUE(path_data::same_bits(want[c], got[c]))
        << where << " output " << c << ": " << std::setprecision(17) << want[c] << " vs " << got[c];
}

// The export against the reference loop over every pair, at full capacity and at capacities
// that end the walk early; and the within-runs loop too when the codes form runs.
void expect_grouped_builders_match(const GroupedData& g, bool runs, const std::string& name) {
  std::ostringstream codes;
  codes << std::setprecision(17);
  for (double c : g.group) codes << c << ' ';
  for (bool middle : {false, true}) {
    const int all = g.n * (g.n - 1) / 2;
    const int filled = slots(build(middle, Run::every_pair, g, all), g, all);
    for (int cap : {all, filled, filled / 2, 1, 0}) {
      const std::string where = name + (middle ? " tavprep2a" : " tavprep2") + " capacity " +
                                std::to_string(cap) + " codes " + codes.str();
      const auto reference = build(middle, Run::every_pair, g, cap);
      expect_same_bits(reference, build(middle, Run::exported, g, cap), where + " (export)");
      if (runs)
        expect_same_bits(reference, build(middle, Run::within_runs, g, cap), where + " (runs)");
    }
  }
}

struct CodeCase {
  const char* name;
  std::vector<double> group;
  bool runs;  // what group_codes_form_runs says
};

const CodeCase kCodeCases[] = {
    {"no observation", {}, true},
    {"one observation", {3}, true},
    {"one group", {5, 5, 5, 5, 5, 5, 5}, true},
    {"all codes distinct", {1, 2, 3, 4, 5, 6}, true},
    {"rising runs", {1, 1, 1, 2, 2, 3, 3, 3, 3, 7, 7}, true},
    {"falling runs", {9, 9, 4, 4, 4, -1, -1, -kInf, -kInf}, true},
    {"infinite codes", {-kInf, -kInf, 0, 0, 0, kInf, kInf}, true},
    {"signed zeros are one code", {-1, 0.0, -0.0, 0.0, -0.0, 2, 2}, true},
    {"NaN codes pair with nothing", {kNaN, 1, 1, kNaN, kNaN, 2, 2, 2, kNaN, 3, 3}, true},
    {"all codes NaN", {kNaN, kNaN, kNaN, kNaN}, true},
    {"a code in two blocks", {1, 1, 2, 2, 2, 1, 1}, false},
    {"a code on both sides of a NaN", {4, 4, kNaN, 4, 4, 5}, false},
    {"alternating codes", {7, 8, 7, 8, 7, 8}, false},
    {"runs out of order", {3, 3, 1, 1, 2, 2, 2}, false},
    {"rising then falling", {1, 1, 2, 2, 1.5, 1.5}, false},
    {"signed zeros in two blocks", {0.0, 0.0, 1, 1, -0.0, -0.0}, false},
};

TEST(GroupedPairPaths, ExportAndRunsLoopMatchEveryPairLoopBitForBit) {
  std::mt19937_64 rng(29);
  for (const auto& c : kCodeCases) {
    const GroupedData g = grouped_data(rng, c.group);
    EXPECT_EQ(tavkit::prep::group_codes_form_runs(g.group.data(), g.n), c.runs) << c.name;
    expect_grouped_builders_match(g, c.runs, c.name);
  }
}

// Sorted codes of random group sizes (1 to 9, so that runs cross the blocks of a row),
// with a NaN code now and then; and the same codes with one observation moved, which breaks
// the runs unless its code stays inside them.
TEST(GroupedPairPaths, RandomRunsMatchEveryPairLoopBitForBit) {
  std::mt19937_64 rng(31);
  std::uniform_int_distribution<int> size(1, 9), one_in(0, 9);
  for (int rep = 0; rep < 30; ++rep) {
    std::vector<double> group;
    for (int code = 0; static_cast<int>(group.size()) < 40 + rep * 3; ++code) {
      const double value = one_in(rng) == 0 ? kNaN : (rep % 2 ? -code : code) * 0.5;
      group.insert(group.end(), size(rng), value);
    }
    const GroupedData g = grouped_data(rng, group);
    EXPECT_TRUE(tavkit::prep::group_codes_form_runs(g.group.data(), g.n)) << rep;
    expect_grouped_builders_match(g, true, "sorted runs " + std::to_string(rep));

    GroupedData moved = g;
    std::uniform_int_distribution<int> at(0, g.n - 1);
    std::swap(moved.group[at(rng)], moved.group[at(rng)]);
    expect_grouped_builders_match(moved,
                                  tavkit::prep::group_codes_form_runs(moved.group.data(), moved.n),
                                  "moved code " + std::to_string(rep));
  }
}

}  // namespace
