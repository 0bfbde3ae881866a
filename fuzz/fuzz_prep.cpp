// Data-preparation exports within their contract.
#include <algorithm>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "prep/prep_paths.h"
#include "tavkit1.h"

using fuzz::cells;
using fuzz::Guarded;
using fuzz::Int;

namespace {

// Responses censored at zero, zeros common, with negative and non-finite values now and then.
double response(fuzz::Input& in) {
  // About one value in six is any real; of the others a third are exactly 0, or 5/6 * 1/3 = 5/18
  // of the whole, and the rest lose their sign. std::fabs keeps infinities and NaN, so those can
  // come from the last branch too.
  return in.byte() % 6 == 0 ? in.real() : in.byte() % 3 == 0 ? 0.0 : std::fabs(in.real());
}

// Group codes: arbitrary codes from a short list, or codes that form runs (rising or
// falling, with NaN and signed zeros now and then), or runs with one observation's code
// moved, so that the grouped builders run both their loops.
std::vector<double> group_codes(fuzz::Input& in, int n) {
  // Shape 0 gives arbitrary codes, 1 gives runs and 2 gives runs with one code moved.
  const int shape = in.byte() % 3;
  std::vector<double> v(cells(n));
  if (shape == 0) {
    for (auto& c : v) c = in.byte() % 4 ? in.pick({1, 2, 3}) : in.real();
    return v;
  }
  // The falling step reaches zero exactly from a start of 1 (1, 0.5, 0), so the signed-zero case
  // below can occur there as well as at a start of zero.
  const double step = in.byte() % 2 ? 1.0 : -0.5;
  double code = in.pick({0.0, -0.0, 1.0, -3.0});
  for (auto& c : v) {
    // One byte settles both the step and the special values, so they can coincide: 33 is a
    // multiple of 3 and leaves remainder 1 by 16, so the code advances and the observation gets
    // NaN.
    const uint8_t b = in.byte();
    if (b % 3 == 0) code += step;
    // Only the stored value becomes NaN or changes sign. The running code is untouched, so the run
    // resumes at the next observation, and a zero of the other sign still compares equal to its
    // neighbours.
    c = b % 16 == 1                ? std::numeric_limits<double>::quiet_NaN()
        : code == 0 && b % 16 == 2 ? -code
                                   : code;
  }
  // Copies one observation's code over another's, which can split a group: 1 1 2 2 3 with the last
  // code copied to the front becomes 3 1 2 2 3, where group 3 is no longer one run. The two
  // positions may coincide, and then nothing changes.
  if (shape == 2 && n > 1) v[in.in_range(0, n - 1)] = v[in.in_range(0, n - 1)];
  return v;
}

// The arrays of a pairwise LAD problem: npairs slots, DX of k rows with stride >= npairs.
struct Problem {
  // These must stay declared before the arrays: members are initialised in declaration order, and
  // the array sizes are computed from npairs and stride.
  int npairs, stride;
  Guarded DX, d, t;
  // One problem in eight has no slots or a negative number of them. The others range from 0 to two
  // more than n observations can pair, so there may be too few slots or some left over. The last
  // row of DX has no gap after it: k = 3, npairs = 5 and stride = 7 give 2 * 7 + 5 = 19 cells.
  Problem(fuzz::Input& in, int n, int k)
      : npairs(in.byte() % 8 == 0 ? in.in_range(-2, 0) : in.in_range(0, n * (n - 1) / 2 + 2)),
        stride(std::max(npairs, 0) + in.in_range(0, 3)),
        DX(k > 0 ? cells((k - 1) * stride + std::max(npairs, 0)) : 0, [&] { return in.real(); }),
        d(cells(npairs), [&] { return in.real(); }),
        t(cells(npairs), [&] { return in.real(); }) {}
};

// The cells of DX between npairs and the stride of each row are never written.
void check_stride_gap(const char* name, const Guarded& DX, const Guarded& before, int npairs,
                      int stride, int k) {
  // A negative npairs counts as 0, so the whole stride of each row is then gap. With k = 3, npairs
  // = 5 and stride = 7 the cells checked are 5, 6, 12 and 13; the last row would begin at 19,
  // which is past the end, and the loop breaks.
  for (int c = 0; c < k; ++c)
    for (int p = std::max(npairs, 0); p < stride; ++p) {
      const size_t at = static_cast<size_t>(c) * stride + p;
      if (at >= DX.size()) break;
      // The comparison goes through same_value because the cells may hold NaN, which == would
      // report as changed.
      fuzz::require(fuzz::same_value(DX[at], before[at]),
                    std::string(name) + " writes no DX cell past npairs");
    }
}

// A grouped builder writes what its reference loop over every pair writes, cell for cell
// (whichever loop the export chose for the codes).
void check_same_as_every_pair(const char* name, std::initializer_list<const Guarded*> got,
                              std::initializer_list<const Guarded*> want) {
  // Both lists must have the same length and order, since want is indexed by the size of got. An
  // initializer_list has no subscript operator, hence begin()[a].
  for (size_t a = 0; a < got.size(); ++a)
    fuzz::check_same(
        *got.begin()[a], *want.begin()[a],
        std::string(name) + " equals its loop over every pair, array " + std::to_string(a));
}

// The four builders share the same read-only inputs and the output e, while each block draws its
// own Problem so that slot counts and strides vary between the calls.
void pair_problems(fuzz::Input& in) {
  const int n = in.in_range(0, 30), k = in.count(6);
  Guarded X(cells(n, k), [&] { return in.real(); });
  Guarded y(cells(n), [&] { return response(in); });
  Guarded xb(cells(n), [&] { return in.real(); });
  Guarded z(cells(n), [&] { return in.real(); });
  const std::vector<double> codes = group_codes(in, n);
  size_t next_code = 0;
  Guarded group(cells(n), [&] { return codes[next_code++]; });
  Guarded b(cells(k), [&] { return in.real(); });
  Guarded e(cells(n), [&] { return in.real(); });
  // An arbitrary integer goes in this position of every builder, while the reference loops get 0
  // there. Their equality shows that the value has no effect on the grouped builders.
  Int dn(in, n), dk(in, k), ignored(in, in.wild_int());

  {
    Problem p(in, n, k);
    Int np(in, p.npairs), st(in, p.stride);
    const Guarded DX0 = p.DX;
    fuzz::after_call("tavprep",
                     tavprep(np.p(), X.data(), y.data(), dn.p(), b.data(), dk.p(), p.DX.data(),
                             p.d.data(), p.t.data(), st.p(), ignored.p(), e.data()),
                     {&X, &y, &b}, {&p.DX, &p.d, &p.t, &e}, {&np, &dn, &dk, &st, &ignored});
    check_stride_gap("tavprep", p.DX, DX0, p.npairs, p.stride, k);
  }
  {
    Problem p(in, n, k);
    Int np(in, p.npairs), st(in, p.stride);
    // The reference arrays are copied before the export runs, so that slots which neither loop
    // fills still agree. ref_e is not a copy of e, so its comparison relies on both loops writing
    // all n cells.
    Guarded ref_DX = p.DX, ref_d = p.d, ref_t = p.t, ref_e(cells(n));
    const Guarded DX0 = p.DX;
    fuzz::after_call("tavprep2",
                     tavprep2(np.p(), X.data(), y.data(), group.data(), dn.p(), b.data(), dk.p(),
                              p.DX.data(), p.d.data(), p.t.data(), st.p(), ignored.p(), e.data()),
                     {&X, &y, &group, &b}, {&p.DX, &p.d, &p.t, &e}, {&np, &dn, &dk, &st, &ignored});
    check_stride_gap("tavprep2", p.DX, DX0, p.npairs, p.stride, k);
    // Forces the loop over every pair whatever the codes look like, while the export picks its
    // loop from them.
    tavkit::prep::grouped_censored_pair_lad_problem_on(
        tavkit::prep::GroupPairs::every_pair, p.npairs, X.data(), y.data(), group.data(), n,
        b.data(), k, ref_DX.data(), ref_d.data(), ref_t.data(), p.stride, 0, ref_e.data());
    check_same_as_every_pair("tavprep2", {&p.DX, &p.d, &p.t, &e},
                             {&ref_DX, &ref_d, &ref_t, &ref_e});
  }
  Guarded count(1);
  fuzz::after_call("tavprep1a", tavprep1a(y.data(), xb.data(), dn.p(), count.data()), {&y, &xb},
                   {&count}, {&dn});
  // The count is compared with == on purpose: it is a whole number and must agree exactly.
  for (auto path : {tavkit::simd::Path::plain, tavkit::simd::Path::baseline})
    fuzz::require(count[0] == tavkit::prep::middle_pair_count_on(path, y.data(), xb.data(), n),
                  "tavprep1a equals its plain and baseline loops");
  {
    // The count of tavprep1a sizes the problem of tavprep1b exactly, as a host does.
    const int counted = static_cast<int>(count[0]);
    // With n = 4 the limit is 6. For n of 0 or 1 there is no pair and the count must be 0.
    fuzz::require(counted >= 0 && counted <= (n > 1 ? n * (n - 1) / 2 : 0),
                  "tavprep1a counts at most every pair");
    // Only npairs is taken from this Problem. The arrays are built again below because half the
    // inputs replace it with the exact count, and DX, d and t must have the size that is passed.
    Problem p(in, n, k);
    const int npairs = in.byte() % 2 ? counted : p.npairs;
    const int stride = std::max(npairs, 0) + in.in_range(0, 2);
    Guarded DX(k > 0 ? cells((k - 1) * stride + std::max(npairs, 0)) : 0,
               [&] { return in.real(); });
    const Guarded DX0 = DX;
    Guarded d(cells(npairs)), t(cells(npairs));
    Int np(in, npairs), st(in, stride);
    fuzz::after_call(
        "tavprep1b",
        tavprep1b(np.p(), y.data(), xb.data(), z.data(), X.data(), dn.p(), b.data(), dk.p(),
                  DX.data(), d.data(), t.data(), st.p(), ignored.p(), e.data()),
        {&y, &xb, &z, &X, &b}, {&DX, &d, &t, &e}, {&np, &dn, &dk, &st, &ignored});
    check_stride_gap("tavprep1b", DX, DX0, npairs, stride, k);
  }
  {
    // Same plan as for tavprep2: copy the arrays, run the export, check the gap, then compare with
    // the loop over every pair.
    Problem p(in, n, k);
    Int np(in, p.npairs), st(in, p.stride);
    Guarded ref_DX = p.DX, ref_d = p.d, ref_t = p.t, ref_e(cells(n));
    const Guarded DX0 = p.DX;
    fuzz::after_call(
        "tavprep2a",
        tavprep2a(np.p(), y.data(), xb.data(), group.data(), z.data(), X.data(), dn.p(), b.data(),
                  dk.p(), p.DX.data(), p.d.data(), p.t.data(), st.p(), ignored.p(), e.data()),
        {&y, &xb, &group, &z, &X, &b}, {&p.DX, &p.d, &p.t, &e}, {&np, &dn, &dk, &st, &ignored});
    check_stride_gap("tavprep2a", p.DX, DX0, p.npairs, p.stride, k);
    tavkit::prep::grouped_middle_pair_lad_problem_on(
        tavkit::prep::GroupPairs::every_pair, p.npairs, y.data(), xb.data(), group.data(), z.data(),
        X.data(), n, b.data(), k, ref_DX.data(), ref_d.data(), ref_t.data(), p.stride, 0,
        ref_e.data());
    check_same_as_every_pair("tavprep2a", {&p.DX, &p.d, &p.t, &e},
                             {&ref_DX, &ref_d, &ref_t, &ref_e});
  }
}

// The capacity of B is drawn independently of n, so there may be more selected rows than B can
// hold, or rows of B left over.
void row_selection(fuzz::Input& in) {
  const int n = in.in_range(0, 60), k = in.count(6), cap = in.count(20);
  Guarded A(cells(n, k), [&] { return in.real(); });
  Guarded ind(cells(n), [&] { return in.byte() % 4 ? in.pick({1, 0, 0.999, 2}) : in.real(); });
  Guarded B(cells(cap, k), [&] { return in.real(); });
  Int dn(in, n), dk(in, k), dcap(in, cap);
  const Guarded B0 = B;
  fuzz::after_call("tavselif", tavselif(A.data(), ind.data(), B.data(), dn.p(), dk.p(), dcap.p()),
                   {&A, &ind}, {&B}, {&dn, &dk, &dcap});
  {
    // Rows of B that receive no selected row keep their contents.
    size_t selected = 0;
    // Only an indicator of exactly 1 selects a row; 0.999, 2 and NaN do not.
    for (size_t r = 0; r < cells(n); ++r) selected += ind[r] == 1.0;
    // With room for 5 rows and 3 selected, rows 3 and 4 must be unchanged. With 9 selected B is
    // full and the loop does nothing.
    for (size_t q = std::min(selected, cells(cap)); q < cells(cap); ++q)
      for (size_t c = 0; c < cells(k); ++c)
        fuzz::require(fuzz::same_value(B[q * k + c], B0[q * k + c]),
                      "tavselif leaves the rows of B it does not reach");
  }
  Guarded count(1);
  // A is listed as an output here, so this call comes after tavselif, which needs the matrix as it
  // was drawn.
  fuzz::after_call("tavseli", tavseli(A.data(), ind.data(), dn.p(), dk.p(), count.data()), {&ind},
                   {&A, &count}, {&dn, &dk});
  fuzz::require(count[0] >= 0 && count[0] <= (n > 0 ? n : 0), "tavseli count within 0..n");
}

// At least two observations are drawn, while k is drawn on its own and may exceed n.
void variance_pieces(fuzz::Input& in) {
  const int n = in.in_range(2, 40), k = in.count(6);
  Guarded y(cells(n), [&] { return response(in); });
  Guarded xb(cells(n), [&] { return in.real(); });
  Guarded X(cells(n, k), [&] { return in.real(); });
  Guarded steps(cells(k), [&] { return in.nonzero(); });  // every step non-zero
  Int dn(in, n), dk(in, k);
  // S has a row per observation and a column per regressor; V and H are k by k.
  Guarded S(cells(n, k), [&] { return in.real(); });
  Guarded V(cells(k, k), [&] { return in.real(); });
  Guarded H(cells(k, k), [&] { return in.real(); });
  fuzz::after_call("tavpo1_v",
                   tavpo1_v(y.data(), xb.data(), X.data(), dn.p(), dk.p(), steps.data(), S.data(),
                            V.data(), H.data()),
                   {&y, &xb, &X, &steps}, {&S, &V, &H}, {&dn, &dk});
}

// tavrnk has no read-only array: both x and its companion may be rewritten, so both are listed as
// outputs.
void ranks_and_runs(fuzz::Input& in) {
  const int n = in.in_range(2, 80);
  Guarded x(cells(n), [&] { return in.byte() % 2 ? in.pick({1, 2, 3}) : in.real(); });
  Guarded companion(cells(n), [&] { return in.real(); });
  Int dn(in, n, Int::written_back);
  fuzz::after_call("tavrnk", tavrnk(x.data(), companion.data(), dn.p()), {}, {&x, &companion},
                   {&dn});

  const int m = in.in_range(-2, 80);
  std::vector<double> v(cells(m));
  for (auto& e : v) e = in.byte() % 2 ? in.pick({1, 2, 3}) : in.real();
  if (in.byte() % 2) {  // equal values adjacent, as a sorted vector has them
    // As NaN has no place in the ordering std::sort needs, it becomes 0 first. The unsorted half
    // of the inputs keeps it.
    for (auto& e : v)
      if (std::isnan(e)) e = 0.0;
    std::sort(v.begin(), v.end());
  }
  size_t next = 0;
  Guarded values(v.size(), [&] { return v[next++]; });
  // Half of m, rounded up: 7 values give room for 4 runs. A length of 0 or less gives empty
  // arrays.
  const size_t runs = m > 0 ? static_cast<size_t>((m + 1) / 2) : 0;
  Guarded start(runs, [&] { return in.real(); }), end(runs, [&] { return in.real(); });
  // The same integer carries the length in and the run count out, so the count is read with now()
  // after the call.
  Int dm(in, m, Int::result);
  fuzz::after_call("tavsort", tavsort(values.data(), start.data(), end.data(), dm.p()), {&values},
                   {&start, &end}, {&dm});
  const double count = dm.now();
  // The count must be whole and fit start and end. For m = 7 it may be 0 to 4, and for a negative
  // m only 0 passes.
  fuzz::require(count == static_cast<double>(static_cast<int>(count)) && count >= 0 &&
                    count <= static_cast<double>(runs),
                "tavsort writes back a run count within its arrays");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A check that is not in this table is never run.
  static constexpr fuzz::Check kChecks[] = {pair_problems, row_selection, variance_pieces,
                                            ranks_and_runs};
  return fuzz::run_checks(data, size, kChecks);
}
