// The smoothed pair loss and its derivative in d with scale factor h, as pair functions of
// the pair loops. kRowLanes asks the blocked loops to pass y_i through a per-lane buffer, so
// that the kernel's selects on y_i alone vectorise (see kernels/pair_blocks.h).
#pragma once

#include "kernels/pair_kernels.h"

namespace tavkit::censored {

struct SmoothLoss {
  static constexpr bool kRowLanes = true;
  double h;
  double operator()(double yi, double yj, double d) const {
    return kernels::trimmed_pair_smooth_loss(yi, yj, d, h);
  }
};

struct SmoothScore {
  static constexpr bool kRowLanes = true;
  double h;
  double operator()(double yi, double yj, double d) const {
    return kernels::trimmed_pair_smooth_score(yi, yj, d, h);
  }
};

}  // namespace tavkit::censored
