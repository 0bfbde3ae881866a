// Conditional logit for grouped 0/1 outcomes: the full likelihood over all subsets of size z
// of each group (through the subset walk) and the pairwise likelihood over pairs with
// different outcomes. Groups are processed in table order and every sum runs in the order
// of its loop; hess[r][a] is element r*k + a.
#include "condlogit/condlogit.h"

#include <cmath>
#include <cstddef>

#include "condlogit/subset_walk.h"

namespace tavkit::condlogit {
namespace {

const double* row_of(const double* m, int row, int k) {
  return m + static_cast<std::ptrdiff_t>(row) * k;
}

// Element (r, a) of a k-by-k matrix. Offsets are 64-bit: r*k + a passes 2^31 from k = 46,341.
std::ptrdiff_t square_at(int r, int a, int k) { return static_cast<std::ptrdiff_t>(r) * k + a; }

void fill_zero(double* v, std::ptrdiff_t count) {
  for (std::ptrdiff_t i = 0; i < count; ++i) v[i] = 0.0;
}

// A k-by-k matrix; with k <= 0 it has no elements (k * k would be positive for k < 0).
void fill_zero_square(double* m, int k) {
  fill_zero(m, k > 0 ? static_cast<std::ptrdiff_t>(k) * k : 0);
}

// Adds one walked group's terms to loglik and score (k-vector) and, WithHessian, to hess:
// the numerator sum_t y_t*xb_t and sum_t y_t*x_t, then the denominator D = sum_s e_s with
// e_s = exp(subset sum s), and the weighted sums wvec = sum_s e_s*X_s and
// wmat[r][a] = sum_s (e_s*X_sa)*X_sr, which the work arrays keep on return.
template <bool WithHessian>
void add_group_terms(Group group, int M, int k, const double* x, const double* xb, const double* y,
                     const double* subset_sum, const double* subset_xsum, double* wvec,
                     double* wmat, double& loglik, double* score, double* hess) {
  for (int t = group.first; t <= group.last; ++t) {
    const double yt = y[t - 1];
    loglik += yt * xb[t - 1];
    const double* xt = row_of(x, t - 1, k);
    for (int a = 0; a < k; ++a) score[a] += yt * xt[a];
  }
  double D = 0.0;
  fill_zero(wvec, k);
  if constexpr (WithHessian) fill_zero_square(wmat, k);
  for (int s = 0; s < M; ++s) {
    const double e = std::exp(subset_sum[s]);
    D += e;
    const double* xs = row_of(subset_xsum, s, k);
    for (int a = 0; a < k; ++a) {
      const double c = e * xs[a];
      wvec[a] += c;
      if constexpr (WithHessian) {
        for (int r = 0; r < k; ++r) wmat[square_at(r, a, k)] += c * xs[r];
      }
    }
  }
  loglik -= std::log(D);
  const double D2 = D * D;
  for (int a = 0; a < k; ++a) {
    score[a] -= wvec[a] / D;
    if constexpr (WithHessian) {
      const double wa = wvec[a];
      for (int r = 0; r < k; ++r) {
        const std::ptrdiff_t ra = square_at(r, a, k);
        hess[ra] = hess[ra] - wmat[ra] / D + wa * wvec[r] / D2;
      }
    }
  }
}

}  // namespace

void subset_walk_groups(double* subset_size, double* subset_sum, frame::IntArgument grouptab,
                        int /*outcome_at*/, const double* binom, int ncol, int ngroups,
                        frame::IntArgument index_at) {
  // Observation t's index value is element t of index_at.raw (the walk reads element t - 1 of
  // its xb); element 0 holds none: the entry point converts it on entry and stores 1.0 there.
  const double* xb = index_at.raw + 1;
  for (int g = 0; g < ngroups; ++g) {
    subset_walk(group_row(grouptab.raw, g), binom, ncol, xb, subset_size, subset_sum);
  }
}

void pairwise_conditional_logit(double* /*subset_size*/, double* /*subset_sum*/,
                                double* /*subset_xsum*/, double* wvec, double* wmat, int ngroups,
                                int k, const double* x, const double* xb, const double* grouptab,
                                const double* y, int /*unused12*/, int /*unused13*/,
                                const double* /*binom*/, int /*ncol*/, double* loglik,
                                double* group_scores, double* hess) {
  double ll = 0.0;
  fill_zero_square(hess, k);
  for (int g = 0; g < ngroups; ++g) {
    // Only first and last: the z column is not read (it need not hold a count).
    const double* row = row_of(grouptab, g, 3);
    const int first = frame::to_int(row[0]), last = frame::to_int(row[1]);
    double* score = group_scores + static_cast<std::ptrdiff_t>(g) * k;
    fill_zero(score, k);
    for (int i = first; i <= last - 1; ++i) {
      const double yi = y[i - 1];
      const double xbi = xb[i - 1];
      const double* xi = row_of(x, i - 1, k);
      for (int j = i + 1; j <= last; ++j) {
        const double yj = y[j - 1];
        if (yi == yj) continue;  // NaN never compares equal, so it counts as different
        const double xbj = xb[j - 1];
        const double* xj = row_of(x, j - 1, k);
        const double ei = std::exp(xbi);
        const double ej = std::exp(xbj);
        const double S = ei + ej;
        const double S2 = S * S;
        for (int a = 0; a < k; ++a) wvec[a] = ei * xi[a] + ej * xj[a];
        ll += yi * xbi + yj * xbj - std::log(S);
        for (int a = 0; a < k; ++a) score[a] += yi * xi[a] + yj * xj[a] - wvec[a] / S;
        for (int r = 0; r < k; ++r) {
          for (int a = 0; a < k; ++a)
            wmat[square_at(r, a, k)] = ei * xi[a] * xi[r] + ej * xj[a] * xj[r];
        }
        for (int r = 0; r < k; ++r) {
          const double wr = wvec[r];
          for (int a = 0; a < k; ++a) {
            const std::ptrdiff_t ra = square_at(r, a, k);
            hess[ra] = hess[ra] - wmat[ra] / S + wvec[a] * wr / S2;
          }
        }
      }
    }
  }
  *loglik = ll;
}

void conditional_logit_group_scores(double* subset_size, double* subset_sum, double* subset_xsum,
                                    double* wvec, double* wmat, int ngroups, int k, const double* x,
                                    const double* xb, const double* grouptab, const double* y,
                                    int& /*unused12*/, int& /*unused13*/, const double* binom,
                                    int ncol, double* loglik, double* group_scores, double* hess) {
  double ll = 0.0;
  fill_zero_square(hess, k);
  for (int g = 0; g < ngroups; ++g) {
    const Group group = group_row(grouptab, g);
    const int M = subset_walk(group, binom, ncol, xb, x, k, subset_size, subset_sum, subset_xsum);
    double* score = group_scores + static_cast<std::ptrdiff_t>(g) * k;
    fill_zero(score, k);
    add_group_terms<true>(group, M, k, x, xb, y, subset_sum, subset_xsum, wvec, wmat, ll, score,
                          hess);
  }
  *loglik = ll;
}

void conditional_logit_score_hessian(double* subset_size, double* subset_sum, double* subset_xsum,
                                     double* wvec, double* wmat, int ngroups, int k,
                                     const double* x, const double* xb, const double* grouptab,
                                     const double* y, int& /*unused12*/, int& /*unused13*/,
                                     const double* binom, int ncol, double* loglik, double* score,
                                     double* hess) {
  double ll = 0.0;
  fill_zero(score, k);
  fill_zero_square(hess, k);
  for (int g = 0; g < ngroups; ++g) {
    const Group group = group_row(grouptab, g);
    const int M = subset_walk(group, binom, ncol, xb, x, k, subset_size, subset_sum, subset_xsum);
    add_group_terms<true>(group, M, k, x, xb, y, subset_sum, subset_xsum, wvec, wmat, ll, score,
                          hess);
  }
  *loglik = ll;
}

void conditional_logit_add_loglik(double* subset_size, double* subset_sum, int ngroups,
                                  const double* /*unused4*/, const double* xb,
                                  const double* grouptab, const double* y, int& /*unused8*/,
                                  int& /*unused9*/, const double* binom, int ncol, double* loglik) {
  double ll = *loglik;
  for (int g = 0; g < ngroups; ++g) {
    const Group group = group_row(grouptab, g);
    const int M = subset_walk(group, binom, ncol, xb, subset_size, subset_sum);
    double N = 0.0;
    for (int t = group.first; t <= group.last; ++t) N += y[t - 1] * xb[t - 1];
    ll += N;
    double D = 0.0;
    for (int s = 0; s < M; ++s) D += std::exp(subset_sum[s]);
    ll -= std::log(D);
  }
  *loglik = ll;
}

void conditional_logit_score(double* subset_size, double* subset_sum, double* subset_xsum,
                             double* wvec, int ngroups, int k, const double* x, const double* xb,
                             const double* grouptab, const double* y, int& /*unused11*/,
                             int& /*unused12*/, const double* binom, int ncol, double* loglik,
                             double* score) {
  double ll = 0.0;
  fill_zero(score, k);
  for (int g = 0; g < ngroups; ++g) {
    const Group group = group_row(grouptab, g);
    const int M = subset_walk(group, binom, ncol, xb, x, k, subset_size, subset_sum, subset_xsum);
    add_group_terms<false>(group, M, k, x, xb, y, subset_sum, subset_xsum, wvec, nullptr, ll, score,
                           nullptr);
  }
  *loglik = ll;
}

}  // namespace tavkit::condlogit
