// Nonparametric exports within their contract.
#include <algorithm>

#include "fuzz_input.h"
#include "nonparametric/nonparametric_paths.h"
#include "tavkit1.h"

using fuzz::cells;
using fuzz::Guarded;
using fuzz::Int;
using fuzz::kPaths;
using tavkit::simd::Path;

namespace {

// Regressor values on a coarse grid, so that squared distances fall exactly on the
// supports' bounds of 1 and 20, and any other real.
double regressor(fuzz::Input& in) {
  // The constant 4.47213595499958 is the square root of 20 to double precision. Where the other
  // columns tie, 4.472 against 0 puts the squared distance at the upper bound, and 1 against 0, or
  // 0 against -1, puts it at the lower one.
  return in.byte() % 2 ? in.pick({0, 0.5, 1, 2, 4.47213595499958, -1}) : in.real();
}

// About one code in eight is an arbitrary int and the rest lie in -1 to 4, so the smoothers have
// to handle codes that name no kernel as well.
int kernel_code(fuzz::Input& in) { return in.byte() % 8 == 0 ? in.wild_int() : in.in_range(-1, 4); }

// Runs four exports on shared y and X. The order matters: fit and work pass from tavnpr to tavnpr2
// without being refilled, and ok passes from tavnpr2 to tavnpr4, so each comparison needs a
// snapshot taken just before its own call.
void smoothers(fuzz::Input& in) {
  const int n = in.in_range(0, 60), k = in.count(6), m = in.count(20);
  Guarded y(cells(n), [&] { return in.real(); });
  Guarded X(cells(n, k), [&] { return regressor(in); });
  Guarded Z(cells(m, k), [&] { return regressor(in); });
  Int dn(in, n), dk(in, k), dm(in, m), dcode(in, kernel_code(in));
  Guarded fit(cells(n), [&] { return in.real(); });
  Guarded leverage(cells(n), [&] { return in.real(); });
  Guarded work(2 * cells(n), [&] { return in.real(); });
  // Taken before the call, so that each path below starts from the contents the export started
  // from. A cell that the export leaves alone then still compares equal.
  const Guarded fit0 = fit, leverage0 = leverage, work0 = work;
  fuzz::after_call("tavnpr",
                   tavnpr(y.data(), X.data(), dn.p(), dk.p(), dcode.p(), fit.data(),
                          leverage.data(), work.data()),
                   {&y, &X}, {&fit, &leverage, &work}, {&dn, &dk, &dcode});
  // Each path works on fresh copies. Reusing one set would let the first path's output stand in
  // for cells that the second fails to write.
  for (Path path : kPaths) {
    Guarded f = fit0, l = leverage0, w = work0;
    tavkit::nonparametric::kernel_regression_on(path, y.data(), X.data(), n, k, dcode.value(),
                                                f.data(), l.data(), w.data());
    fuzz::check_same(f, fit, "tavnpr fit equals its plain and baseline loops");
    fuzz::check_same(l, leverage, "tavnpr leverage equals its plain and baseline loops");
    fuzz::check_same(w, work, "tavnpr work equals its plain and baseline loops");
  }

  // The outputs of tavnpr1 have one cell per row of Z, so they are sized by m and not by n, and
  // its work array has two cells per such row.
  Guarded pfit(cells(m), [&] { return in.real(); });
  Guarded pok(cells(m), [&] { return in.real(); });
  Guarded pwork(2 * cells(m), [&] { return in.real(); });
  fuzz::after_call("tavnpr1",
                   tavnpr1(y.data(), X.data(), Z.data(), dn.p(), dm.p(), dk.p(), dcode.p(),
                           pfit.data(), pok.data(), pwork.data()),
                   {&y, &X, &Z}, {&pfit, &pok, &pwork}, {&dn, &dm, &dk, &dcode});

  // The guarded smoother gets its own integers because n, k and the code are marked written_back
  // here, while dn, dk and dcode above are not. The kernel code is the one tavnpr had.
  Int bn(in, n, Int::written_back), bk(in, k, Int::written_back),
      bcode(in, dcode.value(), Int::written_back), own(in, in.in_range(-2, 2));
  Guarded ok(cells(n), [&] { return in.real(); });
  // New snapshots are needed since tavnpr has overwritten fit and work. Starting the paths from
  // fit0 would report a false difference in any cell that tavnpr2 leaves as it found it.
  const Guarded fit1 = fit, ok0 = ok, work1 = work;
  fuzz::after_call("tavnpr2",
                   tavnpr2(y.data(), X.data(), bn.p(), bk.p(), bcode.p(), own.p(), fit.data(),
                           ok.data(), work.data()),
                   {&y, &X}, {&fit, &ok, &work}, {&bn, &bk, &bcode, &own});
  for (Path path : kPaths) {
    Guarded f = fit1, o = ok0, w = work1;
    tavkit::nonparametric::kernel_regression_guarded_on(
        path, y.data(), X.data(), n, k, bcode.value(), own.value(), f.data(), o.data(), w.data());
    fuzz::check_same(f, fit, "tavnpr2 fit equals its plain and baseline loops");
    fuzz::check_same(o, ok, "tavnpr2 ok equals its plain and baseline loops");
    fuzz::check_same(w, work, "tavnpr2 work equals its plain and baseline loops");
  }

  // tavnpr4 takes no column count, so it gets a single regressor column of n cells in place of X.
  Guarded x1(cells(n), [&] { return regressor(in); });
  Int n4(in, n, Int::written_back);
  Guarded g(cells(n), [&] { return in.real(); });
  Guarded dg(cells(n), [&] { return in.real(); });
  // Four cells per observation, twice what the other smoothers are given.
  Guarded work4(4 * cells(n), [&] { return in.real(); });
  fuzz::after_call(
      "tavnpr4", tavnpr4(y.data(), x1.data(), n4.p(), g.data(), dg.data(), ok.data(), work4.data()),
      {&y, &x1}, {&g, &dg, &ok, &work4}, {&n4});
}

// Three exports write the same scratch and S in turn. Only tavpss is compared with the direct
// loops, and that has to happen before tavpss1 overwrites the results it is compared with.
void average_derivatives(fuzz::Input& in) {
  const int n = in.in_range(0, 50), m = in.count(4), k = in.count(6);
  Guarded Y(cells(n, m), [&] { return in.real(); });
  Guarded X(cells(n, k), [&] { return regressor(in); });
  // The power is applied by successive products, one per unit of nu: keep it moderate.
  const int nu = in.byte() % 8 == 0 ? in.pick({-2147483647.0, -1000, 1000}) : in.in_range(-2, 8);
  // The kernel code goes to tavpss2 alone, and nu to tavpss1 and tavpss2. The lowest nu,
  // -2147483647, is one above the smallest 32-bit int, so its negation still fits.
  Int dn(in, n), dm(in, m), dk(in, k), dnu(in, nu), dcode(in, kernel_code(in));
  Guarded scratch(cells(k), [&] { return in.real(); });
  Guarded S(cells(k, m), [&] { return in.real(); });
  // S0 and scratch0 hold the contents before tavpss, from which both paths start again.
  const Guarded scratch0 = scratch, S0 = S;
  fuzz::after_call("tavpss",
                   tavpss(Y.data(), X.data(), dn.p(), dm.p(), dk.p(), scratch.data(), S.data()),
                   {&Y, &X}, {&scratch, &S}, {&dn, &dm, &dk});
  for (Path path : kPaths) {
    Guarded sc = scratch0, out = S0;
    tavkit::nonparametric::average_derivative_normal_on(path, Y.data(), X.data(), n, m, k,
                                                        sc.data(), out.data());
    fuzz::check_same(sc, scratch, "tavpss scratch equals its plain and baseline loops");
    fuzz::check_same(out, S, "tavpss equals its plain and baseline loops");
  }
  fuzz::after_call(
      "tavpss1",
      tavpss1(Y.data(), X.data(), dn.p(), dm.p(), dk.p(), dnu.p(), scratch.data(), S.data()),
      {&Y, &X}, {&scratch, &S}, {&dn, &dm, &dk, &dnu});
  fuzz::after_call("tavpss2",
                   tavpss2(Y.data(), X.data(), dn.p(), dm.p(), dk.p(), dnu.p(), scratch.data(),
                           dcode.p(), S.data()),
                   {&Y, &X}, {&scratch, &S}, {&dn, &dm, &dk, &dnu, &dcode});
}

void row_pairs(fuzz::Input& in) {
  // Neither export is told a row count, so the inputs must have 10000 rows and each output 15000
  // cells whatever the input asks for. Smaller arrays would be overrun.
  constexpr size_t kRows = 10000, kOut = 15000;
  const int ncols = in.in_range(1, 4);
  // The column number counts from 1, so j = ncols is the last column and 0 never occurs.
  const int j = in.in_range(1, ncols);
  const size_t size = kRows * static_cast<size_t>(ncols);
  // The leading rows from the input, the rest a cheap pattern.
  size_t t = 0;
  // The counter t is captured by reference and runs on across the three matrices, so the 64 cells
  // from the input all fall in M1: its first 64 rows with one column, its first 16 with four. The
  // pattern stays within -48 to 48, and its first value is 65 - 48 = 17.
  auto fill = [&] { return t++ < 64 ? in.real() : static_cast<double>(t % 97) - 48.0; };
  Guarded M1(size, fill), M2(size, fill), M3(size, fill);
  Int dj(in, j), dncols(in, ncols);
  Guarded first(kOut), second(kOut), diff(kOut);
  fuzz::after_call(
      "tavspli",
      tavspli(M1.data(), M2.data(), M3.data(), dj.p(), first.data(), second.data(), dncols.p()),
      {&M1, &M2, &M3}, {&first, &second}, {&dj, &dncols});
  fuzz::after_call("tavdif",
                   tavdif(M1.data(), M2.data(), M3.data(), dj.p(), diff.data(), dncols.p()),
                   {&M1, &M2, &M3}, {&diff}, {&dj, &dncols});
}

void product_limit(fuzz::Input& in) {
  const int n = in.in_range(1, 60);
  std::vector<double> points(static_cast<size_t>(n));
  // Half the times come from four small values, which makes ties frequent.
  for (auto& p : points) p = in.byte() % 2 ? in.pick({0, 1, 2, 3}) : in.real();
  // Sorted ascending as the caller must pass them, unless the input asks for any order.
  if (in.byte() % 4 != 0) {
    // NaN has to go before the sort: it breaks the strict weak ordering that std::sort requires,
    // and the behaviour would be undefined. Unsorted inputs keep their NaNs.
    for (auto& p : points)
      if (std::isnan(p)) p = 0.0;
    std::sort(points.begin(), points.end());
  }
  // The times are prepared in a vector because sorting needs them all at once; the lambda then
  // hands them to the guarded array one by one.
  size_t next = 0;
  Guarded t(cells(n), [&] { return points[next++]; });
  Guarded delta(cells(n), [&] { return in.byte() % 2 ? in.pick({0, 1}) : in.real(); });
  Guarded s(cells(n), [&] { return in.byte() % 2 ? in.pick({0, 1, 2, 3}) : in.real(); });
  Int dn(in, n), dcode(in, in.byte() % 8 == 0 ? in.wild_int() : in.in_range(0, 3));
  Guarded before(cells(n), [&] { return in.real(); });
  Guarded at(cells(n), [&] { return in.real(); });
  Guarded moment(cells(n), [&] { return in.real(); });
  Guarded cdf(cells(n), [&] { return in.real(); });
  // delta is listed with the outputs, not with t and s, because the export may write to it.
  fuzz::after_call("tavkapm",
                   tavkapm(dn.p(), t.data(), delta.data(), s.data(), before.data(), at.data(),
                           moment.data(), cdf.data(), dcode.p()),
                   {&t, &s}, {&delta, &before, &at, &moment, &cdf}, {&dn, &dcode});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A check runs only if it is listed here; each takes the fuzz input as its one argument.
  static constexpr fuzz::Check kChecks[] = {smoothers, average_derivatives, row_pairs,
                                            product_limit};
  return fuzz::run_checks(data, size, kChecks);
}
