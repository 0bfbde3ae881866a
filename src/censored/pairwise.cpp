// Pairwise censored objective and gradient over all unordered pairs.
// Pair order: i = 1..n-1, j = i+1..n, d = xb_i - xb_j, regressor difference x_i - x_j.
// Observation i is element i-1; x is n-by-k row-major.
#include "censored/censored.h"
#include "censored/pairwise_paths.h"
#include "kernels/pair_blocks.h"
#include "kernels/pair_kernels.h"

namespace tavkit::censored {
namespace {

constexpr double kInvalidLoss = -9.99e100;
constexpr int kMaxFixedColumns = 8;

// n(n-1) as a real number; 0 for fewer than two observations, so the scaled sums are 0/0.
double pair_denominator(int n) {
  const double dn = static_cast<double>(n);
  return dn * (dn - 1.0);
}

template <class Loss>
double sum_pairs_plain(const double* y, const double* xb, int n, Loss loss) {
  double sum = 0.0;
  for (int i = 0; i < n - 1; ++i) {
    const double yi = y[i];
    const double xbi = xb[i];
    for (int j = i + 1; j < n; ++j) sum += loss(yi, y[j], xbi - xb[j]);
  }
  return sum;
}

template <class Loss>
TAVKIT_INLINE double sum_pairs_blocked(const double* y, const double* xb, int n, Loss loss) {
  double sum = 0.0;
  for (int i = 0; i < n - 1; ++i) {
    const double yi = y[i];
    const double xbi = xb[i];
    sum =
        simd::add_terms_in_order(sum, i + 1, n, [&](int j) { return loss(yi, y[j], xbi - xb[j]); });
  }
  return sum;
}

template <class Loss>
TAVKIT_INLINE double sum_pairs_on(simd::Path path, const double* y, const double* xb, int n,
                                  Loss loss);

// The blocked loop, compiled once per instruction set.
template <class Loss>
double sum_pairs_baseline(const double* y, const double* xb, int n, Loss loss) {
  return sum_pairs_blocked(y, xb, n, loss);
}
template <class Loss>
TAVKIT_TARGET_AVX2 double sum_pairs_avx2(const double* y, const double* xb, int n, Loss loss) {
  return sum_pairs_blocked(y, xb, n, loss);
}

template <class Loss>
TAVKIT_INLINE double sum_pairs_on(simd::Path path, const double* y, const double* xb, int n,
                                  Loss loss) {
  switch (path) {
    case simd::Path::plain:
      return sum_pairs_plain(y, xb, n, loss);
    case simd::Path::baseline:
      return sum_pairs_baseline(y, xb, n, loss);
    case simd::Path::avx2:
      break;
  }
  return sum_pairs_avx2(y, xb, n, loss);
}

struct AbsLoss {
  TAVKIT_INLINE double operator()(double yi, double yj, double d) const {
    return kernels::trimmed_pair_loss(yi, yj, d);
  }
};
struct SqLoss {
  TAVKIT_INLINE double operator()(double yi, double yj, double d) const {
    return kernels::trimmed_pair_sq_loss(yi, yj, d);
  }
};
// Loss 2 adds sign * dx; loss 1 subtracts psi * dx.
struct AbsCoef {
  static constexpr bool kSubtract = false;
  TAVKIT_INLINE double operator()(double yi, double yj, double d) const {
    return kernels::trimmed_pair_sign(yi, yj, d);
  }
};
struct SqCoef {
  static constexpr bool kSubtract = true;
  TAVKIT_INLINE double operator()(double yi, double yj, double d) const {
    return kernels::trimmed_pair_sq_psi(yi, yj, d);
  }
};

// g[c] += s * (xi[c] - xj[c]), or -= for a subtracting coefficient, for c < k.
template <int K, bool Subtract>
TAVKIT_INLINE void add_scaled_difference(double* g, int k, double s, const double* xi,
                                         const double* xj) {
  const int cols = K > 0 ? K : k;
  for (int c = 0; c < cols; ++c) {
    const double t = s * (xi[c] - xj[c]);
    g[c] = Subtract ? g[c] - t : g[c] + t;
  }
}

// K > 0: k == K and the gradient lives in registers; K == 0: any k, in grad itself.
template <int K, bool Blocked, class Coef>
TAVKIT_INLINE void gradient_pairs(const double* y, const double* xb, const double* x, int n, int k,
                                  double* grad, Coef coef) {
  if constexpr (Blocked && K > 0) {
    simd::ColumnSums<K, Coef::kSubtract> sums;
    sums.load_from(grad);
    for (int i = 0; i < n - 1; ++i) {
      const double yi = y[i];
      const double xbi = xb[i];
      const double* xi = x + static_cast<long>(i) * K;
      simd::add_differences_in_order(sums, i + 1, n, xi, x,
                                     [&](int j) { return coef(yi, y[j], xbi - xb[j]); });
    }
    sums.store_to(grad);
    return;
  }
  double local[K > 0 ? K : 1];
  double* g = grad;
  if constexpr (K > 0) {
    for (int c = 0; c < K; ++c) local[c] = grad[c];
    g = local;
  }
  for (int i = 0; i < n - 1; ++i) {
    const double yi = y[i];
    const double xbi = xb[i];
    const double* xi = x + static_cast<long>(i) * k;
    auto term = [&](int j) { return coef(yi, y[j], xbi - xb[j]); };
    auto visit = [&](int j, double s) {
      add_scaled_difference<K, Coef::kSubtract>(g, k, s, xi, x + static_cast<long>(j) * k);
    };
    if constexpr (Blocked) {
      simd::visit_coefficients_in_order(i + 1, n, term, visit);
    } else {
      for (int j = i + 1; j < n; ++j) visit(j, term(j));
    }
  }
  if constexpr (K > 0) {
    for (int c = 0; c < K; ++c) grad[c] = local[c];
  }
}

// A switch of its own rather than kernels::with_fixed_columns: the dispatch must be inlined
// into each instruction-set copy of the loop, and a lambda would be compiled for the baseline.
template <bool Blocked, class Coef>
TAVKIT_INLINE void gradient_by_width(const double* y, const double* xb, const double* x, int n,
                                     int k, double* grad, Coef coef) {
  switch (k) {
    case 1:
      return gradient_pairs<1, Blocked>(y, xb, x, n, k, grad, coef);
    case 2:
      return gradient_pairs<2, Blocked>(y, xb, x, n, k, grad, coef);
    case 3:
      return gradient_pairs<3, Blocked>(y, xb, x, n, k, grad, coef);
    case 4:
      return gradient_pairs<4, Blocked>(y, xb, x, n, k, grad, coef);
    case 5:
      return gradient_pairs<5, Blocked>(y, xb, x, n, k, grad, coef);
    case 6:
      return gradient_pairs<6, Blocked>(y, xb, x, n, k, grad, coef);
    case 7:
      return gradient_pairs<7, Blocked>(y, xb, x, n, k, grad, coef);
    case 8:
      return gradient_pairs<8, Blocked>(y, xb, x, n, k, grad, coef);
    default:
      return gradient_pairs<0, Blocked>(y, xb, x, n, k, grad, coef);
  }
  static_assert(kMaxFixedColumns == 8);
}

template <class Coef>
void gradient_baseline(const double* y, const double* xb, const double* x, int n, int k,
                       double* grad, Coef coef) {
  gradient_by_width<true>(y, xb, x, n, k, grad, coef);
}
template <class Coef>
TAVKIT_TARGET_AVX2 void gradient_avx2(const double* y, const double* xb, const double* x, int n,
                                      int k, double* grad, Coef coef) {
  gradient_by_width<true>(y, xb, x, n, k, grad, coef);
}

template <class Coef>
void gradient_on(simd::Path path, const double* y, const double* xb, const double* x, int n, int k,
                 double* grad, Coef coef) {
  switch (path) {
    case simd::Path::plain:
      return gradient_by_width<false>(y, xb, x, n, k, grad, coef);
    case simd::Path::baseline:
      return gradient_baseline(y, xb, x, n, k, grad, coef);
    case simd::Path::avx2:
      return gradient_avx2(y, xb, x, n, k, grad, coef);
  }
}

}  // namespace

double pairwise_censored_objective_on(simd::Path path, const double* y, const double* xb, int n,
                                      int loss) {
  double sum;
  if (loss == 2) {
    sum = sum_pairs_on(path, y, xb, n, AbsLoss{});
  } else if (loss == 1) {
    sum = sum_pairs_on(path, y, xb, n, SqLoss{});
  } else {
    return kInvalidLoss;
  }
  return 2.0 * sum / pair_denominator(n);
}

void pairwise_censored_gradient_on(simd::Path path, const double* y, const double* xb,
                                   const double* x, int n, double* grad, int k, int loss) {
  if (k < 1) return;
  for (int c = 0; c < k; ++c) grad[c] = 0.0;
  double scale;
  if (loss == 2) {
    gradient_on(path, y, xb, x, n, k, grad, AbsCoef{});
    scale = 2.0;
  } else if (loss == 1) {
    gradient_on(path, y, xb, x, n, k, grad, SqCoef{});
    scale = 4.0;
  } else {
    return;
  }
  const double denom = pair_denominator(n);
  for (int c = 0; c < k; ++c) grad[c] = grad[c] * scale / denom;
}

double pairwise_censored_objective(const double* y, const double* xb, int n, int loss) {
  return pairwise_censored_objective_on(simd::best_path(), y, xb, n, loss);
}

void pairwise_censored_gradient(const double* y, const double* xb, const double* x, int n,
                                double* grad, int k, int loss) {
  pairwise_censored_gradient_on(simd::best_path(), y, xb, x, n, grad, k, loss);
}

}  // namespace tavkit::censored
