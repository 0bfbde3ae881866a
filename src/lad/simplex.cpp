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

// Degenerate data can make the second stage cycle through bases of one vertex for ever.
// After kStallPerRow * (M + N + 1) second-stage pivots in a row without a fall of the
// objective, entering columns and leaving rows are chosen by the smallest observation
// index, which cannot cycle, until the objective falls again. A fall counts when it
// exceeds kFall times the objective, more than rounding. Fits that never stall that long
// make the same pivots as without the rule.
constexpr long long kStallPerRow = 2;
constexpr double kFall = 1e-12;
constexpr double kNoise = 1e-11;

// Exit states written to the tableau; the exit code is the state plus 1.
constexpr double kOptimal = 0.0;
constexpr double kUniqueOptimum = 1.0;
constexpr double kNoLeavingRow = 2.0;
constexpr double kPivotLimit = 3.0;

// Lists at least this long are searched through the heap, shorter ones by a scan.
constexpr int kHeapFrom = 16;

// One fit on the caller's arrays. The stages run in this order: start() writes the labels,
// the right-hand side and the costs; the first stage moves each regressor column into the
// basis (or sets a dependent one aside); the second stage exchanges basic observations until
// no cost can fall; finish() writes x, e and the report cells. Each step of either stage
// chooses an entering column, lists the ratios of the rows that can leave, passes through
// vertices while the cost still falls and pivots on the row where it stops.
template <bool ScanOnly>
class Simplex {
 public:
  Simplex(double* b, double* a, int m, int n, double* x, double* e, double* work,
          const double* t)
      : ratios_(b),
        a_(a),
        M_(m),
        N_(n),
        x_(x),
        e_(e),
        t_(t),
        list_rows_{reinterpret_cast<unsigned char*>(work)},
        // e is not read before the output step, so it holds the heap (2M integers) until then.
        heap_{b,
              IntCells{reinterpret_cast<unsigned char*>(e)},
              IntCells{reinterpret_cast<unsigned char*>(e) + sizeof(int) * static_cast<std::size_t>(m)},
              0},
        pivot_limit_(kPivotsPerRow * (static_cast<long long>(m) + n) + kPivotsPerRow),
        stall_limit_(kStallPerRow * (static_cast<long long>(m) + n) + kStallPerRow) {}

  int run() {
    start();
    bool optimal = false;
    for (;;) {
      int in;
      if (first_stage_) {
        in = first_stage_column();
      } else {
        // Infinite data (a response or regressor of +-inf) can make stage 2 pivot for ever;
        // a fit stops after a pivot count far beyond what finite data need.
        if (pivots_ >= pivot_limit_) {
          exit_state_ = kPivotLimit;
          break;
        }
        if (!watching_) {
          least_objective_ = objective();
          watching_ = true;
        }
        if (!(smallest_index_ ? smallest_index_column(in) : second_stage_column(in))) {
          optimal = true;
          break;
        }
      }
      const int length = list_ratios(in);
      if (length == 0) {
        if (!first_stage_) {
          exit_state_ = kNoLeavingRow;
          break;
        }
        set_aside(in);
        continue;
      }
      double pivot;
      const int out =
          smallest_index_ ? smallest_index_row(in, length, pivot) : leaving_row(in, length, pivot);
      const bool second_stage = !first_stage_;
      pivot_on(out, in, pivot);
      if (second_stage) watch_objective();
    }
    finish(optimal);
    return exit_state_ == kOptimal ? 1 : exit_state_ == kUniqueOptimum ? 2
                                      : exit_state_ == kNoLeavingRow ? 3 : 4;
  }

 private:
  // Column j (1-based) starts here; its cell i (1-based) is column(j)[i - 1].
  double* column(int j) const { return a_ + static_cast<std::ptrdiff_t>(j - 1) * (M_ + 2); }
  double& cell(int i, int j) const { return column(j)[i - 1]; }
  int costs_row() const { return M_ + 1; }
  int labels_row() const { return M_ + 2; }
  int rhs_column() const { return N_ + 1; }
  int labels_column() const { return N_ + 2; }

  void negate_column(int j) const {
    double* c = column(j);
    for (int i = 0; i < M_ + 2; ++i) c[i] = -c[i];
  }

