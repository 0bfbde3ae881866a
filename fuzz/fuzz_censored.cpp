// Censored-regression exports within their contract.
#include "censored/pairwise_paths.h"
#include "fuzz_input.h"
#include "tavkit1.h"

using tavkit::simd::Path;

static void pairwise_objective_and_gradient(fuzz::Input& in) {
  const int n = in.in_range(0, 70);
  const int k = in.in_range(0, 9);
  const int loss = in.in_range(-1, 3);
  fuzz::Guarded y(n, [&] { return in.outcome(); });
  fuzz::Guarded xb(n, [&] { return in.real(); });
  fuzz::Guarded x(static_cast<size_t>(n) * k, [&] { return in.real(); });
  double dn = in.integer_argument(n), dk = in.integer_argument(k),
         dloss = in.integer_argument(loss);
  const double dn0 = dn, dk0 = dk, dloss0 = dloss;

  fuzz::Guarded value(1);
  fuzz::require(tavcen(y.data(), xb.data(), &dn, value.data(), &dloss) == 0, "tavcen returns 0");
  value.check_canary("tavcen value canary");
  fuzz::Guarded grad(k);
  fuzz::require(tavdcen(y.data(), xb.data(), x.data(), &dn, grad.data(), &dk, &dloss) == 0,
                "tavdcen returns 0");
  grad.check_canary("tavdcen grad canary");
  y.check_unchanged("y is read only");
  xb.check_unchanged("xb is read only");
  x.check_unchanged("x is read only");
  fuzz::require(dn == dn0 && dk == dk0 && dloss == dloss0,
                "integer arguments are not written back");

  const double plain =
      tavkit::censored::pairwise_censored_objective_on(Path::plain, y.data(), xb.data(), n, loss);
  fuzz::require(fuzz::same_value(plain, value[0]), "tavcen fast path equals the plain loop");
  fuzz::Guarded gplain(k);
  tavkit::censored::pairwise_censored_gradient_on(Path::plain, y.data(), xb.data(), x.data(), n,
                                                  gplain.data(), k, loss);
  fuzz::check_same(gplain, grad, "tavdcen fast path equals the plain loop");
  const double base = tavkit::censored::pairwise_censored_objective_on(Path::baseline, y.data(),
                                                                       xb.data(), n, loss);
  fuzz::require(fuzz::same_value(plain, base), "tavcen baseline path equals the plain loop");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  switch (in.byte() % 1) {
    default:
      pairwise_objective_and_gradient(in);
  }
  return 0;
}
