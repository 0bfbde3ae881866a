// Many threads call every export at once, each call on its own arrays: every result equals,
// bit for bit, the single-threaded one.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tavkit1.h"

namespace {

using Vec = std::vector<double>;

// One export call: builds its own inputs from fixed seeds, calls the export, and returns
// every array and scalar it may write (the return value included).
struct Call {
  // Must be spelled as in the export table, because EveryExportIsCalled compares the sorted names
  // with that table.
  std::string name;
  // Several threads invoke the same object at once. The lambdas stored here are not mutable, so
  // their captured inputs are const and shared, and whatever an export writes has to be a local of
  // the lambda.
  std::function<Vec()> run;
};

// Equal seeds give equal values within one build, so a rebuilt array is identical on every run. A
// different scale on the same seed gives the same draws multiplied by that scale.
Vec normals(int count, unsigned seed, double scale = 1.0) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> z;
  Vec v(count);
  for (auto& x : v) x = scale * z(rng);
  return v;
}

// Takes its argument by value and returns the changed copy. Values that are not above 0 become
// +0.0, a NaN included, because x > 0 is false for it; for normal draws about half the sample ends
// up tied at zero.
Vec censored(Vec v) {
  for (auto& x : v) x = x > 0 ? x : 0.0;
  return v;
}

// Thresholds the normal draws at 0, so 1.0 and 0.0 come up about equally often.
Vec binary(int count, unsigned seed) {
  Vec v = normals(count, seed);
  for (auto& x : v) x = x > 0 ? 1.0 : 0.0;
  return v;
}

Vec exp_of(Vec v) {
  for (auto& x : v) x = std::exp(x);
  return v;
}