  // Labels, right-hand side and marginal costs of the starting basis, in which every
  // observation is basic and every coefficient 0.
  void start() {
    const int N1 = rhs_column(), N2 = labels_column(), M1 = costs_row(), M2 = labels_row();
    for (int j = 1; j <= N_; ++j) {
      cell(M2, j) = j;
      x_[j - 1] = 0.0;
    }
    // Rows of negative responses are multiplied by -1.
    for (int i = 1; i <= M_; ++i) {
      cell(i, N2) = N_ + i;
      cell(i, N1) = ratios_[i - 1];
      if (ratios_[i - 1] < 0.0) {
        for (int j = 1; j <= N2; ++j) cell(i, j) = -cell(i, j);
      }
    }
    // Marginal costs: weight 2 t_i for a row kept as given and 2 (1 - t_i) for a flipped
    // one, written as 2 t_i z + 1 - z with z = +-1.
    const double* labels = column(N2);
    for (int j = 1; j <= N1; ++j) {
      const double* cj = column(j);
      double sum = 0.0;
      for (int i = 0; i < M_; ++i) {
        const double z = labels[i] >= 0.0 ? 1.0 : -1.0;
        sum += (2.0 * t_[i] * z + 1.0 - z) * cj[i];
      }
      cell(M1, j) = sum;
    }
  }

  // First stage: the earliest largest |cost| among the regressor columns left, its column
  // made to have a cost of at least 0. When every such cost is NaN no comparison holds, and
  // the first of those columns enters: a column already in the basis would break the row
  // labels.
  int first_stage_column() const {
    const int M1 = costs_row(), M2 = labels_row();
    int in = first_free_column_;
    double best = -1.0;
    int first_left = 0;
    for (int j = first_free_column_; j <= N_; ++j) {
      if (std::fabs(cell(M2, j)) <= N_) {
        if (first_left == 0) first_left = j;
        const double v = std::fabs(cell(M1, j));
        if (v > best) {
          best = v;
          in = j;
        }
      }
    }
    if (best < 0.0 && first_left > 0) in = first_left;
    if (cell(M1, in) < 0.0) negate_column(in);
    return in;
  }

