// Truncated-regression exports within their contract.
#include <algorithm>

#include "fuzz_input.h"
#include "tavkit1.h"
#include "truncated/truncated_paths.h"

using fuzz::cells;
using fuzz::Guarded;
using fuzz::Int;
using fuzz::kPaths;
using tavkit::simd::Path;

namespace {

// Outcomes positive most of the time, as a truncated sample has, with every other value too.
double truncated_outcome(fuzz::Input& in) {
  // One outcome in four is any real. The rest lose their sign but can still be 0, infinite or NaN.
  return in.byte() % 4 == 0 ? in.real() : std::fabs(in.real());
}

// One code in eight is an arbitrary int, the others lie in -1 to 3, so codes outside the small set
// of losses are tried too.
int loss_code(fuzz::Input& in) { return in.byte() % 8 == 0 ? in.wild_int() : in.in_range(-1, 3); }

// The objective is a single number, so there is no array to restore between paths: each one
// returns its value, and same_value lets two NaN results agree.
void pair_objective(fuzz::Input& in) {
  const int n = in.in_range(0, 70);
  Guarded y(cells(n), [&] { return truncated_outcome(in); });
  Guarded xb(cells(n), [&] { return in.real(); });
  Int dn(in, n), dloss(in, loss_code(in));
  Guarded value(1);
  fuzz::after_call("tavtru", tavtru(y.data(), xb.data(), dn.p(), value.data(), dloss.p()),
                   {&y, &xb}, {&value}, {&dn, &dloss});
  for (Path path : kPaths)
    fuzz::require(fuzz::same_value(value[0], tavkit::truncated::truncated_pair_objective_on(
                                                 path, y.data(), xb.data(), n, dloss.value())),
                  "tavtru equals its plain and baseline loops");
}

// Runs tavtru1, which gets x and the coefficients, and then tavtru2, which gets ready-made
// indices, on the same outcomes and the same values array.
void candidate_objectives(fuzz::Input& in) {
  const int n = in.in_range(0, 50), k = in.count(8), m = in.count(5);
  Guarded y(cells(n), [&] { return truncated_outcome(in); });
  Guarded x(cells(n, k), [&] { return in.real(); });
  Guarded bmat(cells(k, m), [&] { return in.real(); });
  // Drawn on its own and not computed from x and bmat, so the results of the two exports are not
  // comparable with each other, only with their own loops.
  Guarded xbmat(cells(n, m), [&] { return in.real(); });
  Int dn(in, n), dk(in, k), dm(in, m), dloss(in, loss_code(in));
  Guarded work(cells(n), [&] { return in.real(); });
  Guarded values(cells(m), [&] { return in.real(); });
  // Both arrays are saved before the call so that each path starts where the export did, including
  // for cells that it may leave alone.
  const Guarded work0 = work, values0 = values;
  fuzz::after_call("tavtru1",
                   tavtru1(y.data(), x.data(), dn.p(), dk.p(), dm.p(), bmat.data(), work.data(),
                           dloss.p(), values.data()),
                   {&y, &x, &bmat}, {&work, &values}, {&dn, &dk, &dm, &dloss});
  for (Path path : kPaths) {
    Guarded w = work0, v = values0;
    tavkit::truncated::truncated_candidate_objectives_on(
        path, y.data(), x.data(), n, k, m, bmat.data(), w.data(), dloss.value(), v.data());
    fuzz::check_same(w, work, "tavtru1 work equals its plain and baseline loops");
    fuzz::check_same(v, values, "tavtru1 equals its plain and baseline loops");
  }
  // values now holds what tavtru1 left, so tavtru2 needs its own snapshot.
  const Guarded values1 = values;
  // x, k and bmat are not used by tavtru2: any k will do.
  Int dk2(in, in.byte() % 2 ? in.wild_int() : k);
  fuzz::after_call("tavtru2",
                   tavtru2(y.data(), x.data(), dn.p(), dk2.p(), dm.p(), bmat.data(), xbmat.data(),
                           dloss.p(), values.data()),
                   {&y, &x, &bmat, &xbmat}, {&values}, {&dn, &dk2, &dm, &dloss});
  for (Path path : kPaths) {
    Guarded v = values1;
    // This loop takes neither x, k nor bmat, so agreement with the export shows that a wild k did
    // not matter.
    tavkit::truncated::truncated_index_objectives_on(path, y.data(), n, m, xbmat.data(),
                                                     dloss.value(), v.data());
    fuzz::check_same(v, values, "tavtru2 equals its plain and baseline loops");
  }
}

void middle_pairs(fuzz::Input& in) {
  const int n = in.in_range(0, 40), k = in.count(6);
  // With n = 4 there are 6 pairs and the capacity is usually 0 to 8, so the arrays may be too
  // small or have room to spare. One input in six has a capacity of 0 or below.
  const int cap = in.byte() % 6 == 0 ? in.in_range(-3, 0) : in.in_range(0, n * (n - 1) / 2 + 2);
  Guarded y(cells(n), [&] { return truncated_outcome(in); });
  Guarded x(cells(n, k), [&] { return in.real(); });
  Guarded b(cells(k), [&] { return in.real(); });
  Int dk(in, k), dcap(in, cap), dn(in, n);
  Guarded dy(cells(cap), [&] { return in.real(); });
  Guarded dx(cells(cap, k), [&] { return in.real(); });
  Guarded xb(cells(n), [&] { return in.real(); });
  Guarded count(1);
  // Kept to show which rows the export left alone.
  const Guarded dy0 = dy, dx0 = dx;
  fuzz::after_call("tavtrpr",
                   tavtrpr(y.data(), x.data(), dk.p(), dcap.p(), dn.p(), dy.data(), dx.data(),
                           b.data(), xb.data(), count.data()),
                   {&y, &x, &b}, {&dy, &dx, &xb, &count}, {&dk, &dcap, &dn});
  // The count is whole, at least 0 and at most cap + 1 (or 1 for a capacity below 0).
  const double c = count[0];
  // A capacity of 3 allows counts 0 to 4, and a capacity of -2 allows 0 or 1.
  fuzz::require(c == static_cast<int>(c) && c >= 0 && c <= (cap > 0 ? cap : 0) + 1,
                "tavtrpr count within 0..cap+1");
  // Rows beyond the stored pairs are left as they were.
  const size_t stored = std::min(static_cast<size_t>(c), cells(cap));
  // The count may exceed the capacity by one, so it is cut to the rows that exist: a count of 4
  // with capacity 3 leaves no row to check, while a count of 2 leaves row 2.
  for (size_t p = stored; p < cells(cap); ++p) {
    fuzz::require(fuzz::same_value(dy[p], dy0[p]), "tavtrpr leaves dy beyond the stored pairs");
    // Each pair takes one row of k cells in dx, so row p starts at p * k.
    for (size_t r = 0; r < cells(k); ++r)
      fuzz::require(fuzz::same_value(dx[p * k + r], dx0[p * k + r]),
                    "tavtrpr leaves dx beyond the stored pairs");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // New checks must be added to this table to run.
  static constexpr fuzz::Check kChecks[] = {pair_objective, candidate_objectives, middle_pairs};
  return fuzz::run_checks(data, size, kChecks);
}
