// Pairwise objectives of a sample truncated from below at zero.
// Pairs i = 1..n-1, j = i+1..n with d = xb_i - xb_j and u = y_i - y_j - d. The middle
// region is -y_j < d < y_i (strict); the lower (d <= -y_j) and upper (d >= y_i) terms are
// tested each on its own, so with y_i + y_j <= 0 a pair can add both.
#pragma once

#include <cmath>

#include "kernels/pair_blocks.h"
#include "truncated/truncated_paths.h"

namespace tavkit::truncated::loops {
namespace {

using simd::kInvalidLoss;
using simd::pair_denominator;

// The selects compile to masks, so the blocked loops vectorise without branches.
inline double keep(bool c, double v) { return c ? v : 0.0; }

struct Squared {
  static double outcome(double v) { return v * v; }
  static double residual(double u) { return u * u; }
};
struct Absolute {
  static double outcome(double v) { return v; }
  static double residual(double u) { return std::fabs(u); }
};

// The three terms of the pair loss, each tested on its own, summed lower + middle + upper.
template <class L>
struct TruncatedPairLoss {
  double operator()(double yi, double yj, double d) const {
    const double u = yi - yj - d;
    const double lower = keep(d <= -yj, L::outcome(yi));
    const double middle = keep((-yj < d) & (d < yi), L::residual(u));
    const double upper = keep(d >= yi, L::outcome(yj));
    return lower + middle + upper;
  }
};

template <class L>
struct MiddleTerm {
  double operator()(double yi, double yj, double d) const {
    const double u = yi - yj - d;
    return keep((-yj < d) & (d < yi), L::residual(u));
  }
};

// Sum of term(y_i, y_j, v_i - v_j) over i < j in pair order, where v_i = v[i * stride].
template <simd::Path P, class Term>
double sum_pairs(const double* y, const double* v, long stride, int n, Term term) {
  return simd::add_pair_terms<simd::Partners::later, P != simd::Path::plain>(0.0, 0, n, [=](int i) {
    const double vi = v[i * stride];
    return simd::row_terms<Term>(
        y[i], [=](double yi, int j) { return term(yi, y[j], vi - v[j * stride]); });
  });
}

// Runs body(term) with the middle term of the loss code; nothing for an invalid code.
template <class Body>
void with_middle_term(int loss, Body body) {
  if (loss == 1) {
    body(MiddleTerm<Squared>{});
  } else if (loss == 2) {
    body(MiddleTerm<Absolute>{});
  }
}

}  // namespace
}  // namespace tavkit::truncated::loops

namespace tavkit::truncated {

template <simd::Path P>
TAVKIT_FLATTEN double Loops<P>::pair_objective(const double* y, const double* xb, int n, int loss) {
  using namespace loops;
  double sum;
  if (loss == 1) {
    sum = sum_pairs<P>(y, xb, 1, n, TruncatedPairLoss<Squared>{});
  } else if (loss == 2) {
    sum = sum_pairs<P>(y, xb, 1, n, TruncatedPairLoss<Absolute>{});
  } else {
    return kInvalidLoss;
  }
  return 2.0 * sum / pair_denominator(n);
}

template <simd::Path P>
TAVKIT_FLATTEN void Loops<P>::candidate_objectives(const double* y, const double* x, int n, int k,
                                                   int m, const double* bmat, double* work,
                                                   int loss, double* values) {
  using namespace loops;
  if (m <= 0) return;
  const long cols = k > 0 ? k : 0;  // k <= 0: no regressors, index values 0
  const double denom = pair_denominator(n);
  with_middle_term(loss, [&](auto term) {
    for (int c = 0; c < m; ++c) {
      for (int i = 0; i < n; ++i) {
        const double* xi = x + i * cols;
        double v = 0.0;
        for (int r = 0; r < k; ++r) v += xi[r] * bmat[static_cast<long>(r) * m + c];
        work[i] = v;
      }
      values[c] = 2.0 * sum_pairs<P>(y, work, 1, n, term) / denom;
    }
  });
}

template <simd::Path P>
TAVKIT_FLATTEN void Loops<P>::index_objectives(const double* y, int n, int m, const double* xbmat,
                                               int loss, double* values) {
  using namespace loops;
  if (m <= 0) return;
  const double denom = pair_denominator(n);
  with_middle_term(loss, [&](auto term) {
    for (int c = 0; c < m; ++c) values[c] = 2.0 * sum_pairs<P>(y, xbmat + c, m, n, term) / denom;
  });
}

}  // namespace tavkit::truncated