  // Second stage: a cost above 0, or below -2 counted by how far, the earliest largest;
  // false when none exceeds the tolerance (the optimum). A column entering by a cost below
  // -2 is negated, which turns that cost d into -d - 2.
  bool second_stage_column(int& in) const {
    const int M1 = costs_row();
    in = first_free_column_;
    double best = -kBig;
    for (int j = first_free_column_; j <= N_; ++j) {
      const double d = cell(M1, j);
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
    if (best <= kTol) return false;
    if (!(cell(M1, in) > 0.0)) {
      negate_column(in);
      cell(M1, in) = cell(M1, in) - 2.0;
    }
    return true;
  }

  // The objective of the current basis, in the cost row's right-hand side.
  double objective() const { return cell(costs_row(), rhs_column()); }

  // Counts the second-stage pivots since the objective last fell, and switches the rule of
  // choice for as long as it stalls. An objective that is not finite (infinite data) never
  // counts as stalled: such a fit runs to the pivot limit.
  void watch_objective() {
    const double now = objective();
    if (!std::isfinite(now)) return;
    if (now < least_objective_ - kFall * std::fabs(least_objective_)) {
      least_objective_ = now;
      stalled_ = 0;
      smallest_index_ = false;
    } else if (++stalled_ >= stall_limit_) {
      smallest_index_ = true;
    }
  }

  // Observation index of the label of row i or column j.
  double row_index(int i) const { return std::fabs(cell(i, labels_column())); }
  double column_index(int j) const { return std::fabs(cell(labels_row(), j)); }

  // The second stage's choice by smallest index: among the columns whose cost can fall by
  // more than the tolerance (as second_stage_column counts it), the one of the smallest
  // observation index; false at the optimum.
  bool smallest_index_column(int& in) const {
    const int M1 = costs_row();
    in = 0;
    for (int j = first_free_column_; j <= N_; ++j) {
      const double d = cell(M1, j);
      const double v = d < 0.0 ? (d <= -2.0 ? -d - 2.0 : -kBig) : d;
      if (v > kTol && (in == 0 || column_index(j) < column_index(in))) in = j;
    }
    if (in == 0) return false;
    if (!(cell(M1, in) > 0.0)) {
      negate_column(in);
      cell(M1, in) = cell(M1, in) - 2.0;
    }
    return true;
  }

  // The leaving row by smallest index: the smallest ratio below BIG (the first entry if
  // there is none), of the smallest observation index among equal ratios, with no vertex
  // passed. Rows whose entry is rounding noise beside the column's largest (below kNoise
  // times it) are passed over: among the many equal ratios of a degenerate vertex the
  // smallest index could otherwise pick one of them as the pivot.
  int smallest_index_row(int in, int length, double& pivot) const {
    const double* cin = column(in);
    double largest = 0.0;
    for (int p = 0; p < length; ++p) largest = std::fmax(largest, cin[list_rows_.get(p) - 1]);
    int pos = -1;
    double best = kBig;
    for (int p = 0; p < length; ++p) {
      const int row = list_rows_.get(p);
      if (!(cin[row - 1] > kNoise * largest)) continue;
      const double r = ratios_[p];
      if (r < best || (pos >= 0 && r == best && row_index(row) < row_index(list_rows_.get(pos)))) {
        best = r;
        pos = p;
      }
    }
    const int out = list_rows_.get(pos < 0 ? 0 : pos);
    pivot = cell(out, in);
    return out;
  }

  // The ratio list of the rows that can leave for column in: the ratios in b, their rows in
  // work. Returns its length.
  int list_ratios(int in) const {
    const double* cin = column(in);
    const double* rhs = column(rhs_column());
    int length = 0;
    for (int i = first_nonbasic_row_; i <= M_; ++i) {
      if (cin[i - 1] > kTol) {
        ratios_[length] = rhs[i - 1] / cin[i - 1];
        list_rows_.set(length, i);
        ++length;
      }
    }
    return length;
  }

  // No row can leave in the first stage: the entering column depends on the columns already
  // moved, and is set aside.
  void set_aside(int in) {
    double* moved = column(first_free_column_);
    double* c = column(in);
    for (int i = 0; i < M_ + 2; ++i) {
      const double s = moved[i];
      moved[i] = c[i];
      c[i] = s;
    }
    ++first_free_column_;
    if (pivots_ + first_free_column_ == rhs_column()) first_stage_ = false;
  }

  // Takes the smallest ratio (the earliest on ties, the first entry if none is below BIG)
  // and passes through its vertex while the cost can still fall; returns the row where it
  // stops, with the pivot there. The last candidate is always pivoted on: rounding may let
  // it pass the test, which would leave no row.
  int leaving_row(int in, int length, double& pivot) {
    const int M1 = costs_row(), N1 = rhs_column(), N2 = labels_column();
    const bool use_heap = !ScanOnly && length >= kHeapFrom;
    if (use_heap) build_heap(heap_, length);
    for (;;) {
      const int pos = use_heap ? heap_smallest() : scan_smallest(length);
      const int out = list_rows_.get(pos);
      remove_from_list(pos, length, use_heap);
      --length;
      pivot = cell(out, in);
      if (length == 0 || !(cell(M1, in) - pivot - pivot > kTol)) return out;
      for (int j = first_free_column_; j <= N1; ++j) {
        const double d = cell(out, j);
        cell(M1, j) = cell(M1, j) - d - d;
        cell(out, j) = -d;
      }
      cell(out, N2) = -cell(out, N2);
    }
  }

  // Position of the earliest smallest ratio below BIG, 0 if there is none.
  int scan_smallest(int length) const {
    double best = kBig;
    int pos = 0;
    for (int p = 0; p < length; ++p) {
      if (ratios_[p] < best) {
        best = ratios_[p];
        pos = p;
      }
    }
    return pos;
  }

  // The same position from the heap's top, which it then drops.
  int heap_smallest() {
    const int top = heap_.node.get(0);
    const int pos = ratios_[top] < kBig ? top : 0;
    erase(heap_, pos);
    return pos;
  }

  // Removes position pos by moving the last entry into it.
  void remove_from_list(int pos, int length, bool use_heap) {
    const int last = length - 1;
    if (pos == last) return;
    ratios_[pos] = ratios_[last];
    list_rows_.set(pos, list_rows_.get(last));
    if (use_heap) {
      // The last entry moved forward: same ratio, earlier position.
      const int i = heap_.where.get(last);
      place(heap_, i, pos);
      sift_up(heap_, i);
    }
  }

  // Pivot on (out, in); in the first stage the new basic row then moves to the top block.
  // Each cell's update is independent, so the columns are swept in storage order.
  void pivot_on(int out, int in, double pivot) {
    const int M1 = costs_row(), M2 = labels_row(), N1 = rhs_column(), N2 = labels_column();
    for (int j = first_free_column_; j <= N1; ++j) {
      if (j != in) cell(out, j) = cell(out, j) / pivot;
    }
    double* pin = column(in);
    for (int j = first_free_column_; j <= N1; ++j) {
      if (j == in) continue;
      double* cj = column(j);
      const double r = cj[out - 1];
      eliminate(cj, pin, r, 0, out - 1);
      eliminate(cj, pin, r, out, M1);
    }
    for (int i = 0; i < M1; ++i) {
      if (i != out - 1) pin[i] = -pin[i] / pivot;
    }
    pin[out - 1] = 1.0 / pivot;

    const double label = cell(out, N2);
    cell(out, N2) = cell(M2, in);
    cell(M2, in) = label;
    ++pivots_;
    if (first_stage_) {
      const int top = static_cast<int>(pivots_);
      ++first_nonbasic_row_;
      for (int j = first_free_column_; j <= N2; ++j) {
        const double s = cell(out, j);
        cell(out, j) = cell(top, j);
        cell(top, j) = s;
      }
      if (pivots_ + first_free_column_ == N1) first_stage_ = false;
    }
  }

  // Exit state, coefficients, residuals and the report cells of the final tableau.
  void finish(bool optimal) {
    const int M1 = costs_row(), M2 = labels_row(), N1 = rhs_column(), N2 = labels_column();
    if (optimal) {
      for (int i = 1; i < first_nonbasic_row_; ++i) {
        if (cell(i, N1) < 0.0) {
          for (int j = first_free_column_; j <= N2; ++j) cell(i, j) = -cell(i, j);
        }
      }
      exit_state_ = kOptimal;
      if (first_free_column_ == 1) {
        bool unique = true;
        for (int j = 1; j <= N_; ++j) {
          const double v = std::fabs(cell(M1, j));
          if (!(kTol < v && kTol < 2.0 - v)) unique = false;
        }
        if (unique) exit_state_ = kUniqueOptimum;
      }
    }
    cell(M2, N1) = exit_state_;

    // Basic regressor rows give the coefficients, basic observation rows the residuals; the
    // observations basic in a column have residual 0.
    for (int i = 0; i < M_; ++i) e_[i] = 0.0;
    for (int i = 1; i <= M_; ++i) {
      int label = static_cast<int>(cell(i, N2));
      double d = cell(i, N1);
      if (label <= 0) {
        label = -label;
        d = -d;
      }
      if (i < first_nonbasic_row_) {
        x_[label - 1] = d;
      } else {
        e_[label - N_ - 1] = d;
      }
    }
    cell(M2, N2) = static_cast<double>(pivots_);
    cell(M1, N2) = N1 - first_free_column_;
    double sum = 0.0;
    for (int i = first_nonbasic_row_; i <= M_; ++i) sum += cell(i, N1);
    cell(M1, N1) = sum;
  }

  double* const ratios_;  // the responses on entry, then the ratio list
  double* const a_;
  const int M_, N_;
  double* const x_;
  double* const e_;
  const double* const t_;
  const IntCells list_rows_;  // the rows of the ratio list
  RatioHeap heap_;
  const long long pivot_limit_;
  const long long stall_limit_;

  int first_free_column_ = 1;   // first column not yet moved into the basis in stage 1
  int first_nonbasic_row_ = 1;  // first observation row not yet basic
  long long pivots_ = 0;
  bool first_stage_ = true;
  double exit_state_ = kOptimal;
  bool watching_ = false;         // the second stage has begun
  double least_objective_ = 0.0;  // the least objective of the second stage so far
  long long stalled_ = 0;         // second-stage pivots since it last fell
  bool smallest_index_ = false;   // choosing by smallest index
};

}  // namespace

int weighted_lad_simplex(double* b, double* a, int m, int n, double* x, double* e, double* work,
                         const double* t) {
  return Simplex<false>(b, a, m, n, x, e, work, t).run();
}

int weighted_lad_simplex_scan(double* b, double* a, int m, int n, double* x, double* e,
                              double* work, const double* t) {
  return Simplex<true>(b, a, m, n, x, e, work, t).run();
}

}  // namespace tavkit::lad
