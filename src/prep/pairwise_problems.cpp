// Builders of pairwise-differenced weighted LAD problems, and the count of middle-region pairs.
// Pair order: i = 2..n (outer), j = 1..i-1 (inner); differences are the earlier observation
// minus the later one. Pair slot p of regressor c lives at DX[c*stride + p] (0-based).
//
// The grouped builders test every pair for equal codes, which costs n^2/2 tests whatever the
// groups. When the codes form runs (each code in one consecutive block, as the estimators
// pass them) only the pairs inside a run can qualify; the fast path visits just those, in
// the same order and with the same tests, so it writes the same slots.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "prep/middle_region.h"
#include "prep/prep.h"
#include "prep/prep_paths.h"

namespace tavkit::prep {
namespace {

// e_r = z_r - sum_c X_rc b_c, subtracted term by term in increasing c.
void residuals(const double* z, const double* X, int n, const double* b, int k, double* e) {
  for (int r = 0; r < n; ++r) {
    const double* xr = X + static_cast<std::ptrdiff_t>(r) * k;
    double v = z[r];
    for (int c = 0; c < k; ++c) v = v - xr[c] * b[c];
    e[r] = v;
  }
}

// Asymmetry level and scale of a pair, by which of its responses is censored at zero.
struct PairClass {
  bool included;
  double t, g;
};

// y_j and y_i both positive: an ordinary LAD row; one of them zero: a one-sided row of half
// scale. Both zero, or a negative response (outside the censored-at-zero setting), excludes
// the pair.
inline PairClass censoring_class(double yj, double yi) {
  if (yj > 0.0 && yi > 0.0) return {true, 0.5, 1.0};
  if (yj == 0.0 && yi > 0.0) return {true, 0.0, 0.5};
  if (yj > 0.0 && yi == 0.0) return {true, 1.0, 0.5};
  return {false, 0.0, 0.0};
}

// Walks the pairs in order; classify(j, i) gives the pair's class. Stops at the first
// qualifying pair beyond the capacity. With runs (group codes that form runs) the pair
// (j, i) is visited only when j lies in i's run; without, every pair is visited.
template <class Classify>
void build_pairs(int npairs, const double* X, int n, int k, double* DX, double* d, double* t,
                 int stride, const double* e, const double* runs, Classify classify) {
  int p = 0;
  int first = 0;  // the first partner of i: the start of its run, or 0
  for (int i = 1; i < n; ++i) {
    if (runs && !(runs[i] == runs[i - 1])) first = i;
    const double ei = e[i];
    const double* xi = X + static_cast<std::ptrdiff_t>(i) * k;
    for (int j = first; j < i; ++j) {
      const PairClass pc = classify(j, i);
      if (!pc.included) continue;
      if (p + 1 > npairs) return;
      const double g = pc.g;
      t[p] = pc.t;
      d[p] = g * (e[j] - ei);
      const double* xj = X + static_cast<std::ptrdiff_t>(j) * k;
      for (int c = 0; c < k; ++c)
        DX[static_cast<std::ptrdiff_t>(c) * stride + p] = g * (xj[c] - xi[c]);
      ++p;
    }
  }
}

const double* runs_for(GroupPairs pairs, const double* group) {
  return pairs == GroupPairs::within_runs ? group : nullptr;
}

GroupPairs pairs_for(const double* group, int n) {
  return group_codes_form_runs(group, n) ? GroupPairs::within_runs : GroupPairs::every_pair;
}

}  // namespace

void censored_pair_lad_problem(int npairs, const double* X, const double* y, int n, const double* b,
                               int k, double* DX, double* d, double* t, int stride, int /*ignored*/,
                               double* e) {
  residuals(y, X, n, b, k, e);
  build_pairs(npairs, X, n, k, DX, d, t, stride, e, nullptr,
              [y](int j, int i) { return censoring_class(y[j], y[i]); });
}

bool group_codes_form_runs(const double* group, int n) {
  // Blocks are maximal stretches of equal adjacent codes; a NaN code equals nothing, so it is
  // a block of its own and pairs with nothing. The blocks' codes are distinct when, NaN
  // blocks aside, they strictly increase or strictly decrease. Distinct codes in another
  // order form runs too, but telling them apart takes a sort; they get the plain loop.
  bool seen = false, rising = false, falling = false;
  double last = 0.0;
  for (int r = 0; r < n; ++r) {
    const double c = group[r];
    if (std::isnan(c) || (r > 0 && c == group[r - 1])) continue;
    if (seen) {
      if (c == last) return false;  // a second block of the same code
      (c > last ? rising : falling) = true;
      if (rising && falling) return false;
    }
    seen = true;
    last = c;
  }
  return true;
}

void grouped_censored_pair_lad_problem_on(GroupPairs pairs, int npairs, const double* X,
                                          const double* y, const double* group, int n,
                                          const double* b, int k, double* DX, double* d, double* t,
                                          int stride, int /*ignored*/, double* e) {
  residuals(y, X, n, b, k, e);
  build_pairs(
      npairs, X, n, k, DX, d, t, stride, e, runs_for(pairs, group), [y, group](int j, int i) {
        return group[j] == group[i] ? censoring_class(y[j], y[i]) : PairClass{false, 0.0, 0.0};
      });
}

std::int64_t middle_pair_count_on(simd::Path path, const double* y, const double* xb, int n) {
  return simd::on_path(path, [&](auto p) { return Loops<p.value>::middle_pair_count(y, xb, n); });
}

std::int64_t middle_pair_count(const double* y, const double* xb, int n) {
  return middle_pair_count_on(simd::best_path(), y, xb, n);
}

void middle_pair_lad_problem(int npairs, const double* y, const double* xb, const double* z,
                             const double* X, int n, const double* b, int k, double* DX, double* d,
                             double* t, int stride, int /*ignored*/, double* e) {
  residuals(z, X, n, b, k, e);
  build_pairs(npairs, X, n, k, DX, d, t, stride, e, nullptr, [y, xb](int j, int i) {
    return PairClass{in_middle_region(y[j], y[i], xb[j], xb[i]), 0.5, 1.0};
  });
}

void grouped_middle_pair_lad_problem_on(GroupPairs pairs, int npairs, const double* y,
                                        const double* xb, const double* group, const double* z,
                                        const double* X, int n, const double* b, int k, double* DX,
                                        double* d, double* t, int stride, int /*ignored*/,
                                        double* e) {
  residuals(z, X, n, b, k, e);
  build_pairs(npairs, X, n, k, DX, d, t, stride, e, runs_for(pairs, group),
              [y, xb, group](int j, int i) {
                return PairClass{group[j] == group[i] && in_middle_region(y[j], y[i], xb[j], xb[i]),
                                 0.5, 1.0};
              });
}

void grouped_censored_pair_lad_problem(int npairs, const double* X, const double* y,
                                       const double* group, int n, const double* b, int k,
                                       double* DX, double* d, double* t, int stride, int ignored,
                                       double* e) {
  grouped_censored_pair_lad_problem_on(pairs_for(group, n), npairs, X, y, group, n, b, k, DX, d, t,
                                       stride, ignored, e);
}

void grouped_middle_pair_lad_problem(int npairs, const double* y, const double* xb,
                                     const double* group, const double* z, const double* X, int n,
                                     const double* b, int k, double* DX, double* d, double* t,
                                     int stride, int ignored, double* e) {
  grouped_middle_pair_lad_problem_on(pairs_for(group, n), npairs, y, xb, group, z, X, n, b, k, DX,
                                     d, t, stride, ignored, e);
}

}  // namespace tavkit::prep
