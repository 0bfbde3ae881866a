// Within-group pairwise censored objectives and their gradients. Pairs are formed only
// inside a group of the group list (see group_pairs.h for the list and the pair order).
// The plain forms sum over all groups and stop at the first one-observation row; the
// size-scaled forms divide each group's sum by its number of observations and skip such
// rows.
#include "censored/censored.h"
#include "censored/group_pairs.h"
#include "kernels/pair_kernels.h"

namespace tavkit::censored {
namespace {

using group_list::for_each_group;
using group_list::group_size;
using group_list::OneObservationRow;

constexpr double kInvalidLoss = -9.99e100;

// Sum of term(y_i, y_j, d_ij) over the pairs of the group first..last.
template <class Term>
double group_pair_sum(const double* y, const double* xb, int first, int last, Term term) {
  double sum = 0.0;
  for (int i = first - 1; i < last - 1; ++i) {
    const double yi = y[i];
    const double xbi = xb[i];
    for (int j = i + 1; j < last; ++j) sum += term(yi, y[j], xbi - xb[j]);
  }
  return sum;
}

template <bool Scaled, class Term>
double objective_over_groups(const double* y, const double* xb, int ngroups, const double* list,
                             Term term) {
  constexpr auto row = Scaled ? OneObservationRow::skipped : OneObservationRow::ends_scan;
  double total = 0.0;
  for_each_group<row>(ngroups, list, [&](int first, int last) {
    const double sum = group_pair_sum(y, xb, first, last, term);
    if constexpr (Scaled) {
      total += sum / group_size(first, last);
    } else {
      total += sum;
    }
  });
  return total;
}

// Largest column count with a loop specialised for it.
constexpr int kFixedColumns = 8;

// acc[c] += phi(y_i, y_j, d_ij) * (x_ic - x_jc) over the pairs of the group, in pair order.
// K > 0 is k known at compile time: the sums then run in locals and are stored once.
template <int K, class Phi>
void add_group_gradient(const double* y, const double* xb, const double* x, int k, int first,
                        int last, double* acc, Phi phi) {
  if constexpr (K > 0) {
    double sum[K];
    for (int c = 0; c < K; ++c) sum[c] = acc[c];
    for (int i = first - 1; i < last - 1; ++i) {
      const double yi = y[i];
      const double xbi = xb[i];
      const double* xi = group_list::row(x, i, K);
      for (int j = i + 1; j < last; ++j) {
        const double p = phi(yi, y[j], xbi - xb[j]);
        const double* xj = group_list::row(x, j, K);
#pragma GCC unroll 8
        for (int c = 0; c < K; ++c) sum[c] += p * (xi[c] - xj[c]);
      }
    }
    for (int c = 0; c < K; ++c) acc[c] = sum[c];
  } else {
    for (int i = first - 1; i < last - 1; ++i) {
      const double yi = y[i];
      const double xbi = xb[i];
      const double* xi = group_list::row(x, i, k);
      for (int j = i + 1; j < last; ++j) {
        const double p = phi(yi, y[j], xbi - xb[j]);
        const double* xj = group_list::row(x, j, k);
        for (int c = 0; c < k; ++c) acc[c] += p * (xi[c] - xj[c]);
      }
    }
  }
}

template <int K, class Phi>
void gradient_over_groups(const double* y, const double* xb, const double* x, int ngroups,
                          const double* list, double* grad, int k, Phi phi) {
  for_each_group<OneObservationRow::ends_scan>(ngroups, list, [&](int first, int last) {
    add_group_gradient<K>(y, xb, x, k, first, last, grad, phi);
  });
}

// work holds each group's unscaled sum in turn; grad gathers work / T.
template <int K, class Phi>
void scaled_gradient_over_groups(const double* y, const double* xb, const double* x, int ngroups,
                                 const double* list, double* grad, double* work, int k, Phi phi) {
  for_each_group<OneObservationRow::skipped>(ngroups, list, [&](int first, int last) {
    for (int c = 0; c < k; ++c) work[c] = 0.0;
    add_group_gradient<K>(y, xb, x, k, first, last, work, phi);
    const double size = group_size(first, last);
    for (int c = 0; c < k; ++c) grad[c] += work[c] / size;
  });
}

// Runs body(kernel) once with the pair loss of code 1, 2 or 3 (each kernel a lambda of its
// own type, so the pair loop is specialised per code); returns false for any other code.
// h is read for code 3 only.
template <class Body>
bool with_pair_loss(int loss, const double* h, Body body) {
  switch (loss) {
    case 1:
      body([](double yi, double yj, double d) { return kernels::trimmed_pair_sq_loss(yi, yj, d); });
      return true;
    case 2:
      body([](double yi, double yj, double d) { return kernels::trimmed_pair_loss(yi, yj, d); });
      return true;
    case 3: {
      const double hv = *h;
      body([hv](double yi, double yj, double d) {
        return kernels::trimmed_pair_smooth_loss(yi, yj, d, hv);
      });
      return true;
    }
    default:
      return false;
  }
}

// The same for the derivative in d of each pair loss.
template <class Body>
bool with_pair_score(int loss, const double* h, Body body) {
  switch (loss) {
    case 1:
      body(
          [](double yi, double yj, double d) { return kernels::trimmed_pair_sq_score(yi, yj, d); });
      return true;
    case 2:
      body([](double yi, double yj, double d) { return kernels::trimmed_pair_sign(yi, yj, d); });
      return true;
    case 3: {
      const double hv = *h;
      body([hv](double yi, double yj, double d) {
        return kernels::trimmed_pair_smooth_score(yi, yj, d, hv);
      });
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

double within_group_objective(const double* y, const double* xb, int ngroups, const double* groups,
                              int loss, const double* h) {
  double value = kInvalidLoss;
  with_pair_loss(loss, h, [&](auto term) {
    value = objective_over_groups<false>(y, xb, ngroups, groups, term);
  });
  return value;
}

double within_group_objective_scaled(const double* y, const double* xb, int ngroups,
                                     const double* groups, int loss, const double* h) {
  double value = kInvalidLoss;
  with_pair_loss(loss, h, [&](auto term) {
    value = objective_over_groups<true>(y, xb, ngroups, groups, term);
  });
  return value;
}

void within_group_gradient(const double* y, const double* xb, const double* x, int /*n*/,
                           int ngroups, const double* groups, double* grad, int k, int loss,
                           const double* h) {
  if (k < 1) return;
  for (int c = 0; c < k; ++c) grad[c] = 0.0;
  with_pair_score(loss, h, [&](auto phi) {
    group_list::with_columns<kFixedColumns>(k, [&](auto columns) {
      gradient_over_groups<columns()>(y, xb, x, ngroups, groups, grad, k, phi);
    });
  });
}

void within_group_gradient_scaled(const double* y, const double* xb, const double* x, int /*n*/,
                                  int ngroups, const double* groups, double* grad, double* work,
                                  int k, int loss, const double* h) {
  if (k < 1) return;
  for (int c = 0; c < k; ++c) grad[c] = 0.0;
  with_pair_score(loss, h, [&](auto phi) {
    group_list::with_columns<kFixedColumns>(k, [&](auto columns) {
      scaled_gradient_over_groups<columns()>(y, xb, x, ngroups, groups, grad, work, k, phi);
    });
  });
}

}  // namespace tavkit::censored
