// Midranks by heap sort, and the tie runs of a vector whose equal values are adjacent.
// Positions are 1-based in the steps below and in every number written; element p of a
// vector is stored at index p - 1 (the helpers at() take a 1-based position).
#include <cstdint>

#include "prep/prep.h"

namespace tavkit::prep {

void sort_midranks(double* x, double* companion, int& n) {
  if (n <= 0) return;
  // Heap children 2p and run ends j + t pass the int range from n = 2^30: positions are
  // 64-bit.
  using Pos = std::int64_t;
  auto kx = [&](Pos p) -> double& { return x[p - 1]; };
  auto kc = [&](Pos p) -> double& { return companion[p - 1]; };
  const int len = n;

  // Heap sort, ascending; the companion moves with its key. A single value needs no sort
  // (the extraction steps below assume at least two).
  if (len >= 2) {
    int l = len / 2 + 1;
    int ir = len;
    for (;;) {
      double vx, vc;
      if (l > 1) {
        --l;
        vx = kx(l);
        vc = kc(l);
      } else {
        vx = kx(ir);
        vc = kc(ir);
        kx(ir) = kx(1);
        kc(ir) = kc(1);
        --ir;
        if (ir == 1) {
          kx(1) = vx;
          kc(1) = vc;
          break;
        }
      }
      Pos i = l;
      Pos j = 2 * Pos{l};
      while (j <= ir) {
        if (j < ir && kx(j) < kx(j + 1)) ++j;
        if (!(vx < kx(j))) break;
        kx(i) = kx(j);
        kc(i) = kc(j);
        i = j;
        j = 2 * j;
      }
      kx(i) = vx;
      kc(i) = vc;
    }
  }

  // Midranks of the sorted keys: a run of ties over positions j..t'-1 gets (j + t' - 1)/2.
  // Only positions before j have been overwritten, so the comparisons see the keys.
  Pos j = 1;
  while (j < len) {
    if (kx(j + 1) != kx(j)) {
      kx(j) = static_cast<double>(j);
      ++j;
      continue;
    }
    Pos t = j + 1;
    while (t <= len && kx(t) == kx(j)) ++t;
    const double rank = 0.5 * static_cast<double>(j + t - 1);
    for (Pos p = j; p < t; ++p) kx(p) = rank;
    j = t;
  }
  if (j == len) kx(len) = len;
}

void tie_runs(const double* x, double* run_start, double* run_end, int& n) {
  const int len = n;
  if (len <= 1) {
    n = 0;
    return;
  }
  // Runs of length 1 are not reported: their slot is reused by the next run.
  int m = 0;  // the current run, stored at index m
  run_start[0] = 1;
  run_end[0] = 0;
  for (int i = 2; i <= len; ++i) {
    if (x[i - 1] == x[i - 2]) continue;
    if (run_start[m] == i - 1) {
      run_start[m] = i;
    } else {
      run_end[m] = i - 1;
      ++m;
      run_start[m] = i;
    }
  }
  run_end[m] = len;
  n = m + 1;
}

}  // namespace tavkit::prep
