// The pair loops of the preparation family on an explicit loop path, so that tests and
// benchmarks can compare the fast paths with the plain loop. Arguments as in prep.h.
#pragma once

#include <cstdint>

#include "kernels/paths.h"

namespace tavkit::prep {

// Which pairs the grouped builders visit: every pair, each tested for equal codes (the
// reference loop), or only the pairs inside each run of equal codes, for codes that form
// runs (group_codes_form_runs).
enum class GroupPairs { every_pair, within_runs };

// Whether the builders may visit within_runs: each code's observations are one consecutive
// block. Detected in one pass when the blocks' codes (NaN codes, which pair with nothing,
// aside) strictly increase or strictly decrease.
bool group_codes_form_runs(const double* group, int n);

void grouped_censored_pair_lad_problem_on(GroupPairs pairs, int npairs, const double* X,
                                          const double* y, const double* group, int n,
                                          const double* b, int k, double* DX, double* d, double* t,
                                          int stride, int ignored, double* e);

void grouped_middle_pair_lad_problem_on(GroupPairs pairs, int npairs, const double* y,
                                        const double* xb, const double* group, const double* z,
                                        const double* X, int n, const double* b, int k, double* DX,
                                        double* d, double* t, int stride, int ignored, double* e);

std::int64_t middle_pair_count_on(simd::Path path, const double* y, const double* xb, int n);

// The loops for one path, defined in middle_pair_loops.h and instantiated in loops.cpp (plain
// and baseline) and loops_avx2.cpp.
template <simd::Path P>
struct Loops {
  static std::int64_t middle_pair_count(const double* y, const double* xb, int n);
};

}  // namespace tavkit::prep
