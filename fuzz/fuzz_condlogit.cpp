// Conditional-logit exports within their contract: group rows within 1..n with 0 <= z <= T,
// a correct binomial table with room for every group, and slot arrays for the largest
// (T choose z).
#include <algorithm>

#include "fuzz_input.h"
#include "tavkit1.h"

using fuzz::cells;
using fuzz::Guarded;
using fuzz::Int;

namespace {

// Capping T keeps the slot arrays small: the largest count is (10 choose 5) = 252.
constexpr int kMaxT = 10;

// Multiplying before dividing keeps each step a whole number, so the result is exact at these
// sizes. For choose(5, 2), v goes 1, 4, 10. With r = 0 the loop does not run and the result is 1.
double choose(int c, int r) {
  double v = 1;
  for (int i = 1; i <= r; ++i) v = v * (c - r + i) / i;
  return v;
}

// The data of one call: n observations, the group table, the binomial table and the sizes
// of the slot arrays it implies.
struct Groups {
  // slots starts at 1, so the work arrays have room for one subset even without groups. ncol, rows
  // and slots get their final values in the constructor body, once the groups are known.
  int n, k, ngroups, ncol, rows, slots = 1;
  Guarded y, xb, x, table, binom;
  // n is at least 1 here, so a row can be drawn for any group. binom begins empty and is replaced
  // in the body, because its size depends on the largest T and z. Outcomes are drawn independently
  // of z, so z need not equal the number of ones in a group.
  Groups(fuzz::Input& in, int max_k)
      : n(in.in_range(1, 30)),
        k(in.count(max_k)),
        ngroups(in.count(6)),
        y(cells(n),
          [&] {
            return in.byte() % 8 == 0 ? in.real() : in.pick({0, 1});
          }),
        xb(cells(n),
           [&] {
             return in.byte() % 2 ? in.pick({0, 1, -1, 0.5}) : in.real();
           }),
        x(cells(n, k), [&] { return in.real(); }),
        table(3 * cells(ngroups)),
        binom(0) {
    int max_t = 0, max_z = 0;
    for (int g = 0; g < ngroups; ++g) {
      const int first = in.in_range(1, n);
      // The second bound keeps the group inside the data: with n = 30 and first = 25, T is at most
      // 6 and last at most 30. T = 0 makes last = first - 1, an empty group, which is 0 when first
      // is 1.
      const int T = in.in_range(0, std::min(kMaxT, n - first + 1));
      const int z = in.in_range(0, T);
      table.data()[3 * g] = in.integer_argument(first);
      table.data()[3 * g + 1] = in.integer_argument(first + T - 1);
      table.data()[3 * g + 2] = in.integer_argument(z);
      max_t = std::max(max_t, T);
      max_z = std::max(max_z, z);
      // The arrays are shared by all groups, so they take the largest subset count: T = 4 with z =
      // 2 needs 6 slots.
      slots = std::max(slots, static_cast<int>(choose(T, z)));
    }
    table.snapshot();
    // Columns 0..max_t and rows 0..max_z are required, and up to two more of each may follow.
    // Indexing therefore has to use the ncol that is passed, not a width worked out from the
    // groups.
    ncol = max_t + 1 + in.in_range(0, 2);
    rows = max_z + 1 + in.in_range(0, 2);
    // (c choose r) wherever r <= c, as the caller must supply; the cells above the diagonal
    // are never needed and hold what the input gives.
    binom = Guarded(cells(rows, ncol));
    // Row r holds the subset size and column c the group size: with ncol = 5, (4 choose 2) = 6 is
    // stored at element 14.
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < ncol; ++c)
        binom.data()[r * ncol + c] = r <= c ? choose(c, r) : in.pick({0, 7, -1});
    binom.snapshot();
  }
};

// The work and output arrays of the 18-argument layout.
struct Outputs {
  // The score array's size is a parameter because the exports differ: a row per group for
  // tavcz1pl, tavcz5 and tavcz1p, a single row of k for tavcz4 and tavcz3, and nothing for tavcz2.
  // All arrays start with arbitrary contents, as a host's uncleared memory might.
  Guarded size, sum, xsum, wvec, wmat, loglik, scores, hess;
  Outputs(fuzz::Input& in, const Groups& g, size_t score_cells)
      : size(cells(g.slots), [&] { return in.real(); }),
        sum(cells(g.slots), [&] { return in.real(); }),
        xsum(cells(g.slots, g.k), [&] { return in.real(); }),
        wvec(cells(g.k), [&] { return in.real(); }),
        wmat(cells(g.k, g.k), [&] { return in.real(); }),
        loglik(1, [&] { return in.real(); }),
        scores(score_cells, [&] { return in.real(); }),
        hess(cells(g.k, g.k), [&] { return in.real(); }) {}
};

