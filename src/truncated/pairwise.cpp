// Pairwise objectives of a sample truncated from below at zero, and the differenced data of
// the pairs in their middle region.
// Objectives visit i = 1..n-1, j = i+1..n with d = xb_i - xb_j and u = y_i - y_j - d. The
// middle region is -y_j < d < y_i (strict); the lower (d <= -y_j) and upper (d >= y_i) terms
// are tested each on its own, so with y_i + y_j <= 0 a pair can add both.
// The pair data visit t = 2..n, j = 1..t-1 (the later observation first).
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "truncated/truncated.h"

namespace tavkit::truncated {
namespace {

constexpr double kInvalidLoss = -9.99e100;

// n(n-1) as a real number; 0 for fewer than two observations, so the scaled sums are 0/0.
double pair_denominator(int n) {
  const double dn = static_cast<double>(n);
  return dn * (dn - 1.0);
}

// Pairs are taken two at a time where the compiler has vector types: the term tests become
// lane masks, so the pair loop has no data-dependent branches, and the two terms are then
// added to the sum one after the other, in pair order. Every lane operation is the scalar
// one, so both paths give the same bits.
#if defined(__GNUC__)
#define TAVKIT_PAIR_LANES 1
using Lanes = double __attribute__((vector_size(16)));
using LaneMask = std::int64_t __attribute__((vector_size(16)));

// v where the mask is set, +0.0 elsewhere: the select c ? v : 0.0 in each lane.
inline Lanes keep(LaneMask c, Lanes v) {
  return std::bit_cast<Lanes>(std::bit_cast<LaneMask>(v) & c);
}
inline LaneMask both(LaneMask a, LaneMask b) { return a & b; }
inline Lanes magnitude(Lanes v) {
  const LaneMask no_sign = {std::numeric_limits<std::int64_t>::max(),
                            std::numeric_limits<std::int64_t>::max()};
  return std::bit_cast<Lanes>(std::bit_cast<LaneMask>(v) & no_sign);
}
#endif

inline double keep(bool c, double v) { return c ? v : 0.0; }
inline bool both(bool a, bool b) { return a && b; }
inline double magnitude(double v) { return std::fabs(v); }

struct Squared {
  template <class T>
  static T outcome(T v) {
    return v * v;
  }
  template <class T>
  static T residual(T u) {
    return u * u;
  }
};
struct Absolute {
  template <class T>
  static T outcome(T v) {
    return v;
  }
  template <class T>
  static T residual(T u) {
    return magnitude(u);
  }
};

// The three terms of the pair loss, each tested on its own, summed lower + middle + upper.
template <class L>
struct TruncatedPairLoss {
  template <class T>
  T operator()(T yi, T yj, T d) const {
    const T u = yi - yj - d;
    const T lower = keep(d <= -yj, L::outcome(yi));
    const T middle = keep(both(-yj < d, d < yi), L::residual(u));
    const T upper = keep(d >= yi, L::outcome(yj));
    return lower + middle + upper;
  }
};

template <class L>
struct MiddleTerm {
  template <class T>
  T operator()(T yi, T yj, T d) const {
    const T u = yi - yj - d;
    return keep(both(-yj < d, d < yi), L::residual(u));
  }
};

// Sum of term(y_i, y_j, v_i - v_j) over i < j in pair order, where v_i = v[i * stride].
template <class Term>
double sum_pairs(const double* y, const double* v, long stride, int n, Term term) {
  double sum = 0.0;
  for (int i = 0; i < n - 1; ++i) {
    const double yi = y[i];
    const double vi = v[i * stride];
    int j = i + 1;
#ifdef TAVKIT_PAIR_LANES
    const Lanes yi2 = {yi, yi};
    const Lanes vi2 = {vi, vi};
    for (; j + 1 < n; j += 2) {
      const Lanes yj = {y[j], y[j + 1]};
      const Lanes vj = {v[j * stride], v[(j + 1) * stride]};
      const Lanes t = term(yi2, yj, vi2 - vj);
      sum += t[0];
      sum += t[1];
    }
#endif
    for (; j < n; ++j) sum += term(yi, y[j], vi - v[j * stride]);
  }
  return sum;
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

double truncated_pair_objective(const double* y, const double* xb, int n, int loss) {
  double sum;
  if (loss == 1) {
    sum = sum_pairs(y, xb, 1, n, TruncatedPairLoss<Squared>{});
  } else if (loss == 2) {
    sum = sum_pairs(y, xb, 1, n, TruncatedPairLoss<Absolute>{});
  } else {
    return kInvalidLoss;
  }
  return 2.0 * sum / pair_denominator(n);
}

void truncated_candidate_objectives(const double* y, const double* x, int n, int k, int m,
                                    const double* bmat, double* work, int loss, double* values) {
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
      values[c] = 2.0 * sum_pairs(y, work, 1, n, term) / denom;
    }
  });
}

void truncated_index_objectives(const double* y, const double*, int n, int, int m, const double*,
                                const double* xbmat, int loss, double* values) {
  if (m <= 0) return;
  const double denom = pair_denominator(n);
  with_middle_term(loss, [&](auto term) {
    for (int c = 0; c < m; ++c) values[c] = 2.0 * sum_pairs(y, xbmat + c, m, n, term) / denom;
  });
}

int truncated_middle_pairs(const double* y, const double* x, int k, int cap, int n, double* dy,
                           double* dx, const double* b, double* xb) {
  const long cols = k > 0 ? k : 0;  // k <= 0: no regressors, index values 0, empty dx rows
  for (int i = 0; i < n; ++i) {
    const double* xi = x + i * cols;
    double v = 0.0;
    for (int r = 0; r < k; ++r) v += xi[r] * b[r];
    xb[i] = v;
  }
  int count = 0;
  for (int t = 1; t < n; ++t) {
    const double yt = y[t];
    const double xbt = xb[t];
    const double* xt = x + t * cols;
    for (int j = 0; j < t; ++j) {
      if (!(xbt - xb[j] < yt && xb[j] - xbt < y[j])) continue;
      ++count;
      if (count > cap) return count;
      const double* xj = x + j * cols;
      double* row = dx + (count - 1) * cols;
      dy[count - 1] = yt - y[j];
      for (int r = 0; r < k; ++r) row[r] = xt[r] - xj[r];
    }
  }
  return count;
}

}  // namespace tavkit::truncated
