// Pairwise objectives of a sample truncated from below at zero, and the differenced data of
// the pairs in their middle region.
// Objectives visit i = 1..n-1, j = i+1..n with d = xb_i - xb_j and u = y_i - y_j - d. The
// middle region is -y_j < d < y_i (strict); the lower (d <= -y_j) and upper (d >= y_i) terms
// are tested each on its own, so with y_i + y_j <= 0 a pair can add both.
// The pair data visit t = 2..n, j = 1..t-1 (the later observation first).
#include <cmath>

#include "truncated/truncated.h"

namespace tavkit::truncated {
namespace {

constexpr double kInvalidLoss = -9.99e100;

// n(n-1) as a real number; 0 for fewer than two observations, so the scaled sums are 0/0.
double pair_denominator(int n) {
  const double dn = static_cast<double>(n);
  return dn * (dn - 1.0);
}

struct Squared {
  static double outcome(double v) { return v * v; }
  static double residual(double u) { return u * u; }
};
struct Absolute {
  static double outcome(double v) { return v; }
  static double residual(double u) { return std::fabs(u); }
};

// The three terms of the pair loss, summed lower + middle + upper.
template <class L>
double truncated_pair_loss(double yi, double yj, double d) {
  const double u = yi - yj - d;
  const double lower = d <= -yj ? L::outcome(yi) : 0.0;
  const double middle = (-yj < d) & (d < yi) ? L::residual(u) : 0.0;
  const double upper = d >= yi ? L::outcome(yj) : 0.0;
  return lower + middle + upper;
}

template <class L>
double middle_term(double yi, double yj, double d) {
  const double u = yi - yj - d;
  return (-yj < d) & (d < yi) ? L::residual(u) : 0.0;
}

// Sum of term(y_i, y_j, v_i - v_j) over i < j, where v_i = v[i * stride].
template <class Term>
double sum_pairs(const double* y, const double* v, long stride, int n, Term term) {
  double sum = 0.0;
  for (int i = 0; i < n - 1; ++i) {
    const double yi = y[i];
    const double vi = v[i * stride];
    for (int j = i + 1; j < n; ++j) sum += term(yi, y[j], vi - v[j * stride]);
  }
  return sum;
}

// Runs body(term) with the middle term of the loss code; false for an invalid code.
template <class Body>
bool with_middle_term(int loss, Body body) {
  if (loss == 1) {
    body(middle_term<Squared>);
  } else if (loss == 2) {
    body(middle_term<Absolute>);
  } else {
    return false;
  }
  return true;
}

}  // namespace

double truncated_pair_objective(const double* y, const double* xb, int n, int loss) {
  double sum;
  if (loss == 1) {
    sum = sum_pairs(y, xb, 1, n, truncated_pair_loss<Squared>);
  } else if (loss == 2) {
    sum = sum_pairs(y, xb, 1, n, truncated_pair_loss<Absolute>);
  } else {
    return kInvalidLoss;
  }
  return 2.0 * sum / pair_denominator(n);
}

void truncated_candidate_objectives(const double* y, const double* x, int n, int k, int m,
                                    const double* bmat, double* work, int loss, double* values) {
  if (m <= 0) return;
  const double denom = pair_denominator(n);
  with_middle_term(loss, [&](auto term) {
    for (int c = 0; c < m; ++c) {
      for (int i = 0; i < n; ++i) {
        const double* xi = x + static_cast<long>(i) * k;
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
  for (int i = 0; i < n; ++i) {
    const double* xi = x + static_cast<long>(i) * k;
    double v = 0.0;
    for (int r = 0; r < k; ++r) v += xi[r] * b[r];
    xb[i] = v;
  }
  int count = 0;
  for (int t = 1; t < n; ++t) {
    const double yt = y[t];
    const double xbt = xb[t];
    const double* xt = x + static_cast<long>(t) * k;
    for (int j = 0; j < t; ++j) {
      if (!(xbt - xb[j] < yt && xb[j] - xbt < y[j])) continue;
      ++count;
      if (count > cap) return count;
      const double* xj = x + static_cast<long>(j) * k;
      double* row = dx + static_cast<long>(count - 1) * k;
      dy[count - 1] = yt - y[j];
      for (int r = 0; r < k; ++r) row[r] = xt[r] - xj[r];
    }
  }
  return count;
}

}  // namespace tavkit::truncated