// Passing 0 as max_k makes k zero or negative, so x is empty; this export takes no regressors.
void walk_alone(fuzz::Input& in) {
  Groups g(in, 0);
  // One draw in four skips the walk by passing a group count of zero or less.
  const bool walk = in.byte() % 4 != 0;
  // With groups to walk, argument 3 is the group table and argument 8 holds observation t's
  // index value at element t; both are integer arguments, so their element 0 lies within 32
  // bits (element 0 of argument 8 holds no index value).
  Guarded table = g.table;
  // The extra element shifts the index values by one, so observation 1 is at element 1 and g.xb[0]
  // is copied there.
  Guarded index(cells(g.n) + 1);
  index.data()[0] = in.integer_argument(in.wild_int());
  for (int t = 0; t < g.n; ++t) index.data()[t + 1] = g.xb[t];
  index.snapshot();
  // Without groups, argument 3 is one integer argument instead of a table, so the array shrinks to
  // a single element.
  if (!walk || g.ngroups <= 0)
    table = Guarded(1, [&] { return in.integer_argument(in.wild_int()); });
  const int ngroups = walk ? g.ngroups : in.in_range(-3, 0);
  Guarded size(cells(g.slots), [&] { return in.real(); });
  Guarded sum(cells(g.slots), [&] { return in.real(); });
  // dng is of kind result and is left out of after_call's list, because the export overwrites it;
  // its new value is tested below. outcome and dncol must come back with their fractions.
  Int outcome(in, in.wild_int()), dncol(in, g.ncol), dng(in, ngroups, Int::result);
  const Guarded index0 = index;
  fuzz::after_call("tavcz1",
                   tavcz1(size.data(), sum.data(), table.data(), outcome.p(), g.binom.data(),
                          dncol.p(), dng.p(), index.data()),
                   {&table, &g.binom}, {&size, &sum, &index}, {&outcome, &dncol});
  fuzz::require(dng.now() == 1.0 && index[0] == 1.0, "tavcz1 stores 1.0 into arguments 7 and 8");
  // Starts at 1 because element 0 has just been required to hold the stored 1.0.
  for (size_t t = 1; t < index.size(); ++t)
    fuzz::require(fuzz::same_value(index[t], index0[t]), "tavcz1 reads the index values only");
}

void full_likelihood(fuzz::Input& in) {
  Groups g(in, 6);
  Int dng(in, g.ngroups), dk(in, g.k), dncol(in, g.ncol);
  // These two must come back truncated: 7 passed as 7.3 has to return as 7.0. The comparison is
  // bitwise, so a zero passed as -0.4 has to return as +0.0.
  Int a12(in, in.wild_int(), Int::written_back), a13(in, in.wild_int(), Int::written_back);
  Outputs o(in, g, cells(g.ngroups, g.k));
  // Copied before tavcz1pl runs, so that tavcz5 starts from identical arrays and integer arguments
  // and even elements neither of them writes must match.
  Outputs o5 = o;
  Int b12 = a12, b13 = a13;
  fuzz::after_call(
      "tavcz1pl",
      tavcz1pl(o.size.data(), o.sum.data(), o.xsum.data(), o.wvec.data(), o.wmat.data(), dng.p(),
               dk.p(), g.x.data(), g.xb.data(), g.table.data(), g.y.data(), a12.p(), a13.p(),
               g.binom.data(), dncol.p(), o.loglik.data(), o.scores.data(), o.hess.data()),
      {&g.x, &g.xb, &g.table, &g.y, &g.binom},
      {&o.size, &o.sum, &o.xsum, &o.wvec, &o.wmat, &o.loglik, &o.scores, &o.hess},
      {&dng, &dk, &dncol, &a12, &a13});
  fuzz::after_call(
      "tavcz5",
      tavcz5(o5.size.data(), o5.sum.data(), o5.xsum.data(), o5.wvec.data(), o5.wmat.data(), dng.p(),
             dk.p(), g.x.data(), g.xb.data(), g.table.data(), g.y.data(), b12.p(), b13.p(),
             g.binom.data(), dncol.p(), o5.loglik.data(), o5.scores.data(), o5.hess.data()),
      {&g.x, &g.xb, &g.table, &g.y, &g.binom},
      {&o5.size, &o5.sum, &o5.xsum, &o5.wvec, &o5.wmat, &o5.loglik, &o5.scores, &o5.hess},
      {&dng, &dk, &dncol, &b12, &b13});
  // tavcz5 is tavcz1pl: the same bits in every output and work array.
  fuzz::check_same(o.size, o5.size, "tavcz5 subset sizes equal tavcz1pl's");
  fuzz::check_same(o.sum, o5.sum, "tavcz5 subset sums equal tavcz1pl's");
  fuzz::check_same(o.xsum, o5.xsum, "tavcz5 subset regressor sums equal tavcz1pl's");
  fuzz::check_same(o.wvec, o5.wvec, "tavcz5 wvec equals tavcz1pl's");
  fuzz::check_same(o.wmat, o5.wmat, "tavcz5 wmat equals tavcz1pl's");
  fuzz::check_same(o.loglik, o5.loglik, "tavcz5 loglik equals tavcz1pl's");
  fuzz::check_same(o.scores, o5.scores, "tavcz5 group scores equal tavcz1pl's");
  fuzz::check_same(o.hess, o5.hess, "tavcz5 hess equals tavcz1pl's");

  // o4 gets its own starting contents instead of a copy of o, so the equalities below also show
  // that the likelihood and Hessian do not depend on them. b12 and b13 already hold whole numbers
  // from tavcz5, and writing them back again leaves them unchanged.
  Outputs o4(in, g, cells(g.k));
  fuzz::after_call(
      "tavcz4",
      tavcz4(o4.size.data(), o4.sum.data(), o4.xsum.data(), o4.wvec.data(), o4.wmat.data(), dng.p(),
             dk.p(), g.x.data(), g.xb.data(), g.table.data(), g.y.data(), b12.p(), b13.p(),
             g.binom.data(), dncol.p(), o4.loglik.data(), o4.scores.data(), o4.hess.data()),
      {&g.x, &g.xb, &g.table, &g.y, &g.binom},
      {&o4.size, &o4.sum, &o4.xsum, &o4.wvec, &o4.wmat, &o4.loglik, &o4.scores, &o4.hess},
      {&dng, &dk, &dncol, &b12, &b13});
  // Scores are not compared, since o4 has k elements where o has one row per group.
  fuzz::check_same(o.loglik, o4.loglik, "tavcz4 loglik equals tavcz1pl's");
  fuzz::check_same(o.hess, o4.hess, "tavcz4 hess equals tavcz1pl's");

  // tavcz3 takes neither wmat nor hess, so those two members stay unused. Its results are not
  // compared with o; only the contract checks apply.
  Outputs o3(in, g, cells(g.k));
  Int c11(in, in.wild_int(), Int::written_back), c12(in, in.wild_int(), Int::written_back);
  fuzz::after_call("tavcz3",
                   tavcz3(o3.size.data(), o3.sum.data(), o3.xsum.data(), o3.wvec.data(), dng.p(),
                          dk.p(), g.x.data(), g.xb.data(), g.table.data(), g.y.data(), c11.p(),
                          c12.p(), g.binom.data(), dncol.p(), o3.loglik.data(), o3.scores.data()),
                   {&g.x, &g.xb, &g.table, &g.y, &g.binom},
                   {&o3.size, &o3.sum, &o3.xsum, &o3.wvec, &o3.loglik, &o3.scores},
                   {&dng, &dk, &dncol, &c11, &c12});

  Outputs o2(in, g, 0);
  Int c8(in, in.wild_int(), Int::written_back), c9(in, in.wild_int(), Int::written_back);
  // A guarded array of size 0 still has a non-null address because of its canary, so null has to
  // be chosen explicitly. With one element, the read-only list catches a write to it.
  Guarded unused4(in.byte() % 2 ? 1 : 0);
  double* arg4 = unused4.size() ? unused4.data() : nullptr;  // never read: null will do
  fuzz::after_call("tavcz2",
                   tavcz2(o2.size.data(), o2.sum.data(), dng.p(), arg4, g.xb.data(), g.table.data(),
                          g.y.data(), c8.p(), c9.p(), g.binom.data(), dncol.p(), o2.loglik.data()),
                   {&g.xb, &g.table, &g.y, &g.binom, &unused4}, {&o2.size, &o2.sum, &o2.loglik},
                   {&dng, &dncol, &c8, &c9});
}

