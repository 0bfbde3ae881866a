// Binary-choice and rank-correlation exports within their contract.
#include "binary/binary_paths.h"
#include "fuzz_input.h"
#include "tavkit1.h"

using fuzz::cells;
using fuzz::Guarded;
using fuzz::Int;
using fuzz::kPaths;
using tavkit::simd::Path;

namespace {

// Outcomes 0 or 1 most of the time, with ties common, and any other real now and then.
double choice(fuzz::Input& in) { return in.byte() % 4 == 0 ? in.real() : in.pick({0, 1}); }

// Index values near the kernel's bounds of +-1 and anywhere else.
double index_value(fuzz::Input& in) {
  // An exhausted input reads as byte 0, which takes the real() branch and gives 0.0.
  return in.byte() % 2 ? in.pick({-1, -0.5, 0, 0.5, 1, 2}) : in.real();
}

// Each export runs once on the machine's best path, then the same arguments go to the plain and
// baseline loops, which must agree to the bit or both give NaN. k can be as low as -3: cells()
// then allocates nothing, but the negative count itself still reaches the export through dk.
void rank_correlation(fuzz::Input& in) {
  const int n = in.in_range(0, 70), k = in.count(8);
  Guarded y(cells(n), [&] { return choice(in); });
  Guarded xb(cells(n), [&] { return index_value(in); });
  Guarded x(cells(n, k), [&] { return in.real(); });
  Int dn(in, n), dk(in, k);
  Guarded value(1);
  fuzz::after_call("tav2lad", tav2lad(y.data(), xb.data(), dn.p(), value.data()), {&y, &xb},
                   {&value}, {&dn});
  for (Path path : kPaths)
    fuzz::require(fuzz::same_value(
                      value[0], tavkit::binary::concordance_count_on(path, y.data(), xb.data(), n)),
                  "tav2lad equals its plain and baseline loops");
  // value still holds tav2lad's result here, so the comparison below also relies on tavmrc storing
  // its result rather than adding to it.
  fuzz::after_call("tavmrc", tavmrc(y.data(), xb.data(), dn.p(), value.data()), {&y, &xb}, {&value},
                   {&dn});
  for (Path path : kPaths)
    fuzz::require(fuzz::same_value(value[0], tavkit::binary::smoothed_rank_correlation_on(
                                                 path, y.data(), xb.data(), n)),
                  "tavmrc equals its plain and baseline loops");
  // The gradient starts from arbitrary contents, NaN included. grad0 keeps them, so that each loop
  // below starts from what the export saw and an element that only one of them writes shows up as
  // a difference.
  Guarded grad(cells(k), [&] { return in.real(); });
  const Guarded grad0 = grad;
  fuzz::after_call("tavdmrc", tavdmrc(y.data(), x.data(), xb.data(), dn.p(), dk.p(), grad.data()),
                   {&y, &x, &xb}, {&grad}, {&dn, &dk});
  for (Path path : kPaths) {
    Guarded g = grad0;
    tavkit::binary::smoothed_rank_correlation_gradient_on(path, y.data(), x.data(), xb.data(), n, k,
                                                          g.data());
    fuzz::check_same(g, grad, "tavdmrc equals its plain and baseline loops");
  }
}

// There is no second loop to compare with, so this relies on after_call alone: return value 0,
// inputs unchanged and canaries intact. work holds one element per observation and values one per
// column of bmat, so m <= 0 leaves both bmat and values empty.
void maximum_score(fuzz::Input& in) {
  const int n = in.in_range(0, 70), k = in.count(8), m = in.count(6);
  Guarded y(cells(n), [&] { return choice(in); });
  Guarded x(cells(n, k), [&] { return in.real(); });
  Guarded bmat(cells(k, m), [&] { return in.real(); });
  Int dn(in, n), dk(in, k), dm(in, m);
  Guarded work(cells(n), [&] { return in.real(); });
  Guarded values(cells(m), [&] { return in.real(); });
  fuzz::after_call(
      "tavms",
      tavms(y.data(), x.data(), bmat.data(), dn.p(), dk.p(), dm.p(), work.data(), values.data()),
      {&y, &x, &bmat}, {&work, &values}, {&dn, &dk, &dm});
}

// xb and e are drawn independently, so the checks hold for pairs that no single index would
// produce. The gradient call takes e but not xb.
void pairwise_logit(fuzz::Input& in) {
  const int n = in.in_range(0, 70), k = in.count(8);
  Guarded y(cells(n), [&] { return choice(in); });
  Guarded xb(cells(n), [&] { return in.real(); });
  // e must be positive (the logarithm's argument 1 + e_i/e_j); any positive magnitude.
  Guarded e(cells(n), [&] { return in.byte() % 2 ? in.pick({1, 2, 0.5}) : in.positive(); });
  // Half the draws come from four values, which makes equal z within a pair common.
  Guarded z(cells(n), [&] {
    return in.byte() % 2 ? in.pick({0, 1, 2.23606797749979, 3}) : in.real();
  });
  Guarded x(cells(n, k), [&] { return in.real(); });
  Int dn(in, n), dk(in, k);
  Guarded value(1);
  fuzz::after_call("tavlogi",
                   tavlogi(y.data(), xb.data(), e.data(), dn.p(), z.data(), value.data()),
                   {&y, &xb, &e, &z}, {&value}, {&dn});
  for (Path path : kPaths)
    fuzz::require(fuzz::same_value(value[0], tavkit::binary::pairwise_logit_on(
                                                 path, y.data(), xb.data(), e.data(), n, z.data())),
                  "tavlogi equals its plain and baseline loops");
  Guarded grad(cells(k), [&] { return in.real(); });
  // This copy has to be made before tavdlogi runs, because the loops must not start from its
  // result.
  const Guarded grad0 = grad;
  fuzz::after_call("tavdlogi",
                   tavdlogi(y.data(), x.data(), e.data(), dn.p(), dk.p(), z.data(), grad.data()),
                   {&y, &x, &e, &z}, {&grad}, {&dn, &dk});
  for (Path path : kPaths) {
    Guarded g = grad0;
    tavkit::binary::pairwise_logit_gradient_on(path, y.data(), x.data(), e.data(), n, k, z.data(),
                                               g.data());
    fuzz::check_same(g, grad, "tavdlogi equals its plain and baseline loops");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The selecting byte is taken modulo the length of this table, so adding or reordering entries
  // changes which check an existing seed reaches. An empty input still runs the first entry once,
  // with n = 0 and k = -3.
  static constexpr fuzz::Check kChecks[] = {rank_correlation, maximum_score, pairwise_logit};
  return fuzz::run_checks(data, size, kChecks);
}
