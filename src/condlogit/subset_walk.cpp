// The block-filling subset walk. All slots of a block agree on the items placed so far; for
// item a the block starting at slot s still needs rho items, kappa = binom[rho-1][T-a] of
// its slots take item a (they come first) and the block spans beta = binom[rho][T-a+1].
#include "condlogit/subset_walk.h"

#include <cstddef>

#include "frame/frame.h"

namespace tavkit::condlogit {
namespace {

using frame::to_int;

// Block counts of up to this many values of rho are kept on the stack for the current item.
constexpr int kCachedRows = 32;

double table_at(const double* binom, int ncol, int r, int c) {
  return binom[static_cast<std::ptrdiff_t>(r) * ncol + c];
}

// WithX adds the regressor rows to subset_xsum as well; one walk serves both forms.
template <bool WithX>
int walk(Group group, const double* binom, int ncol, const double* xb, const double* x, int k,
         double* subset_size, double* subset_sum, double* subset_xsum) {
  const int T = group.last - group.first + 1;
  const int z = group.z;
  const double dz = static_cast<double>(z);
  const int M = to_int(table_at(binom, ncol, z, T));
  for (int s = 0; s < M; ++s) {
    subset_size[s] = 0.0;
    subset_sum[s] = 0.0;
    if constexpr (WithX) {
      double* row = subset_xsum + static_cast<std::ptrdiff_t>(s) * k;
      for (int c = 0; c < k; ++c) row[c] = 0.0;
    }
  }
  // The counts of a block depend only on the item and on rho: kappa as above, and the
  // advance trunc(beta - kappa) + kappa from the block's first slot to the next block's.
  auto counts = [&](int rho, int a, int& kappa, int& advance) {
    kappa = rho >= 1 ? to_int(table_at(binom, ncol, rho - 1, T - a)) : 0;  // never row -1
    const double beta = table_at(binom, ncol, rho, T - a + 1);
    advance = to_int(beta - kappa) + kappa;
  };
  // Before item a, a slot holds between max(0, z - (T - a + 1)) and min(a - 1, z) items, so
  // rho lies in [lo, hi] below. The counts of those rho are read once per item into these
  // (the walk reads the same entries block by block). A rho outside them, or a range wider
  // than the buffers, arises only with a wrong table or a count M beyond the int range; the
  // table is then read directly, block by block.
  int kappa_of[kCachedRows], advance_of[kCachedRows];
  for (int a = 1; a <= T; ++a) {
    const int t = group.first + a - 1;
    const double v = xb[t - 1];
    const double* xt = WithX ? x + static_cast<std::ptrdiff_t>(t - 1) * k : nullptr;
    const int lo = z - a + 1 > 0 ? z - a + 1 : 0;
    const int hi = z < T - a + 1 ? z : T - a + 1;
    const bool cached = hi - lo < kCachedRows;
    if (cached) {
      for (int rho = lo; rho <= hi; ++rho) counts(rho, a, kappa_of[rho - lo], advance_of[rho - lo]);
    }
    // Slots are numbered from 1 here; s <= M holds on entry for every group within the
    // contract (M >= 1), and a table giving M = 0 walks nothing.
    int s = 1;
    while (s <= M) {
      const int rho = to_int(dz - subset_size[s - 1]);
      int kappa, advance;
      if (cached && rho >= lo && rho <= hi) {
        kappa = kappa_of[rho - lo];
        advance = advance_of[rho - lo];
      } else {
        counts(rho, a, kappa, advance);
      }
      for (int q = s - 1; q < s - 1 + kappa; ++q) {
        subset_size[q] += 1.0;
        subset_sum[q] += v;
        if constexpr (WithX) {
          double* row = subset_xsum + static_cast<std::ptrdiff_t>(q) * k;
          for (int c = 0; c < k; ++c) row[c] += xt[c];
        }
      }
      s = s + advance;
    }
  }
  return M;
}

}  // namespace

Group group_row(const double* grouptab, int g) {
  const double* row = grouptab + static_cast<std::ptrdiff_t>(g) * 3;
  return {frame::to_int(row[0]), frame::to_int(row[1]), frame::to_int(row[2])};
}

int subset_walk(Group group, const double* binom, int ncol, const double* xb, double* subset_size,
                double* subset_sum) {
  return walk<false>(group, binom, ncol, xb, nullptr, 0, subset_size, subset_sum, nullptr);
}

int subset_walk(Group group, const double* binom, int ncol, const double* xb, const double* x,
                int k, double* subset_size, double* subset_sum, double* subset_xsum) {
  return walk<true>(group, binom, ncol, xb, x, k, subset_size, subset_sum, subset_xsum);
}

}  // namespace tavkit::condlogit
