// Weighted least-absolute-deviations fit by a two-stage simplex method on a caller's tableau.
//
// Tableau conventions: rows i = 1..M are observations, row M+1 holds the marginal costs and
// row M+2 the column labels; column N+1 holds the right-hand side and column N+2 the row
// labels. Cell (i, j), both 1-based, is stored column by column at (j-1)*(M+2) + (i-1). A
// label k with |k| <= N names regressor k, N + i names observation i, and a negative label
// records that its row or column was multiplied by -1.
#include <cmath>
#include <cstddef>
#include <cstring>

#include "lad/lad.h"

namespace tavkit::lad {
namespace {

// The single-precision values nearest 1e-30 and 1e38, used as doubles.
constexpr double kTol = 1.0000000031710769e-30;
constexpr double kBig = 9.999999680285692e+37;

// 32-bit integer cells laid over a caller's array of doubles, read and written bytewise so
// that the doubles are never accessed through another type.
struct IntCells {
  unsigned char* base;
  int get(int i) const {
    int v;
    std::memcpy(&v, base + sizeof(int) * static_cast<std::size_t>(i), sizeof v);
    return v;
  }
  void set(int i, int v) const {
    std::memcpy(base + sizeof(int) * static_cast<std::size_t>(i), &v, sizeof v);
  }
};

// A binary heap over the positions of the ratio list, ordered by (ratio, position): its top is
// the entry that a scan for the earliest smallest ratio finds. node[h] is the list position
// at heap node h and where[p] the node of position p.
struct RatioHeap {
  const double* ratio;
  IntCells node, where;
  int size;
};

// A NaN ratio ranks after every number (the scan never takes one), NaNs by position, so that
// the order stays strict and weak and its top is what the scan finds.
inline bool before(const double* r, int p, int q) {
  const double a = r[p], b = r[q];
  if (std::isnan(a) || std::isnan(b)) return !std::isnan(a) || (std::isnan(b) && p < q);
  return a < b || (a == b && p < q);
}

inline void place(const RatioHeap& h, int i, int p) {
  h.node.set(i, p);
  h.where.set(p, i);
}

void sift_up(const RatioHeap& h, int i) {
  const int p = h.node.get(i);
  while (i > 0) {
    const int parent = (i - 1) / 2;
    const int q = h.node.get(parent);
    if (!before(h.ratio, p, q)) break;
    place(h, i, q);
    i = parent;
  }
  place(h, i, p);
}

void sift_down(const RatioHeap& h, int i) {
  const int p = h.node.get(i);
  for (;;) {
    int c = 2 * i + 1;
    if (c >= h.size) break;
    int q = h.node.get(c);
    if (c + 1 < h.size) {
      const int q2 = h.node.get(c + 1);
      if (before(h.ratio, q2, q)) {
        ++c;
        q = q2;
      }
    }
    if (!before(h.ratio, q, p)) break;
    place(h, i, q);
    i = c;
  }
  place(h, i, p);
}

void build_heap(RatioHeap& h, int k) {
  h.size = k;
  for (int p = 0; p < k; ++p) place(h, p, p);
  for (int i = k / 2 - 1; i >= 0; --i) sift_down(h, i);
}

void erase(RatioHeap& h, int p) {
  const int i = h.where.get(p);
  --h.size;
  if (i == h.size) return;
  const int last = h.node.get(h.size);
  place(h, i, last);
  if (i > 0 && before(h.ratio, last, h.node.get((i - 1) / 2))) {
    sift_up(h, i);
  } else {
    sift_down(h, i);
  }
}

// c[i] = c[i] - p[i] * r for i in [from, to): one column's share of a pivot. The two columns
// are distinct, so nothing stored to c is reloaded from p.
void eliminate(double* __restrict c, const double* __restrict p, double r, int from, int to) {
  for (int i = from; i < to; ++i) c[i] = c[i] - p[i] * r;
}

// Stage 2 stops after kPivotsPerRow * (M + N + 1) pivots in all.
constexpr long long kPivotsPerRow = 1000;

// Lists at least this long are searched through the heap, shorter ones by a scan.
constexpr int kHeapFrom = 16;

template <bool ScanOnly>
int simplex(double* b, double* a, int m, int n, double* x, double* e, double* work,
            const double* t) {
  const int M = m, N = n;
  const int M1 = M + 1, M2 = M + 2, N1 = N + 1, N2 = N + 2;
  // Column j (1-based) starts here; its cell i (1-based) is col(j)[i - 1].
  const auto col = [a, M2](int j) { return a + static_cast<std::ptrdiff_t>(j - 1) * M2; };
  const auto A = [&col](int i, int j) -> double& { return col(j)[i - 1]; };
  const IntCells rows{reinterpret_cast<unsigned char*>(work)};
  // e is not read before the output step, so it holds the heap (2M integers) until then.
  const IntCells heap_cells{reinterpret_cast<unsigned char*>(e)};
  RatioHeap heap{b, heap_cells,
                 IntCells{heap_cells.base + sizeof(int) * static_cast<std::size_t>(M)}, 0};
  const auto negate_column = [&](int j) {
    double* c = col(j);
    for (int i = 0; i < M2; ++i) c[i] = -c[i];
  };

  // Column labels and zero coefficients.
  for (int j = 1; j <= N; ++j) {
    A(M2, j) = j;
    x[j - 1] = 0.0;
  }
  // Row labels, right-hand side; rows of negative responses are multiplied by -1.
  for (int i = 1; i <= M; ++i) {
    A(i, N2) = N + i;
    A(i, N1) = b[i - 1];
    if (b[i - 1] < 0.0) {
      for (int j = 1; j <= N2; ++j) A(i, j) = -A(i, j);
    }
  }
  // Marginal costs: weight 2 t_i for a row kept as given and 2 (1 - t_i) for a flipped one,
  // written as 2 t_i z + 1 - z with z = +-1.
  for (int j = 1; j <= N1; ++j) {
    const double* cj = col(j);
    const double* labels = col(N2);
    double sum = 0.0;
    for (int i = 0; i < M; ++i) {
      const double z = labels[i] >= 0.0 ? 1.0 : -1.0;
      sum += (2.0 * t[i] * z + 1.0 - z) * cj[i];
    }
    A(M1, j) = sum;
  }

  int kr = 1;     // first column not yet moved into the basis in stage 1
  int kl = 1;     // first observation row not yet basic
  int kount = 0;  // pivots
  const long long pivot_limit = kPivotsPerRow * (static_cast<long long>(M) + N) + kPivotsPerRow;
  bool stage1 = true;
  bool optimal = false;
  double exit_state = 0.0;

  for (;;) {
    int in = kr;
    if (stage1) {
      // Entering column: the earliest largest |cost| among the regressor columns left. When
      // every such cost is NaN no comparison holds, and the first of those columns enters:
      // a column already in the basis would break the row labels.
      double best = -1.0;
      int first_left = 0;
      for (int j = kr; j <= N; ++j) {
        if (std::fabs(A(M2, j)) <= N) {
          if (first_left == 0) first_left = j;
          const double v = std::fabs(A(M1, j));
          if (v > best) {
            best = v;
            in = j;
          }
        }
      }
      if (best < 0.0 && first_left > 0) in = first_left;
      if (A(M1, in) < 0.0) negate_column(in);
    } else {
      // Infinite data (a response or regressor of +-inf) can make stage 2 pivot for ever; a
      // fit stops after a pivot count far beyond what finite data need, as when no row can
      // leave (exit code 3).
      if (kount >= pivot_limit) {
        exit_state = 2.0;
        break;
      }
      // Entering column: a cost above 0, or below -2 counted by how far, the earliest largest.
      double best = -kBig;
      for (int j = kr; j <= N; ++j) {
        const double d = A(M1, j);
        if (d < 0.0) {
          if (d <= -2.0) {
            const double v = -d - 2.0;
            if (v > best) {
              best = v;
              in = j;
            }
          }
        } else if (d > best) {
          best = d;
          in = j;
        }
      }
      if (best <= kTol) {
        optimal = true;
        break;
      }
      if (!(A(M1, in) > 0.0)) {
        negate_column(in);
        A(M1, in) = A(M1, in) - 2.0;
      }
    }

    // Ratio list of the rows that can leave, kept in b with the row indices in work.
    const double* cin = col(in);
    const double* rhs = col(N1);
    int k = 0;
    for (int i = kl; i <= M; ++i) {
      if (cin[i - 1] > kTol) {
        b[k] = rhs[i - 1] / cin[i - 1];
        rows.set(k, i);
        ++k;
      }
    }
    if (k == 0) {
      if (!stage1) {
        exit_state = 2.0;
        break;
      }
      // The entering column depends on the columns already moved: set it aside.
      for (int i = 0; i < M2; ++i) {
        double* ckr = col(kr);
        double* c = col(in);
        const double s = ckr[i];
        ckr[i] = c[i];
        c[i] = s;
      }
      ++kr;
      if (kount + kr == N1) stage1 = false;
      continue;
    }

    // Take the smallest ratio (the earliest on ties, the first entry if none is below BIG),
    // and pass through its vertex while the cost can still fall. The last candidate is
    // always pivoted on: rounding may let it pass the test, which would leave no row.
    int out;
    double pivot;
    const bool use_heap = !ScanOnly && k >= kHeapFrom;
    if (use_heap) build_heap(heap, k);
    for (;;) {
      int pos = 0;
      if (use_heap) {
        const int top = heap.node.get(0);
        if (b[top] < kBig) pos = top;
        erase(heap, pos);
      } else {
        double best = kBig;
        for (int p = 0; p < k; ++p) {
          if (b[p] < best) {
            best = b[p];
            pos = p;
          }
        }
      }
      out = rows.get(pos);
      if (pos != k - 1) {
        b[pos] = b[k - 1];
        rows.set(pos, rows.get(k - 1));
        if (use_heap) {
          // The last entry moved forward: same ratio, earlier position.
          const int i = heap.where.get(k - 1);
          place(heap, i, pos);
          sift_up(heap, i);
        }
      }
      --k;
      pivot = A(out, in);
      if (k == 0 || !(A(M1, in) - pivot - pivot > kTol)) break;
      for (int j = kr; j <= N1; ++j) {
        const double d = A(out, j);
        A(M1, j) = A(M1, j) - d - d;
        A(out, j) = -d;
      }
      A(out, N2) = -A(out, N2);
    }

    // Pivot on (out, in). Each cell's update is independent, so the columns are swept in
    // storage order.
    for (int j = kr; j <= N1; ++j) {
      if (j != in) A(out, j) = A(out, j) / pivot;
    }
    double* pin = col(in);
    for (int j = kr; j <= N1; ++j) {
      if (j == in) continue;
      double* cj = col(j);
      const double r = cj[out - 1];
      eliminate(cj, pin, r, 0, out - 1);
      eliminate(cj, pin, r, out, M1);
    }
    for (int i = 0; i < M1; ++i) {
      if (i != out - 1) pin[i] = -pin[i] / pivot;
    }
    pin[out - 1] = 1.0 / pivot;

    const double label = A(out, N2);
    A(out, N2) = A(M2, in);
    A(M2, in) = label;
    ++kount;
    if (stage1) {
      ++kl;
      for (int j = kr; j <= N2; ++j) {
        const double s = A(out, j);
        A(out, j) = A(kount, j);
        A(kount, j) = s;
      }
      if (kount + kr == N1) stage1 = false;
    }
  }

  if (optimal) {
    for (int i = 1; i < kl; ++i) {
      if (A(i, N1) < 0.0) {
        for (int j = kr; j <= N2; ++j) A(i, j) = -A(i, j);
      }
    }
    exit_state = 0.0;
    if (kr == 1) {
      bool unique = true;
      for (int j = 1; j <= N; ++j) {
        const double v = std::fabs(A(M1, j));
        if (!(kTol < v && kTol < 2.0 - v)) unique = false;
      }
      if (unique) exit_state = 1.0;
    }
  }
  A(M2, N1) = exit_state;

  // Basic regressor rows give the coefficients, basic observation rows the residuals; the
  // observations basic in a column have residual 0.
  for (int i = 0; i < M; ++i) e[i] = 0.0;
  for (int i = 1; i <= M; ++i) {
    int label = static_cast<int>(A(i, N2));
    double d = A(i, N1);
    if (label <= 0) {
      label = -label;
      d = -d;
    }
    if (i < kl) {
      x[label - 1] = d;
    } else {
      e[label - N - 1] = d;
    }
  }
  A(M2, N2) = kount;
  A(M1, N2) = N1 - kr;
  double sum = 0.0;
  for (int i = kl; i <= M; ++i) sum += A(i, N1);
  A(M1, N1) = sum;

  return exit_state == 0.0 ? 1 : exit_state == 1.0 ? 2 : 3;
}

}  // namespace

int weighted_lad_simplex(double* b, double* a, int m, int n, double* x, double* e, double* work,
                         const double* t) {
  return simplex<false>(b, a, m, n, x, e, work, t);
}

int weighted_lad_simplex_scan(double* b, double* a, int m, int n, double* x, double* e,
                              double* work, const double* t) {
  return simplex<true>(b, a, m, n, x, e, work, t);
}

}  // namespace tavkit::lad
