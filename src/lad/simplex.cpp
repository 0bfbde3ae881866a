// Weighted least-absolute-deviations fit by a two-stage simplex method on a caller's tableau.
//
// Tableau conventions: rows i = 1..M are observations, row M+1 holds the marginal costs and
// row M+2 the column labels; column N+1 holds the right-hand side and column N+2 the row
// labels. Cell (i, j), both 1-based, is stored column by column at (j-1)*(M+2) + (i-1). A
// label k with |k| <= N names regressor k, N + i names observation i, and a negative label
// records that its row or column was multiplied by -1.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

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

// A tournament tree over the positions of the ratio list: the list is cut into blocks of
// kBlock positions, a leaf holds the winner of its block and every node the winner of its
// two children, the left one on ties. A winner is the earliest smallest ratio below BIG
// (key BIG when there is none), so the root is what a scan of the whole list finds. A
// removal (the last entry moving into the removed position) rescans at most two blocks
// and updates their paths to the root: keys and positions sit in the tree, so only the
// two blocks are read from the list.
constexpr int kBlock = 32;

// For a list of k entries the keys take 2 L doubles and the positions 2 L integers,
// L < 2 k / kBlock + 2: fewer than k / 5 + 6 doubles in all (3 for k <= kBlock).
struct RatioTree {
  const double* ratio;
  double* space;
  double* key = nullptr;  // key[node], nodes 1 .. 2 * leaves - 1
  IntCells where{};       // position of the winner of each node, -1 for an empty one
  int leaves = 0;         // a power of two, at least the number of blocks
  int length = 0;         // current length of the list

  void build(int k) {
    length = k;
    const int blocks = (k + kBlock - 1) / kBlock;
    leaves = 1;
    while (leaves < blocks) leaves *= 2;
    key = space;
    where = IntCells{reinterpret_cast<unsigned char*>(space + 2 * static_cast<std::size_t>(leaves))};
    for (int blk = 0; blk < leaves; ++blk) scan_block(blk);
    for (int node = leaves - 1; node >= 1; --node) merge(node);
  }

  int top() const { return key[1] < kBig ? where.get(1) : 0; }

  void prefetch_block(int p) const {
    const int from = p / kBlock * kBlock, to = std::min(from + kBlock, length);
    for (int q = from; q < to; q += 8) __builtin_prefetch(ratio + q);
  }

  // Removes position p; the list itself has already moved its last entry into p.
  void remove(int p) {
    const int last = length - 1;
    --length;
    const int a = p / kBlock, z = last / kBlock;
    scan_block(a);
    update_path(a);
    // The last block lost its last entry: its winner changes only if that entry was it.
    if (z != a && where.get(leaves + z) == last) {
      scan_block(z);
      update_path(z);
    }
  }

 private:
  // The block's least ratio by four running minima (no branch on the data: the new
  // minima of a block follow no pattern), then its earliest position.
  void scan_block(int blk) {
    const int from = blk * kBlock, to = std::min(from + kBlock, length);
    double m0 = kBig, m1 = kBig, m2 = kBig, m3 = kBig;
    int p = from;
    for (; p + 4 <= to; p += 4) {
      m0 = ratio[p] < m0 ? ratio[p] : m0;
      m1 = ratio[p + 1] < m1 ? ratio[p + 1] : m1;
      m2 = ratio[p + 2] < m2 ? ratio[p + 2] : m2;
      m3 = ratio[p + 3] < m3 ? ratio[p + 3] : m3;
    }
    for (; p < to; ++p) m0 = ratio[p] < m0 ? ratio[p] : m0;
    m0 = m1 < m0 ? m1 : m0;
    m2 = m3 < m2 ? m3 : m2;
    const double best = m2 < m0 ? m2 : m0;
    int at = from < to ? from : -1;
    if (best < kBig) {
      at = from;
      while (!(ratio[at] == best)) ++at;
    }
    key[leaves + blk] = best < kBig ? ratio[at] : kBig;
    where.set(leaves + blk, at);
  }

