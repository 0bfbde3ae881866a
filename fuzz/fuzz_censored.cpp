// Censored-regression exports within their contract.
#include "censored/pairwise_paths.h"
#include "fuzz_input.h"
#include "tavkit1.h"

using fuzz::cells;
using fuzz::Guarded;
using fuzz::Int;
using fuzz::kPaths;
using tavkit::simd::Path;

namespace {

// Data of n observations with k regressors: outcomes mostly non-negative with zeros common,
// and any real index values and regressors.
struct Sample {
  // Members are initialised in declaration order, so n and k must stay ahead of the arrays whose
  // sizes come from them. That order also fixes which input bytes feed which array.
  int n, k;
  Guarded y, xb, x;
  // n runs from 0 to max_n, while k can also be -3 to -1. Then x has no elements, yet the caller
  // still passes the negative k on.
  Sample(fuzz::Input& in, int max_n, int max_k)
      : n(in.in_range(0, max_n)),
        k(in.count(max_k)),
        y(cells(n), [&] { return in.byte() % 8 == 0 ? in.real() : in.outcome(); }),
        xb(cells(n), [&] { return in.real(); }),
        x(cells(n, k), [&] { return in.real(); }) {}
};

// A group list of rows (first, last) within 1..n, with one-observation rows and rows whose
// last precedes their first; fractions are added as a host might pass them.
Guarded group_list(fuzz::Input& in, int n, int& ngroups) {
  // Without observations no row could lie within 1..n, so the count is then -2 to 0 and the list
  // stays empty. With observations, count() can still give zero or a negative number of groups.
  ngroups = n > 0 ? in.count(8) : in.in_range(-2, 0);
  Guarded g(2 * cells(ngroups));
  for (int r = 0; r < ngroups; ++r) {
    const int first = in.in_range(1, n);
    int last;
    // For first = 5, case 0 gives the row (5, 5), case 1 the empty row (5, 4), and the other two
    // remainders a last between 5 and n. For first = 1, case 1 keeps last at 1, since 0 would fall
    // outside 1..n.
    switch (in.byte() % 4) {
      case 0:
        last = first;
        break;
      case 1:
        last = first > 1 ? first - 1 : first;
        break;
      default:
        last = in.in_range(first, n);
    }
    // Both numbers are at least 1, so the added fraction is positive and truncation recovers them:
    // 5 may be passed as 5.9 and still means 5.
    g.data()[2 * r] = in.integer_argument(first);
    g.data()[2 * r + 1] = in.integer_argument(last);
  }
  // The constructor took its snapshot while the list was all zeros. Without a new one,
  // check_unchanged would report the rows written above as changes made by the export.
  g.snapshot();
  return g;
}

// Most codes fall in -1..4, and one draw in eight goes far outside. Such codes reach the export
// and the loops it is compared with alike, so both have to treat an unknown code in the same way.
// An exhausted input gives the largest int.
int loss_code(fuzz::Input& in) { return in.byte() % 8 == 0 ? in.wild_int() : in.in_range(-1, 4); }

// Checks the all-pairs objective and its gradient on one sample. Unlike the grouped checks below,
// the gradient loops here start from zeros instead of a copy of what the export was given.
void pairwise_objective_and_gradient(fuzz::Input& in) {
  Sample s(in, 70, 10);
  const int n = s.n, k = s.k;
  Int dn(in, n), dk(in, k), dloss(in, loss_code(in));
  // The loops take the whole number, while the export gets it with a fraction, such as 3.4 for 3.
  // The comparisons therefore also depend on the export truncating the code toward zero.
  const int loss = dloss.value();

  Guarded value(1);
  fuzz::after_call("tavcen", tavcen(s.y.data(), s.xb.data(), dn.p(), value.data(), dloss.p()),
                   {&s.y, &s.xb}, {&value}, {&dn, &dloss});
  // These arbitrary starting values must not show in the result, because it is compared below with
  // loops that start from zeros. tavdcen therefore has to set all k elements, even when n is 0.
  Guarded grad(cells(k), [&] { return in.real(); });
  fuzz::after_call(
      "tavdcen",
      tavdcen(s.y.data(), s.xb.data(), s.x.data(), dn.p(), grad.data(), dk.p(), dloss.p()),
      {&s.y, &s.xb, &s.x}, {&grad}, {&dn, &dk, &dloss});

  // The plain loop is the reference: the export is held to it first and the baseline loop second,
  // so the message tells which of the two departed from it.
  const double plain = tavkit::censored::pairwise_censored_objective_on(Path::plain, s.y.data(),
                                                                        s.xb.data(), n, loss);
  fuzz::require(fuzz::same_value(plain, value[0]), "tavcen fast path equals the plain loop");
  const double base = tavkit::censored::pairwise_censored_objective_on(Path::baseline, s.y.data(),
                                                                       s.xb.data(), n, loss);
  fuzz::require(fuzz::same_value(plain, base), "tavcen baseline path equals the plain loop");
  for (Path path : kPaths) {
    Guarded g(cells(k));
    tavkit::censored::pairwise_censored_gradient_on(path, s.y.data(), s.xb.data(), s.x.data(), n,
                                                    g.data(), k, loss);
    // This loop is called directly, without after_call, so its canary has to be checked here.
    g.check_canary("tavdcen path canary");
    fuzz::check_same(g, grad, "tavdcen fast path equals the plain and baseline loops");
  }
}

// Both exports evaluate the m coefficient columns of bmat on the same data and write one number
// per column. No other loop is compared, so only the contract checks in after_call apply.
void cross_section_objectives(fuzz::Input& in) {
  Sample s(in, 60, 10);
  const int m = in.count(6);
  Guarded bmat(cells(s.k, m), [&] { return in.real(); });
  Int dn(in, s.n), dk(in, s.k), dm(in, m);
  Guarded values(cells(m), [&] { return in.real(); });
  fuzz::after_call(
      "tavclad",
      tavclad(s.y.data(), s.x.data(), dn.p(), dk.p(), dm.p(), bmat.data(), values.data()),
      {&s.y, &s.x, &bmat}, {&values}, {&dn, &dk, &dm});
  // values is not refilled, so tavstls starts from what tavclad left there.
  fuzz::after_call(
      "tavstls",
      tavstls(s.y.data(), s.x.data(), dn.p(), dk.p(), dm.p(), bmat.data(), values.data()),
      {&s.y, &s.x, &bmat}, {&values}, {&dn, &dk, &dm});
}

// Runs the objective, gradient and Hessian exports over the groups, each in a basic and a scaled
// form. Outputs are carried from the basic call into the scaled one, so a fresh copy of the
// starting contents is needed before each export that writes an array.
void within_group(fuzz::Input& in) {
  Sample s(in, 40, 10);
  int ngroups;
  Guarded groups = group_list(in, s.n, ngroups);
  Int dng(in, ngroups), dloss(in, loss_code(in)), dk(in, s.k);
  // One draw in four passes a number unrelated to the sample. That is within the contract because
  // the rows in groups, which stay within 1..s.n, decide which observations are read.
  Int dn(in, in.byte() % 4 == 0 ? in.wild_int() : s.n);  // accepted and not used
  // h goes by address as a bare double and not as an Int, so it carries no whole-number meaning
  // and can be zero, negative, infinite or NaN. after_call does not see it, hence the copy that is
  // compared at the end.
  double h = in.real();
  const double h0 = h;
  const int k = s.k;
  const int loss = dloss.value();

  Guarded value(1);
  fuzz::after_call(
      "tavpt", tavpt(s.y.data(), s.xb.data(), dng.p(), groups.data(), value.data(), dloss.p(), &h),
      {&s.y, &s.xb, &groups}, {&value}, {&dng, &dloss});
  for (Path path : kPaths)
    fuzz::require(fuzz::same_value(value[0], tavkit::censored::within_group_objective_on(
                                                 path, s.y.data(), s.xb.data(), ngroups,
                                                 groups.data(), loss, &h)),
                  "tavpt equals its plain and baseline loops");
  // value still holds tavpt's result, so the comparison relies on tavpt1 replacing it.
  fuzz::after_call(
      "tavpt1",
      tavpt1(s.y.data(), s.xb.data(), dng.p(), groups.data(), value.data(), dloss.p(), &h),
      {&s.y, &s.xb, &groups}, {&value}, {&dng, &dloss});
  for (Path path : kPaths)
    fuzz::require(fuzz::same_value(value[0], tavkit::censored::within_group_objective_scaled_on(
                                                 path, s.y.data(), s.xb.data(), ngroups,
                                                 groups.data(), loss, &h)),
                  "tavpt1 equals its plain and baseline loops");

  Guarded grad(cells(k), [&] { return in.real(); });
  Guarded work(cells(k), [&] { return in.real(); });
  // Both copies come before the first gradient call. work is not passed to tavdpt, so work0 still
  // describes it when tavdpt1 is called.
  const Guarded grad0 = grad, work0 = work;
  fuzz::after_call("tavdpt",
                   tavdpt(s.y.data(), s.xb.data(), s.x.data(), dn.p(), dng.p(), groups.data(),
                          grad.data(), dk.p(), dloss.p(), &h),
                   {&s.y, &s.xb, &s.x, &groups}, {&grad}, {&dn, &dng, &dk, &dloss});
  for (Path path : kPaths) {
    Guarded g = grad0;
    tavkit::censored::within_group_gradient_on(path, s.y.data(), s.xb.data(), s.x.data(), ngroups,
                                               groups.data(), g.data(), k, loss, &h);
    fuzz::check_same(g, grad, "tavdpt equals its plain and baseline loops");
  }
  // grad now holds tavdpt's result, and that is what tavdpt1 starts from. Starting the loops from
  // grad0 instead would give false differences wherever the routine adds to an element or leaves
  // it alone.
  const Guarded grad1 = grad;
  fuzz::after_call("tavdpt1",
                   tavdpt1(s.y.data(), s.xb.data(), s.x.data(), dn.p(), dng.p(), groups.data(),
                           grad.data(), work.data(), dk.p(), dloss.p(), &h),
                   {&s.y, &s.xb, &s.x, &groups}, {&grad, &work}, {&dn, &dng, &dk, &dloss});
  for (Path path : kPaths) {
    // The work array is compared as well as the gradient, so the loops have to leave the same
    // intermediate values behind and not just the same answer.
    Guarded g = grad1, w = work0;
    tavkit::censored::within_group_gradient_scaled_on(path, s.y.data(), s.xb.data(), s.x.data(),
                                                      ngroups, groups.data(), g.data(), w.data(), k,
                                                      loss, &h);
    fuzz::check_same(g, grad, "tavdpt1 equals its plain and baseline loops");
    fuzz::check_same(w, work, "tavdpt1 work equals its plain and baseline loops");
  }

  // The Hessian starts from arbitrary contents too, so the comparison covers elements that a loop
  // leaves unwritten, not only those it computes.
  Guarded hess(cells(k, k), [&] { return in.real(); });
  Guarded hwork(cells(k, k), [&] { return in.real(); });
  const Guarded hess0 = hess, hwork0 = hwork;
  fuzz::after_call("tavddpt",
                   tavddpt(s.y.data(), s.xb.data(), s.x.data(), dn.p(), dng.p(), groups.data(),
                           hess.data(), dk.p(), dloss.p(), &h),
                   {&s.y, &s.xb, &s.x, &groups}, {&hess}, {&dn, &dng, &dk, &dloss});
  for (Path path : kPaths) {
    Guarded m = hess0;
    tavkit::censored::within_group_hessian_on(path, s.y.data(), s.xb.data(), s.x.data(), ngroups,
                                              groups.data(), m.data(), k, loss, &h);
    fuzz::check_same(m, hess, "tavddpt equals its plain and baseline loops");
  }
  // As with grad1, this records tavddpt's result as the starting point of tavddpt1, while hwork
  // has not been touched since hwork0 was taken.
  const Guarded hess1 = hess;
  fuzz::after_call("tavddpt1",
                   tavddpt1(s.y.data(), s.xb.data(), s.x.data(), dn.p(), dng.p(), groups.data(),
                            hess.data(), hwork.data(), dk.p(), dloss.p(), &h),
                   {&s.y, &s.xb, &s.x, &groups}, {&hess, &hwork}, {&dn, &dng, &dk, &dloss});
  for (Path path : kPaths) {
    Guarded m = hess1, w = hwork0;
    tavkit::censored::within_group_hessian_scaled_on(path, s.y.data(), s.xb.data(), s.x.data(),
                                                     ngroups, groups.data(), m.data(), w.data(), k,
                                                     loss, &h);
    fuzz::check_same(m, hess, "tavddpt1 equals its plain and baseline loops");
    fuzz::check_same(w, hwork, "tavddpt1 work equals its plain and baseline loops");
  }
  // One comparison at the end covers the six exports and their loops, since all of them were given
  // the address of the same h. Two NaNs count as equal.
  fuzz::require(fuzz::same_value(h, h0), "h is read only");
}

// within_group cannot see this rule broken if all loops write the same values below the diagonal,
// so this check compares the work matrix with its own earlier contents.
void work_lower_triangle_untouched(fuzz::Input& in) {
  Sample s(in, 30, 10);
  int ngroups;
  Guarded groups = group_list(in, s.n, ngroups);
  Int dng(in, ngroups), dloss(in, loss_code(in)), dk(in, s.k), dn(in, s.n);
  double h = in.real();
  const int k = s.k;
  // hess may start from zeros because only hwork is examined here; hwork needs arbitrary contents
  // so that a stray write is likely to change something.
  Guarded hess(cells(k, k));
  Guarded hwork(cells(k, k), [&] { return in.real(); });
  const Guarded before = hwork;
  fuzz::after_call("tavddpt1",
                   tavddpt1(s.y.data(), s.xb.data(), s.x.data(), dn.p(), dng.p(), groups.data(),
                            hess.data(), hwork.data(), dk.p(), dloss.p(), &h),
                   {&s.y, &s.xb, &s.x, &groups}, {&hess, &hwork}, {&dn, &dng, &dk, &dloss});
  // Row r, column c is element r * k + c. For k = 3 the elements tested are 3, 6 and 7; for k of 1
  // or less there are none.
  for (int r = 0; r < k; ++r)
    for (int c = 0; c < r; ++c)
      fuzz::require(fuzz::same_value(hwork[r * k + c], before[r * k + c]),
                    "tavddpt1 never touches the work matrix below its diagonal");
}

// Checks three exports that build outer products of group scores, carrying outer from each call to
// the next. The first two keep one score vector of k elements, and the third stores a row of
// scores for each group.
void score_products(fuzz::Input& in) {
  Sample s(in, 40, 10);
  int ngroups;
  Guarded groups = group_list(in, s.n, ngroups);
  Int dng(in, ngroups), dloss(in, loss_code(in)), dk(in, s.k);
  Int dn(in, in.byte() % 4 == 0 ? in.wild_int() : s.n);
  double h = in.real();
  const double h0 = h;
  const int k = s.k;
  const int loss = dloss.value();
  Guarded gs(cells(k), [&] { return in.real(); });
  Guarded outer(cells(k, k), [&] { return in.real(); });
  // These copies are not const because they are taken again before each later export.
  Guarded gs0 = gs, outer0 = outer;
  fuzz::after_call("tavcalv",
                   tavcalv(s.y.data(), s.xb.data(), s.x.data(), dn.p(), dng.p(), groups.data(),
                           gs.data(), dk.p(), dloss.p(), &h, outer.data()),
                   {&s.y, &s.xb, &s.x, &groups}, {&gs, &outer}, {&dn, &dng, &dk, &dloss});
  for (Path path : kPaths) {
    Guarded g = gs0, o = outer0;
    tavkit::censored::group_score_outer_on(path, s.y.data(), s.xb.data(), s.x.data(), ngroups,
                                           groups.data(), g.data(), k, loss, &h, o.data());
    fuzz::check_same(g, gs, "tavcalv group score equals its plain and baseline loops");
    fuzz::check_same(o, outer, "tavcalv equals its plain and baseline loops");
  }
  // tavcalv1 starts from what tavcalv left in both arrays, so the loops must start there too.
  gs0 = gs;
  outer0 = outer;
  fuzz::after_call("tavcalv1",
                   tavcalv1(s.y.data(), s.xb.data(), s.x.data(), dn.p(), dng.p(), groups.data(),
                            gs.data(), dk.p(), dloss.p(), &h, outer.data()),
                   {&s.y, &s.xb, &s.x, &groups}, {&gs, &outer}, {&dn, &dng, &dk, &dloss});
  for (Path path : kPaths) {
    Guarded g = gs0, o = outer0;
    tavkit::censored::group_score_outer_per_size_on(path, s.y.data(), s.xb.data(), s.x.data(),
                                                    ngroups, groups.data(), g.data(), k, loss, &h,
                                                    o.data());
    fuzz::check_same(g, gs, "tavcalv1 group score equals its plain and baseline loops");
    fuzz::check_same(o, outer, "tavcalv1 equals its plain and baseline loops");
  }
  // Only outer is carried into tavvvvv; its scores go to all instead of gs, so gs0 needs no
  // update.
  outer0 = outer;
  // One row of k scores per group, and no elements when either count is zero or negative.
  Guarded all(cells(ngroups, k), [&] { return in.real(); });
  const Guarded all0 = all;
  fuzz::after_call("tavvvvv",
                   tavvvvv(s.y.data(), s.xb.data(), s.x.data(), dn.p(), dng.p(), groups.data(),
                           all.data(), dk.p(), dloss.p(), &h, outer.data()),
                   {&s.y, &s.xb, &s.x, &groups}, {&all, &outer}, {&dn, &dng, &dk, &dloss});
  for (Path path : kPaths) {
    Guarded a = all0, o = outer0;
    // This loop takes no h although the export does, so agreement for an arbitrary h, NaN
    // included, also shows that h has no effect on the result.
    tavkit::censored::stored_sq_group_scores_on(path, s.y.data(), s.xb.data(), s.x.data(), ngroups,
                                                groups.data(), a.data(), k, loss, o.data());
    fuzz::check_same(a, all, "tavvvvv group scores equal their plain and baseline loops");
    fuzz::check_same(o, outer, "tavvvvv equals its plain and baseline loops");
  }
  fuzz::require(fuzz::same_value(h, h0), "h is read only");
}

// Checks a gradient over the whole sample in which each observation also has a z value. There are
// no groups, so here dn does decide how many observations are read and must carry s.n.
void kernel_weighted(fuzz::Input& in) {
  Sample s(in, 60, 10);
  // Half the draws come from five values, so equal z and repeated differences between two
  // observations are common.
  Guarded z(cells(s.n), [&] {
    return in.byte() % 2 ? in.pick({0, 1, 2, 2.23606797749979, 3}) : in.real();
  });
  Int dn(in, s.n), dk(in, s.k), dloss(in, loss_code(in));
  double h = in.real();
  const double h0 = h;
  Guarded grad(cells(s.k), [&] { return in.real(); });
  // Taken before the export runs, so that both loops begin with the gradient contents it was
  // given.
  const Guarded grad0 = grad;
  fuzz::after_call("tavdtobi",
                   tavdtobi(s.y.data(), s.xb.data(), s.x.data(), dn.p(), z.data(), grad.data(),
                            dk.p(), dloss.p(), &h),
                   {&s.y, &s.xb, &s.x, &z}, {&grad}, {&dn, &dk, &dloss});
  for (Path path : kPaths) {
    Guarded g = grad0;
    tavkit::censored::kernel_weighted_gradient_on(path, s.y.data(), s.xb.data(), s.x.data(), s.n,
                                                  z.data(), g.data(), s.k, dloss.value(), &h);
    fuzz::check_same(g, grad, "tavdtobi equals its plain and baseline loops");
  }
  fuzz::require(fuzz::same_value(h, h0), "h is read only");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte of a call selects an entry modulo 6, so changing the order or length of this
  // table changes what stored seeds exercise. An empty input runs the first entry with n = 0 and k
  // = -3.
  static constexpr fuzz::Check kChecks[] = {
      pairwise_objective_and_gradient, cross_section_objectives, within_group,
      work_lower_triangle_untouched,   score_products,           kernel_weighted};
  return fuzz::run_checks(data, size, kChecks);
}