// The concatenation of the outputs of one call.
Vec joined(int ret, std::initializer_list<Vec> parts) {
  // The return code takes element 0, so a changed status counts as a difference like any changed
  // value. One output of three values gives a result of four elements.
  Vec all{static_cast<double>(ret)};
  for (const Vec& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// A read-only input shared by every thread: the exports take double*, and must not write it
// (ThreadSanitizer reports a write that races with the other threads' reads).
double* in(const Vec& v) { return const_cast<double*>(v.data()); }

// Appends its calls to c. The lambdas capture the inputs by value, so the inputs outlive this
// function, and threads that run the same Call read one common copy. The index xb is drawn
// independently of x rather than computed as x times b, which is enough for a test of
// repeatability.
void censored_calls(std::vector<Call>& c) {
  const int n = 120, k = 3, m = 4;
  // Pairs of first and last observation, 1-based and inclusive: 1-30, 31-70, 71-71 and 72-120.
  // They cover the n observations without a gap, and the calls below pass their number as ng = 4,
  // so a new pair needs a new ng.
  const Vec groups = {1, 30, 31, 70, 71, 71, 72, 120};  // a one-observation row in between
  const Vec y = censored(normals(n, 1)), xb = normals(n, 2), x = normals(n * k, 3),
            bmat = normals(k * m, 6), z = normals(n, 16);
  c.push_back({"tavcen", [=] {
                 Vec value(1);
                 // Sizes and options go in as doubles by address. They are locals of the run, so
                 // two threads never hand an export the same scalar.
                 double dn = n, loss = 2;
                 return joined(tavcen(in(y), in(xb), &dn, value.data(), &loss), {value});
               }});
  c.push_back({"tavdcen", [=] {
                 Vec grad(k);
                 double dn = n, dk = k, loss = 1;
                 return joined(tavdcen(in(y), in(xb), in(x), &dn, grad.data(), &dk, &loss), {grad});
               }});
  // The two exports share a signature, so one lambda body serves both. The init-capture fn = fn is
  // needed because C++17 does not let a lambda capture a structured binding directly.
  for (auto [name, fn] : {std::pair{"tavclad", &tavclad}, std::pair{"tavstls", &tavstls}})
    c.push_back({name, [=, fn = fn] {
                   // One element for each of the m columns' worth of coefficients in bmat, which
                   // holds k * m values.
                   Vec values(m);
                   double dn = n, dk = k, dm = m;
                   return joined(fn(in(y), in(x), &dn, &dk, &dm, in(bmat), values.data()),
                                 {values});
                 }});
  for (auto [name, fn] : {std::pair{"tavpt", &tavpt}, std::pair{"tavpt1", &tavpt1}})
    c.push_back({name, [=, fn = fn] {
                   Vec value(1);
                   double ng = 4, loss = 3, h = 0.7;
                   return joined(fn(in(y), in(xb), &ng, in(groups), value.data(), &loss, &h),
                                 {value});
                 }});
  c.push_back({"tavdpt", [=] {
                 Vec grad(k);
                 double dn = n, ng = 4, dk = k, loss = 3, h = 0.7;
                 return joined(tavdpt(in(y), in(xb), in(x), &dn, &ng, in(groups), grad.data(), &dk,
                                      &loss, &h),
                               {grad});
               }});
  c.push_back({"tavdpt1", [=] {
                 Vec grad(k), work(k);
                 double dn = n, ng = 4, dk = k, loss = 1, h = 0.7;
                 return joined(tavdpt1(in(y), in(xb), in(x), &dn, &ng, in(groups), grad.data(),
                                       work.data(), &dk, &loss, &h),
                               {grad, work});
               }});
  c.push_back({"tavddpt", [=] {
                 Vec hess(k * k);
                 double dn = n, ng = 4, dk = k, loss = 3, h = 0.7;
                 return joined(tavddpt(in(y), in(xb), in(x), &dn, &ng, in(groups), hess.data(), &dk,
                                       &loss, &h),
                               {hess});
               }});
  c.push_back({"tavddpt1", [=] {
                 Vec hess(k * k), work(k * k);
                 double dn = n, ng = 4, dk = k, loss = 1, h = 0.7;
                 return joined(tavddpt1(in(y), in(xb), in(x), &dn, &ng, in(groups), hess.data(),
                                        work.data(), &dk, &loss, &h),
                               {hess, work});
               }});
  for (auto [name, fn] : {std::pair{"tavcalv", &tavcalv}, std::pair{"tavcalv1", &tavcalv1}})
    c.push_back({name, [=, fn = fn] {
                   Vec gs(k), outer(k * k);
                   double dn = n, ng = 4, dk = k, loss = 2, h = 0.7;
                   return joined(fn(in(y), in(xb), in(x), &dn, &ng, in(groups), gs.data(), &dk,
                                    &loss, &h, outer.data()),
                                 {gs, outer});
                 }});
  c.push_back({"tavvvvv", [=] {
                 // Room for ng rows of k values; the 4 has to follow ng.
                 Vec scores(4 * k), outer(k * k);
                 double dn = n, ng = 4, dk = k, loss = 1, h = 0.7;
                 return joined(tavvvvv(in(y), in(xb), in(x), &dn, &ng, in(groups), scores.data(),
                                       &dk, &loss, &h, outer.data()),
                               {scores, outer});
               }});
  c.push_back({"tavdtobi", [=] {
                 Vec grad(k);
                 double dn = n, dk = k, loss = 3, h = 0.7;
                 return joined(
                     tavdtobi(in(y), in(xb), in(x), &dn, in(z), grad.data(), &dk, &loss, &h),
                     {grad});
               }});
}

// Same scheme as censored_calls, with seeds of its own. The outcomes are again cut at zero by
// censored, so y holds many exact zeros.
void truncated_calls(std::vector<Call>& c) {
  const int n = 120, k = 3, m = 3;
  const Vec y = censored(normals(n, 21)), xb = normals(n, 22), x = normals(n * k, 23),
            bmat = normals(k * m, 24), xbm = normals(n * m, 25), b = normals(k, 28);
  c.push_back({"tavtru", [=] {
                 Vec value(1);
                 double dn = n, loss = 1;
                 return joined(tavtru(in(y), in(xb), &dn, value.data(), &loss), {value});
               }});
  c.push_back({"tavtru1", [=] {
                 Vec work(n), values(m);
                 double dn = n, dk = k, dm = m, loss = 2;
                 return joined(tavtru1(in(y), in(x), &dn, &dk, &dm, in(bmat), work.data(), &loss,
                                       values.data()),
                               {work, values});
               }});
  c.push_back({"tavtru2", [=] {
                 Vec values(m);
                 double dn = n, dk = k, dm = m, loss = 1;
                 return joined(
                     tavtru2(in(y), in(x), &dn, &dk, &dm, in(bmat), in(xbm), &loss, values.data()),
                     {values});
               }});
  c.push_back({"tavtrpr", [=] {
                 // The 2000 sizes both dy and dx and is also what the export is told through dcap.
                 // The three uses must change together, or the export could write past the arrays.
                 // The 120 observations form 7140 pairs, so cap is well below the number of pairs.
                 const int cap = 2000;
                 Vec dy(cap), dx(cap * k), xbo(n), count(1);
                 double dk = k, dcap = cap, dn = n;
                 return joined(tavtrpr(in(y), in(x), &dk, &dcap, &dn, dy.data(), dx.data(), in(b),
                                       xbo.data(), count.data()),
                               {dy, dx, xbo, count});
               }});
}

void condlogit_calls(std::vector<Call>& c) {
  // Ten groups of six observations; z is the number of outcomes equal to 1 in each.
  const int T = 6, ngroups = 10, n = T * ngroups, k = 2, slots = 20;  // 20 = (6 choose 3)
  Vec table;
  // Outcomes come first because the third column of the table is counted from them.
  const Vec y = binary(n, 31);
  for (int g = 0; g < ngroups; ++g) {
    // Builds one row of first, last and count for group g, with 1-based inclusive observation
    // numbers. For g = 1 the row is 7, 12 and the sum of y[6] to y[11].
    double z = 0;
    for (int t = 0; t < T; ++t) z += y[g * T + t];
    table.insert(table.end(), {double(g * T + 1), double(g * T + T), z});
  }
  // Row r, column c2 holds the binomial coefficient "c2 choose r", stored by rows of T + 1.
  // Entries with r > c2 are not visited by the loop and keep the 0.0 given here. The calls pass
  // the row length as ncol, which has to stay T + 1.
  Vec binom((T + 1) * (T + 1), 0.0);
  for (int c2 = 0; c2 <= T; ++c2) {
    double v = 1;
    for (int r = 0; r <= c2; ++r) {
      binom[r * (T + 1) + c2] = v;
      // Steps from "c2 choose r" to "c2 choose r + 1". For c2 = 6 the values are 1, 6, 15, 20, 15,
      // 6, 1. Multiplying before dividing keeps each step an exact integer: 15 * 4 / 3 = 20,
      // whereas 4 / 3 would be rounded first.
      v = v * (c2 - r) / (r + 1);
    }
  }
  const Vec xb = normals(n, 32, 0.5), x = normals(n * k, 33);
  using Eighteen =
      int (*)(double*, double*, double*, double*, double*, double*, double*, double*, double*,
              double*, double*, double*, double*, double*, double*, double*, double*, double*);
  // Converting each function to Eighteen gives all the tuples one type, which the braced list
  // needs, and makes the compiler check the 18-argument signature. score_rows is 1 for tavcz4,
  // whose score is a single total row, and ngroups for the exports that write one row per group.
  for (auto [name, fn, score_rows] : {std::tuple{"tavcz1p", Eighteen{&tavcz1p}, ngroups},
                                      std::tuple{"tavcz1pl", Eighteen{&tavcz1pl}, ngroups},
                                      std::tuple{"tavcz4", Eighteen{&tavcz4}, 1},
                                      std::tuple{"tavcz5", Eighteen{&tavcz5}, ngroups}})
    c.push_back(
        {name, [=, fn = fn, score_rows = score_rows] {
           // The walk's arrays are sized by slots, the largest number of subsets of equal size
           // that a group of six has. Larger groups would need a larger slots: a group of eight
           // has 70 subsets of four.
           Vec size(slots), sum(slots), xsum(slots * k), wvec(k), wmat(k * k), loglik(1),
               scores(score_rows * k), hess(k * k);
           // a12 and a13 are fractional on purpose. tavcz1p leaves them alone, while the other
           // three store them back truncated, 2.5 as 2 and -1.5 as -1, so they belong to the
           // results.
           double ng = ngroups, dk = k, a12 = 2.5, a13 = -1.5, ncol = T + 1;
           // The export runs in a statement of its own, so the arrays and scalars handed to joined
           // below are copied after it has written them.
           const int ret = fn(size.data(), sum.data(), xsum.data(), wvec.data(), wmat.data(), &ng,
                              &dk, in(x), in(xb), in(table), in(y), &a12, &a13, in(binom), &ncol,
                              loglik.data(), scores.data(), hess.data());
           return joined(ret, {size, sum, xsum, wvec, wmat, loglik, scores, hess, Vec{a12, a13}});
         }});
  c.push_back({"tavcz1", [=] {
                 // Observation t's index value at element t; element 0 is an integer argument
                 // of the entry point, overwritten with 1.0.
                 Vec size(slots), sum(slots), index{2.0};
                 // After this, index has n + 1 elements and observation t, counted from 1, stands
                 // at index[t], so the 1-based numbers in table address it without an offset.
                 index.insert(index.end(), xb.begin(), xb.end());
                 double outcome = 0, ncol = T + 1, ng = ngroups;
                 // Gets index.data() without a const_cast, since index is a local that the export
                 // writes to. The whole vector goes into the result, including the overwritten
                 // element 0.
                 const int ret = tavcz1(size.data(), sum.data(), in(table), &outcome, in(binom),
                                        &ncol, &ng, index.data());
                 return joined(ret, {size, sum, index, Vec{ng}});
               }});
  c.push_back({"tavcz2", [=] {
                 // loglik must be set afresh in each run: tavcz2 adds to the value it finds, so a
                 // shared or reused variable would grow from call to call. The start of 1.5
                 // carries through into the result.
                 Vec size(slots), sum(slots), loglik{1.5};
                 double ng = ngroups, a8 = 3.9, a9 = 0, ncol = T + 1;
                 // The null pointer stands for the fourth argument, which tavcz2 does not read. a8
                 // comes back truncated, 3.9 as 3.
                 const int ret = tavcz2(size.data(), sum.data(), &ng, nullptr, in(xb), in(table),
                                        in(y), &a8, &a9, in(binom), &ncol, loglik.data());
                 return joined(ret, {size, sum, loglik, Vec{a8, a9}});
               }});
  c.push_back({"tavcz3", [=] {
                 // score has k elements however many groups there are, because tavcz3 gives the
                 // total over the table rather than a row per group.
                 Vec size(slots), sum(slots), xsum(slots * k), wvec(k), loglik(1), score(k);
                 double ng = ngroups, dk = k, a11 = 1, a12 = 2, ncol = T + 1;
                 const int ret = tavcz3(size.data(), sum.data(), xsum.data(), wvec.data(), &ng, &dk,
                                        in(x), in(xb), in(table), in(y), &a11, &a12, in(binom),
                                        &ncol, loglik.data(), score.data());
                 return joined(ret, {size, sum, xsum, wvec, loglik, score});
               }});
}

void binary_calls(std::vector<Call>& c) {
  const int n = 150, k = 3, m = 4;
  // e is computed from xb element by element, so tavlogi, which takes both, gets a matching pair.
  // yb holds zeros and ones for tavms and the two logit exports, while y is continuous.
  const Vec a = normals(n, 41), b = normals(n, 42), y = normals(n, 43), xb = normals(n, 44),
            x = normals(n * k, 45), yb = binary(n, 46), bmat = normals(k * m, 48), e = exp_of(xb),
            z = normals(n, 51);
  c.push_back({"tav2lad", [=] {
                 Vec value(1);
                 double dn = n;
                 return joined(tav2lad(in(a), in(b), &dn, value.data()), {value});
               }});
  c.push_back({"tavmrc", [=] {
                 Vec value(1);
                 double dn = n;
                 return joined(tavmrc(in(y), in(xb), &dn, value.data()), {value});
               }});
  c.push_back({"tavdmrc", [=] {
                 Vec grad(k);
                 double dn = n, dk = k;
                 return joined(tavdmrc(in(y), in(x), in(xb), &dn, &dk, grad.data()), {grad});
               }});
  c.push_back({"tavms", [=] {
                 Vec work(n), values(m);
                 double dn = n, dk = k, dm = m;
                 return joined(
                     tavms(in(yb), in(x), in(bmat), &dn, &dk, &dm, work.data(), values.data()),
                     {work, values});
               }});
  c.push_back({"tavlogi", [=] {
                 Vec value(1);
                 double dn = n;
                 return joined(tavlogi(in(yb), in(xb), in(e), &dn, in(z), value.data()), {value});
               }});
  c.push_back({"tavdlogi", [=] {
                 Vec grad(k);
                 double dn = n, dk = k;
                 return joined(tavdlogi(in(yb), in(x), in(e), &dn, &dk, in(z), grad.data()),
                               {grad});
               }});
}

void nonparametric_calls(std::vector<Call>& c) {
  const int n = 120, k = 2, m = 30, mY = 2, ncols = 2, rows = 10000;
  // X2 reuses seed 62 with scale 2.0, so it is exactly twice X: doubling a finite double of this
  // size is exact. Giving either array another seed would break that relation.
  const Vec y = normals(n, 61), X = normals(n * k, 62), Z = normals(m * k, 63),
            X2 = normals(n * k, 62, 2.0), y4 = normals(n, 64), x4 = normals(n, 65),
            Y = normals(n * mY, 66), XP = normals(n * k, 67), M1 = normals(rows * ncols, 68),
            M2 = normals(rows * ncols, 69), M3 = normals(rows * ncols, 70), s = normals(n, 73);
  // Sorted once here, before any thread starts, so tavkapm receives its t in ascending order. s is
  // drawn separately and is not reordered along with it.
  Vec sorted = normals(n, 71);
  std::sort(sorted.begin(), sorted.end());
  const Vec t = sorted;
  c.push_back({"tavnpr", [=] {
                 Vec fit(n), lev(n), work(2 * n);
                 double dn = n, dk = k, code = 1;
                 return joined(
                     tavnpr(in(y), in(X), &dn, &dk, &code, fit.data(), lev.data(), work.data()),
                     {fit, lev, work});
               }});
  c.push_back({"tavnpr1", [=] {
                 // Outputs and work space follow m, the number of rows in Z, and not n, the number
                 // of rows in X.
                 Vec fit(m), ok(m), work(2 * m);
                 double dn = n, dm = m, dk = k, code = 3;
                 return joined(tavnpr1(in(y), in(X), in(Z), &dn, &dm, &dk, &code, fit.data(),
                                       ok.data(), work.data()),
                               {fit, ok, work});
               }});
  c.push_back({"tavnpr2", [=] {
                 Vec fit(n), ok(n), work(2 * n);
                 // dn is 120.5 while the arrays have room for 120, so the count has to be cut down
                 // to an integer; rounding it up would run past their ends.
                 double dn = n + 0.5, dk = k, code = 2, own = 0;
                 return joined(tavnpr2(in(y), in(X2), &dn, &dk, &code, &own, fit.data(), ok.data(),
                                       work.data()),
                               {fit, ok, work, Vec{dn, dk, code}});
               }});
  c.push_back({"tavnpr4", [=] {
                 Vec g(n), dg(n), ok(n), work(4 * n);
                 double dn = n;
                 return joined(
                     tavnpr4(in(y4), in(x4), &dn, g.data(), dg.data(), ok.data(), work.data()),
                     {g, dg, ok, work, Vec{dn}});
               }});
  c.push_back({"tavpss", [=] {
                 Vec scratch(k), S(k * mY);
                 double dn = n, dm = mY, dk = k;
                 return joined(tavpss(in(Y), in(XP), &dn, &dm, &dk, scratch.data(), S.data()),
                               {scratch, S});
               }});
  c.push_back({"tavpss1", [=] {
                 Vec scratch(k), S(k * mY);
                 double dn = n, dm = mY, dk = k, nu = 3;
                 return joined(tavpss1(in(Y), in(XP), &dn, &dm, &dk, &nu, scratch.data(), S.data()),
                               {scratch, S});
               }});
  c.push_back({"tavpss2", [=] {
                 Vec scratch(k), S(k * mY);
                 double dn = n, dm = mY, dk = k, nu = 2, code = 2;
                 return joined(
                     tavpss2(in(Y), in(XP), &dn, &dm, &dk, &nu, scratch.data(), &code, S.data()),
                     {scratch, S});
               }});
  c.push_back({"tavspli", [=] {
                 Vec first(15000), second(15000);
                 double j = 2, dc = ncols;
                 return joined(
                     tavspli(in(M1), in(M2), in(M3), &j, first.data(), second.data(), &dc),
                     {first, second});
               }});
  c.push_back({"tavdif", [=] {
                 Vec diff(15000);
                 double j = 1, dc = ncols;
                 return joined(tavdif(in(M1), in(M2), in(M3), &j, diff.data(), &dc), {diff});
               }});
  c.push_back({"tavkapm", [=] {
                 // delta is drawn again from seed 72 in every run instead of being captured. The
                 // export writes to it, so a captured copy would be shared between threads and
                 // changed for the next run.
                 Vec delta = binary(n, 72), before(n), at(n), moment(n), cdf(n);  // delta: in/out
                 double dn = n, code = 1;
                 return joined(tavkapm(&dn, in(t), delta.data(), in(s), before.data(), at.data(),
                                       moment.data(), cdf.data(), &code),
                               {delta, before, at, moment, cdf});
               }});
}

void prep_calls(std::vector<Call>& c) {
  // 60 observations give npairs = 60 * 59 / 2 = 1770 and stride = 1772. DX is allocated as k *
  // stride, so it has room for two elements beyond npairs in each of its k parts, while d and t
  // have npairs elements exactly.
  const int n = 60, k = 3, npairs = n * (n - 1) / 2, stride = npairs + 2;
  Vec g(n);
  // Labels run 0, 1, 2, 0, 1, 2 and so on, which gives three groups of 20 whose members are not
  // adjacent.
  for (int i = 0; i < n; ++i) g[i] = i % 3;
  const Vec group = g, X = normals(n * k, 81), y = censored(normals(n, 82)), b = normals(k, 83),
            xb = normals(n, 85), z = normals(n, 86), steps{0.1, 0.2, 0.3}, ind = binary(n, 95),
            A0 = normals(n * k, 94);
  c.push_back({"tavprep", [=] {
                 // All outputs are allocated for the full 1770 pairs, so they suffice however many
                 // pairs the export keeps. The prep calls that follow with a DX use the same
                 // sizes.
                 Vec DX(k * stride), d(npairs), t(npairs), e(n);
                 double np = npairs, dn = n, dk = k, st = stride, ig = 0;
                 return joined(tavprep(&np, in(X), in(y), &dn, in(b), &dk, DX.data(), d.data(),
                                       t.data(), &st, &ig, e.data()),
                               {DX, d, t, e});
               }});
  c.push_back({"tavprep2", [=] {
                 Vec DX(k * stride), d(npairs), t(npairs), e(n);
                 double np = npairs, dn = n, dk = k, st = stride, ig = 0;
                 return joined(tavprep2(&np, in(X), in(y), in(group), &dn, in(b), &dk, DX.data(),
                                        d.data(), t.data(), &st, &ig, e.data()),
                               {DX, d, t, e});
               }});
  c.push_back({"tavprep1a", [=] {
                 Vec count(1);
                 double dn = n;
                 return joined(tavprep1a(in(y), in(xb), &dn, count.data()), {count});
               }});
  c.push_back({"tavprep1b", [=] {
                 Vec DX(k * stride), d(npairs), t(npairs), e(n);
                 double np = npairs, dn = n, dk = k, st = stride, ig = 0;
                 return joined(tavprep1b(&np, in(y), in(xb), in(z), in(X), &dn, in(b), &dk,
                                         DX.data(), d.data(), t.data(), &st, &ig, e.data()),
                               {DX, d, t, e});
               }});
  c.push_back({"tavprep2a", [=] {
                 Vec DX(k * stride), d(npairs), t(npairs), e(n);
                 double np = npairs, dn = n, dk = k, st = stride, ig = 0;
                 return joined(tavprep2a(&np, in(y), in(xb), in(group), in(z), in(X), &dn, in(b),
                                         &dk, DX.data(), d.data(), t.data(), &st, &ig, e.data()),
                               {DX, d, t, e});
               }});
  c.push_back({"tavpo1_v", [=] {
                 Vec S(n * k), V(k * k), H(k * k);
                 double dn = n, dk = k;
                 return joined(tavpo1_v(in(y), in(xb), in(X), &dn, &dk, in(steps), S.data(),
                                        V.data(), H.data()),
                               {S, V, H});
               }});
  c.push_back({"tavrnk", [=] {
                 Vec x = normals(n, 92), comp(n);          // both sorted in place
                 for (auto& v : x) v = std::round(v * 4);  // ties
                 // Original positions 1 to 60, all distinct. Once comp has been sorted along with
                 // x, it shows the order that was given to equal values, which x alone cannot
                 // show.
                 for (int i = 0; i < n; ++i) comp[i] = i + 1;
                 // 60.9 must be truncated to 60. Rounded to the nearest integer it would be 61,
                 // one more than x and comp hold.
                 double dn = n + 0.9;
                 return joined(tavrnk(x.data(), comp.data(), &dn), {x, comp, Vec{dn}});
               }});
  // Scaling by 3 and rounding puts 60 draws on a small set of integers, so many are equal, and
  // sorting brings equal values together in runs.
  Vec ties = normals(n, 93);
  for (auto& v : ties) v = std::round(v * 3);
  std::sort(ties.begin(), ties.end());
  const Vec sorted = ties;
  c.push_back(
      {"tavsort", [=] {
         // 30 entries each. Sixty sorted values can form at most 30 runs of two or more equal
         // values.
         Vec start((n + 1) / 2), end((n + 1) / 2);
         double dn = n;
         return joined(tavsort(in(sorted), start.data(), end.data(), &dn), {start, end, Vec{dn}});
       }});
  c.push_back({"tavseli", [=] {
                 // The copy is required: A0 belongs to the lambda and is read by other threads and
                 // later runs, so compacting it directly would race and would change the next
                 // input.
                 Vec A = A0, count(1);  // A is compacted in place
                 double dn = n, dk = k;
                 return joined(tavseli(A.data(), in(ind), &dn, &dk, count.data()), {A, count});
               }});
  c.push_back({"tavselif", [=] {
                 // B has exactly the number of rows that cap announces, not n. The 20 here and the
                 // one in cap must stay equal.
                 Vec B(20 * k);
                 double dn = n, dk = k, cap = 20;
                 return joined(tavselif(in(A0), in(ind), B.data(), &dn, &dk, &cap), {B});
               }});
}

void lad_calls(std::vector<Call>& c) {
  const int M = 150, N = 4;
  const Vec y = normals(M, 101), regs = normals(M * N, 102);
  Vec levels(M);
  // Alternates 0.25 for even i and 0.75 for odd i, so neighbouring observations have different
  // levels.
  for (int i = 0; i < M; ++i) levels[i] = 0.25 + 0.5 * (i % 2);
  const Vec t = levels;
  c.push_back({"tavladth", [=] {
                 // b starts as a fresh copy of y because the export overwrites it. A is stored by
                 // columns with M + 2 = 152 elements in each of N + 2 = 6 columns, two more each
                 // way than the data need.
                 Vec b = y, A((M + 2) * (N + 2)), x(N), e(M), work((M + 1) / 2);  // b: in/out
                 // Moves column j from offset j * 150 in regs to offset j * 152 in A. The last two
                 // elements of each column, and the last two columns, keep the zeros from
                 // construction.
                 for (int j = 0; j < N; ++j)
                   for (int i = 0; i < M; ++i) A[j * (M + 2) + i] = regs[j * M + i];
                 double m = M, n = N, code = 0;
                 // code is passed by address and read back below, so the call has to finish before
                 // the result is put together.
                 const int ret = tavladth(b.data(), A.data(), &m, &n, x.data(), e.data(),
                                          work.data(), &code, in(t));
                 return joined(ret, {A, x, e, Vec{code}});
               }});
}

// Draws the inputs and builds the lambdas, but runs no export. The order is the same each time;
// the threaded test uses a position in this list as the index into its expected results and its
// mismatch counts.
std::vector<Call> calls() {
  std::vector<Call> c;
  censored_calls(c);
  truncated_calls(c);
  condlogit_calls(c);
  binary_calls(c);
  nonparametric_calls(c);
  prep_calls(c);
  lad_calls(c);
  return c;
}

// Comparing bytes is stricter than ==: 0.0 and -0.0 differ, and a NaN equals a NaN with the same
// bits, so an export that returns NaN can still be compared. The size test comes first so that
// memcmp stays inside both arrays.
bool same_bits(const Vec& a, const Vec& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// Turns each entry of the list into its quoted name and a comma, ignoring the other arguments. It
// must be defined before the include that expands it.
#define TAV_EXPORT(name, ...) #name,
const char* const kTableNames[] = {
#include "frame/exports.def"
};
#undef TAV_EXPORT

// Guards the coverage of the threaded test: an export added to the table without a Call, or a Call
// whose name is not in the table, fails here.
TEST(Concurrency, EveryExportIsCalled) {
  std::vector<std::string> names;
  for (const auto& call : calls()) names.push_back(call.name);
  std::sort(names.begin(), names.end());
  // adjacent_find sees only neighbours, so the sort above is what makes it find every duplicate.
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end()) << "a name twice";
  std::vector<std::string> table(std::begin(kTableNames), std::end(kTableNames));
  std::sort(table.begin(), table.end());
  EXPECT_EQ(names, table);
}

TEST(Concurrency, SixteenThreadsGiveTheSingleThreadedBits) {
  // Built once and const. The baseline and all the threads run these same objects, so they work
  // from the same input arrays.
  const auto all = calls();
  std::vector<Vec> expected;
  // The reference results are computed on this thread before any other is started, and are only
  // read afterwards.
  for (const auto& call : all) expected.push_back(call.run());

  constexpr int kThreads = 16, kRounds = 60;
  // Constructed by size because atomics can be neither copied nor moved; the counters start at
  // zero.
  std::vector<std::atomic<int>> mismatches(all.size());
  std::atomic<int> done{0};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  // t is captured by value because the loop changes it while earlier threads are already running.
  // Everything else is captured by reference and has to outlive the threads, which the join below
  // ensures.
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // In each round a thread visits every export once, in cyclic order. With t = 2 and round = 1
      // it begins at index 7, while thread 3 begins at index 10 (both modulo the number of
      // exports).
      for (int round = 0; round < kRounds; ++round)
        for (size_t e = 0; e < all.size(); ++e) {
          // Each thread walks the exports from a different start, so different exports
          // overlap in time.
          const size_t which = (e + 3 * t + round) % all.size();
          // Mismatches are counted here and asserted after the join, so an export that keeps
          // failing gives one message instead of up to 16 * 60 = 960.
          if (!same_bits(all[which].run(), expected[which])) ++mismatches[which];
          ++done;
        }
    });
  // No count may be read, and no captured variable may go out of scope, until every thread has
  // ended.
  for (auto& th : threads) th.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("[concurrency] %d threads x %d rounds x %zu exports = %d calls in %.2f s\n", kThreads,
              kRounds, all.size(), done.load(), seconds);
  for (size_t e = 0; e < all.size(); ++e)
    EXPECT_EQ(mismatches[e].load(), 0) << all[e].name << " differs from its single-threaded bits";
  // Confirms that the loops really made all their calls: with no calls at all, the mismatch counts
  // would be zero too.
  EXPECT_EQ(done.load(), kThreads * kRounds * static_cast<int>(all.size()));
}

}  // namespace