  void merge(int node) {
    const int l = 2 * node, r = l + 1;
    const bool right = key[r] < key[l];
    key[node] = right ? key[r] : key[l];
    where.set(node, where.get(right ? r : l));
  }

  void update_path(int blk) {
    for (int node = (leaves + blk) / 2; node >= 1; node /= 2) merge(node);
  }
};

// c[i] = c[i] - p[i] * r for i in [from, to): one column's share of a pivot. The two columns
// are distinct, so nothing stored to c is reloaded from p.
void eliminate(double* __restrict c, const double* __restrict p, double r, int from, int to) {
  for (int i = from; i < to; ++i) c[i] = c[i] - p[i] * r;
}

// The same, with p[i] = -p[i] / pivot after its use.
void eliminate_and_divide(double* __restrict c, double* __restrict p, double r, double pivot,
                          int from, int to) {
  for (int i = from; i < to; ++i) {
    c[i] = c[i] - p[i] * r;
    p[i] = -p[i] / pivot;
  }
}

// Stage 2 stops after kPivotsPerRow * (M + N + 1) pivots in all.
constexpr long long kPivotsPerRow = 1000;

// Degenerate data can make the second stage cycle through bases of one vertex for ever.
// After kStallPerRow * (M + N + 1) second-stage pivots in a row without a fall of the
// objective, entering columns and leaving rows are chosen by the smallest observation
// index, which cannot cycle, until the objective falls again. A fall counts when it
// exceeds kFall times the objective, more than rounding. Fits that never stall that long
// make the same pivots as without the rule. While the rule chooses, a pivot-column entry
// below kNoise times the column's largest candidate counts as rounding noise.
constexpr long long kStallPerRow = 2;
constexpr double kFall = 1e-12;
constexpr double kNoise = 1e-11;

// Exit states written to the tableau; the exit code is the state plus 1.
constexpr double kOptimal = 0.0;
constexpr double kUniqueOptimum = 1.0;
constexpr double kNoLeavingRow = 2.0;
constexpr double kPivotLimit = 3.0;

// Batches take the entries below a limit, sorted by ratio, off the list in that order.
// The limit is set from a sample of kSample entries so that the batch is likely to hold
// the row where the search stops.
constexpr int kSample = 512;

// The tree and the passed rows fit in e (M doubles) from lists of this length on.
constexpr int kShortestTreeList = 8;
constexpr int kNever = std::numeric_limits<int>::max();

// Equal ratios in a batch come off by their current positions; a run of more than
// kLongestTie equal ratios goes to the tree.
constexpr int kLongestTie = 64;

// A batch holds at most a quarter of the list (or this many entries, if more): the few
// gathers that a search takes then cost less than sorting entries it will not reach.
constexpr int kLargestBatch = 65536;

// An entry of a batch: its ratio as an unsigned key of the same order (-0 as +0), its
// current position in the list and its row. Batches live in the caller's array e, so the
// type may alias its doubles.
struct __attribute__((may_alias)) BatchEntry {
  std::uint64_t key;
  int pos;
  int row;
};

// Where the batches live: capacity entries from first, and as many again after them.
struct BatchArrays {
  BatchEntry* first;
  std::size_t capacity;
};

// The key of a ratio below BIG: unsigned keys compare as the ratios do, -0 equal to +0.
inline std::uint64_t order_key(double ratio) {
  const double v = ratio + 0.0;  // -0 becomes +0
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits >> 63 ? ~bits : bits | (std::uint64_t{1} << 63);
}