// Takes the same 18 arguments as tavcz1pl under a looser contract: ncol and the z column may hold
// anything, and arguments 12 and 13 must keep their fractions instead of being written back.
void pairwise_likelihood(fuzz::Input& in) {
  Groups g(in, 6);
  Int dng(in, g.ngroups), dk(in, g.k), dncol(in, in.wild_int());
  Int a12(in, in.wild_int()), a13(in, in.wild_int());  // left as they were
  Outputs o(in, g, cells(g.ngroups, g.k));
  // Only first and last of each row are read: the z column may hold anything.
  for (int r = 0; r < g.ngroups; ++r)
    if (in.byte() % 2) g.table.data()[3 * r + 2] = in.real();
  // The z column was altered after the constructor's snapshot, so the table needs a new one before
  // it is passed as read-only.
  g.table.snapshot();
  // size, sum and xsum are work arrays for the other exports, but here they are listed as
  // read-only, so a single write to them fails the check.
  o.size.snapshot();
  o.sum.snapshot();
  o.xsum.snapshot();
  fuzz::after_call(
      "tavcz1p",
      tavcz1p(o.size.data(), o.sum.data(), o.xsum.data(), o.wvec.data(), o.wmat.data(), dng.p(),
              dk.p(), g.x.data(), g.xb.data(), g.table.data(), g.y.data(), a12.p(), a13.p(),
              g.binom.data(), dncol.p(), o.loglik.data(), o.scores.data(), o.hess.data()),
      {&g.x, &g.xb, &g.table, &g.y, &g.binom, &o.size, &o.sum, &o.xsum},
      {&o.wvec, &o.wmat, &o.loglik, &o.scores, &o.hess}, {&dng, &dk, &dncol, &a12, &a13});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The selecting byte is taken modulo 3. An empty input runs walk_alone with n = 1, no groups and
  // no walk.
  static constexpr fuzz::Check kChecks[] = {walk_alone, full_likelihood, pairwise_likelihood};
  return fuzz::run_checks(data, size, kChecks);
}