// One fit on the caller's arrays. The stages run in this order: start() writes the labels,
// the right-hand side and the costs; the first stage moves each regressor column into the
// basis (or sets a dependent one aside); the second stage exchanges basic observations until
// no cost can fall; finish() writes x, e and the report cells. Each step of either stage
// chooses an entering column, lists the ratios of the rows that can leave, passes through
// vertices while the cost still falls and pivots on the row where it stops.
class Simplex {
 public:
  Simplex(double* b, double* a, int m, int n, double* x, double* e, double* work,
          const double* t, ListSearch search)
      : search_(search),
        ratios_(b),
        a_(a),
        M_(m),
        N_(n),
        x_(x),
        e_(e),
        t_(t),
        list_rows_{reinterpret_cast<unsigned char*>(work)},
        tree_{b, e},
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
    for (int i = 1; i <= M_; ++i) {
      cell(i, N2) = N_ + i;
      cell(i, N1) = ratios_[i - 1];
    }
    // Rows of negative responses are multiplied by -1, a column at a time.
    for (int j = 1; j <= N2; ++j) {
      double* c = column(j);
      for (int i = 0; i < M_; ++i) c[i] = ratios_[i] < 0.0 ? -c[i] : c[i];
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
  // The quotients of a chunk of rows are formed first, in a loop without branches, and the
  // candidates' are then gathered into the list: the candidates follow no pattern, so a
  // branch on each costs more than the quotients. Each row is written to the next free
  // cell and kept if a candidate. When the list may be long enough for batches, the
  // entries of the first batch are gathered in the same sweep (see pass_by_batches).
  int list_ratios(int in) {
    const double* cin = column(in);
    const double* rhs = column(rhs_column());
    const int first = first_nonbasic_row_ - 1;
    const int rows = M_ - first;
    first_batch_ = 0;
    const bool gather = !smallest_index_ && rows >= search_.batch_from;
    BatchEntry* batch = nullptr;
    std::size_t capacity = 0, kept = 0;
    double limit = -kBig;
    if (gather) {
      const BatchArrays arrays = batch_arrays(rows);
      batch = arrays.first;
      capacity = arrays.capacity;
      limit = first_batch_limit(cin, rhs, first, rows, cell(costs_row(), in),
                                largest_batch(capacity, rows));
    }
    constexpr int kChunk = 256;
    double q[kChunk];
    int length = 0;
    for (int from = first; from < M_; from += kChunk) {
      const int n = std::min(kChunk, M_ - from);
      for (int k = 0; k < n; ++k) q[k] = rhs[from + k] / cin[from + k];
      if (gather) {
        for (int k = 0; k < n; ++k) {
          const bool candidate = cin[from + k] > kTol;
          ratios_[length] = q[k];
          list_rows_.set(length, from + k + 1);
          batch[std::min(kept, capacity)] = BatchEntry{order_key(q[k]), length, from + k + 1};
          kept += candidate && q[k] < limit;
          length += candidate;
        }
      } else {
        for (int k = 0; k < n; ++k) {
          ratios_[length] = q[k];
          list_rows_.set(length, from + k + 1);
          length += cin[from + k] > kTol;
        }
      }
    }
    if (gather && kept > 0 && kept <= capacity) first_batch_ = kept;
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
    if (length < search_.tree_from) return leaving_row_by_scan(in, length, pivot);
    return leaving_row_by_tree(in, length, pivot);
  }

  // Every leaving row found by a scan of the list, each vertex passed at once.
  int leaving_row_by_scan(int in, int length, double& pivot) {
    const int M1 = costs_row(), N1 = rhs_column(), N2 = labels_column();
    for (;;) {
      const int pos = scan_smallest(length);
      const int out = list_rows_.get(pos);
      remove_from_list(pos, length);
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

  // The search of a long list: the passes made so far and the stop.
  struct Passing {
    double* cin;       // the entering column
    double cost;       // its cost as the vertices are passed
    IntCells passed;   // rows of the vertices passed, in order
    int passes = 0;
    int length;        // of the list
    int out = 0;       // where the search stopped
    double pivot = 0.0;

    // The entry of row `row` just came off the list: true if its vertex is passed, false
    // if the search stops there. The last entry is always a stop.
    bool pass(int row) {
      pivot = cin[row - 1];
      if (length == 0 || !(cost - pivot - pivot > kTol)) {
        out = row;
        return false;
      }
      cost = cost - pivot - pivot;
      cin[row - 1] = -pivot;
      passed.set(passes++, row);
      return true;
    }
  };

  // The same choices as the scan for a long list, by sorted batches and then the tree.
  // Passing a vertex changes the entering column's cost, which the next test reads, and
  // the passed row in every other column, which nothing reads until the pivot: those rows
  // are kept in a list (in e, ahead of the batches and the tree) and changed column by
  // column afterwards, each cost taking its changes in the order of the passes as before.
  int leaving_row_by_tree(int in, int length, double& pivot) {
    const int M1 = costs_row(), N1 = rhs_column(), N2 = labels_column();
    double* cin = column(in);
    Passing s{cin, cin[M1 - 1], IntCells{reinterpret_cast<unsigned char*>(e_)}, 0, length};
    const BatchArrays arrays = batch_arrays(M_ - (first_nonbasic_row_ - 1));
    if (!pass_by_batches(s, arrays)) pass_by_tree(s, reinterpret_cast<double*>(arrays.first));
    cin[M1 - 1] = s.cost;
    for (int j = first_free_column_; j <= N1; ++j) {
      if (j == in) continue;
      double* c = column(j);
      double cj = c[M1 - 1];
      for (int q = 0; q < s.passes; ++q) {
        if (q + 16 < s.passes) __builtin_prefetch(c + s.passed.get(q + 16) - 1);
        const int row = s.passed.get(q);
        const double d = c[row - 1];
        cj = cj - d - d;
        c[row - 1] = -d;
      }
      c[M1 - 1] = cj;
    }
    double* labels = column(N2);
    for (int q = 0; q < s.passes; ++q) {
      const int row = s.passed.get(q);
      labels[row - 1] = -labels[row - 1];
    }
    pivot = s.pivot;
    return s.out;
  }

  void pass_by_tree(Passing& s, double* space) {
    tree_.space = space;
    tree_.build(s.length);
    for (;;) {
      const int pos = tree_.top();
      const int row = list_rows_.get(pos);
      remove_from_list(pos, s.length);
      tree_.remove(pos);
      --s.length;
      // The next winner's block and pivot-column entry are fetched while this one is tested.
      if (s.length > 0) {
        const int next = tree_.top();
        tree_.prefetch_block(next);
        __builtin_prefetch(s.cin + list_rows_.get(next) - 1);
      }
      if (!s.pass(row)) return;
    }
  }

  // Sorted batches while the list is long: true when the search stopped in one. While a
  // batch is out, the list's row cell of each of its entries holds -(its index + 1), so
  // that an entry moved from the end of the list has its position updated; the rows are
  // put back before the batch ends, leaving the list as the scan would. False hands the
  // list, as it stands, to the tree: when the list has become short, when no limit takes
  // an entry or fits the arrays, or at a long run of equal ratios.
  bool pass_by_batches(Passing& s, const BatchArrays& arrays) {
    const std::size_t capacity = arrays.capacity;
    BatchEntry* const first_array = arrays.first;
    BatchEntry* const second_array = first_array + capacity;
    bool gathered = first_batch_ > 0;
    while (s.length >= search_.batch_from) {
      // Every entry is written to the next free cell, and kept when below the limit: the
      // kept ones follow no pattern. The sample can misjudge a list in a systematic order:
      // a batch that outgrows its arrays is gathered again for half as many entries.
      std::size_t size = gathered ? first_batch_ : 0;
      for (int largest = largest_batch(capacity, s.length); !gathered; largest /= 2) {
        if (largest < 1) return false;
        const double limit = batch_limit(s, largest);
        size = 0;
        int p = 0;
        for (; p < s.length && size < capacity; ++p) {
          const double v = ratios_[p];
          first_array[size] = BatchEntry{order_key(v), p, list_rows_.get(p)};
          size += v < limit;
        }
        if (p == s.length && size < capacity) break;
      }
      gathered = false;
      if (size == 0) return false;
      // The entries were gathered by position: a stable sort orders them by (ratio,
      // position). An odd number of byte passes leaves them in the second array.
      BatchEntry* batch = first_array;
      {
        BatchEntry* from = first_array;
        BatchEntry* to = second_array;
        for (int shift = 0; shift < 64; shift += 8) {
          std::size_t start[257] = {};
          for (std::size_t i = 0; i < size; ++i) ++start[((from[i].key >> shift) & 255) + 1];
          if (std::find(start + 1, start + 257, size) != start + 257) continue;
          for (int d = 0; d < 256; ++d) start[d + 1] += start[d];
          for (std::size_t i = 0; i < size; ++i) to[start[(from[i].key >> shift) & 255]++] = from[i];
          std::swap(from, to);
        }
        batch = from;
      }
      const auto tag = [&](std::size_t i) {
        list_rows_.set(batch[i].pos, -static_cast<int>(i) - 1);
      };
      const auto untag = [&](std::size_t from) {
        for (std::size_t i = from; i < size; ++i) list_rows_.set(batch[i].pos, batch[i].row);
      };
      for (std::size_t i = 0; i < size; ++i) tag(i);
      for (std::size_t i = 0; i < size;) {
        // A run of equal ratios gives its entry of the earliest current position first.
        std::size_t end = i + 1;
        while (end < size && batch[end].key == batch[i].key) ++end;
        if (end - i > 1) {
          if (end - i > static_cast<std::size_t>(kLongestTie)) {
            untag(i);
            return false;
          }
          std::size_t first = i;
          for (std::size_t q = i + 1; q < end; ++q) {
            if (batch[q].pos < batch[first].pos) first = q;
          }
          std::swap(batch[i], batch[first]);
          tag(i);
          tag(first);
        }
        const BatchEntry taken = batch[i++];
        if (i + 8 < size) __builtin_prefetch(s.cin + batch[i + 8].row - 1);
        remove_from_batch_list(batch, taken, s.length);
        --s.length;
        if (!s.pass(taken.row)) {
          untag(i);
          return true;
        }
      }
    }
    return false;
  }

  // Removes a batch entry from the list as remove_from_list does, keeping the positions
  // of moved batch entries; the cell left past the end holds a row, as the scan leaves it.
  void remove_from_batch_list(BatchEntry* batch, const BatchEntry& taken, int length) {
    const int last = length - 1;
    if (taken.pos == last) {
      list_rows_.set(last, taken.row);
      return;
    }
    ratios_[taken.pos] = ratios_[last];
    const int moved = list_rows_.get(last);
    list_rows_.set(taken.pos, moved);
    if (moved < 0) {
      BatchEntry& m = batch[-moved - 1];
      m.pos = taken.pos;
      list_rows_.set(last, m.row);
    }
  }

  // Where batches live: e after room for the passed rows (one integer for each row that
  // can be in the list), two arrays of entries of two doubles each, the batch and the
  // sort's scratch; the tree uses the same place.
  BatchArrays batch_arrays(int rows) const {
    const std::size_t reserved = (static_cast<std::size_t>(rows) + 1) / 2;
    return {reinterpret_cast<BatchEntry*>(e_ + reserved),
            (static_cast<std::size_t>(M_) - reserved) / 4};
  }

  // A batch holds at most a quarter of a list of `length` entries, or kLargestBatch.
  static int largest_batch(std::size_t capacity, int length) {
    return static_cast<int>(std::min<std::size_t>(capacity, std::max(kLargestBatch, length / 4)));
  }

  // The limit of the next batch, from an even sample of the list.
  double batch_limit(const Passing& s, int largest) const {
    double r[kSample], w[kSample];
    int n = 0;
    for (int k = 0; k < kSample; ++k) {
      const int p = static_cast<int>((2 * static_cast<long long>(k) + 1) * s.length /
                                     (2 * kSample));
      if (ratios_[p] < kBig) {
        r[n] = ratios_[p];
        w[n] = 2.0 * s.cin[list_rows_.get(p) - 1];
        ++n;
      }
    }
    return limit_from_sample(r, w, n, static_cast<double>(s.length) / kSample, s.cost,
                             largest);
  }

  // The limit of the first batch, from an even sample of the rows the list is built from:
  // the candidates among them stand for the list.
  double first_batch_limit(const double* cin, const double* rhs, int first, int rows,
                           double cost, int largest) const {
    double r[kSample], w[kSample];
    int n = 0;
    for (int k = 0; k < kSample; ++k) {
      const int i = first + static_cast<int>((2 * static_cast<long long>(k) + 1) * rows /
                                             (2 * kSample));
      if (cin[i] > kTol) {
        const double q = rhs[i] / cin[i];
        if (q < kBig) {
          r[n] = q;
          w[n] = 2.0 * cin[i];
          ++n;
        }
      }
    }
    return limit_from_sample(r, w, n, static_cast<double>(rows) / kSample, cost, largest);
  }

  // From a sample of n ratios r with the cost w that passing each takes, each standing for
  // `scale` entries: the ratio at which the passes would use up the cost, a quarter further
  // and a few entries more, at most `largest` entries' worth, and above the least ratio.
  // BIG when the sample has no such ratio.
  static double limit_from_sample(const double* r, const double* w, int n, double scale,
                                  double cost, int largest) {
    if (n == 0) return kBig;
    int order[kSample];
    for (int k = 0; k < n; ++k) order[k] = k;
    std::sort(order, order + n, [&](int u, int v) { return r[u] < r[v]; });
    double used = 0.0;
    int k = 0;
    while (k < n && !(used * scale >= cost)) used += w[order[k++]];
    int at = std::min(k + k / 4 + 4, static_cast<int>(largest / scale));
    while (at < n && !(r[order[0]] < r[order[at]])) ++at;
    return at < n ? r[order[at]] : kBig;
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

  // Removes position pos by moving the last entry into it.
  void remove_from_list(int pos, int length) {
    const int last = length - 1;
    if (pos == last) return;
    ratios_[pos] = ratios_[last];
    list_rows_.set(pos, list_rows_.get(last));
  }

  // Pivot on (out, in); in the first stage the new basic row then moves to the top block.
  // Each cell's update is independent, so the columns are swept in storage order.
  void pivot_on(int out, int in, double pivot) {
    const int M1 = costs_row(), M2 = labels_row(), N1 = rhs_column(), N2 = labels_column();
    for (int j = first_free_column_; j <= N1; ++j) {
      if (j != in) cell(out, j) = cell(out, j) / pivot;
    }
    // The last column eliminated also divides the pivot column, which no column reads after
    // it: one sweep less over both.
    double* pin = column(in);
    const int last = N1;  // the entering column is a regressor column, never N1
    for (int j = first_free_column_; j <= N1; ++j) {
      if (j == in) continue;
      double* cj = column(j);
      const double r = cj[out - 1];
      if (j == last) {
        eliminate_and_divide(cj, pin, r, pivot, 0, out - 1);
        eliminate_and_divide(cj, pin, r, pivot, out, M1);
      } else {
        eliminate(cj, pin, r, 0, out - 1);
        eliminate(cj, pin, r, out, M1);
      }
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

  const ListSearch search_;
  double* const ratios_;  // the responses on entry, then the ratio list
  double* const a_;
  const int M_, N_;
  double* const x_;
  double* const e_;
  const double* const t_;
  const IntCells list_rows_;  // the rows of the ratio list
  RatioTree tree_;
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
  std::size_t first_batch_ = 0;   // entries of the first batch, gathered with the list
};

}  // namespace

int weighted_lad_simplex(double* b, double* a, int m, int n, double* x, double* e, double* work,
                         const double* t) {
  return Simplex(b, a, m, n, x, e, work, t, ListSearch{}).run();
}

int weighted_lad_simplex_scan(double* b, double* a, int m, int n, double* x, double* e,
                              double* work, const double* t) {
  return Simplex(b, a, m, n, x, e, work, t, ListSearch{kNever, kNever}).run();
}

int weighted_lad_simplex_searching(double* b, double* a, int m, int n, double* x, double* e,
                                   double* work, const double* t, ListSearch search) {
  search.tree_from = std::max(search.tree_from, kShortestTreeList);
  search.batch_from = std::max(search.batch_from, search.tree_from);
  return Simplex(b, a, m, n, x, e, work, t, search).run();
}

}  // namespace tavkit::lad
