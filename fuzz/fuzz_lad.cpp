// The weighted LAD simplex within its contract, and its tree search of the ratio list equal
// to the plain scan.
#include "fuzz_input.h"
#include "lad/lad.h"
#include "tavkit1.h"

using fuzz::cells;
using fuzz::Guarded;
using fuzz::Int;

namespace {

// Values on a small grid (ties, collinear columns, degenerate vertices) or any real.
double entry(fuzz::Input& in) { return in.byte() % 2 ? in.pick({0, 1, -1, 2, 0.5, 3}) : in.real(); }

void fit(fuzz::Input& in) {
  const int M = in.in_range(1, 48), N = in.in_range(1, 6);
  const size_t cellsA = cells(M + 2, N + 2);
  Guarded b(cells(M), [&] { return entry(in); });
  Guarded A(cellsA, [&] { return entry(in); });
  Guarded t(cells(M), [&] { return in.byte() % 4 ? in.pick({0.5, 0.25, 0, 1, 0.9}) : in.real(); });
  Int dm(in, M), dn(in, N);
  Guarded x(cells(N), [&] { return in.real(); });
  Guarded e(cells(M), [&] { return in.real(); });
  Guarded work((cells(M) + 1) / 2);  // room for M 32-bit integers
  Guarded code(1);

  // The plain scan on copies of the inputs.
  Guarded b2 = b, A2 = A, x2 = x, e2 = e, work2 = work;
  const int plain_code = tavkit::lad::weighted_lad_simplex_scan(
      b2.data(), A2.data(), M, N, x2.data(), e2.data(), work2.data(), t.data());

  fuzz::after_call("tavladth",
                   tavladth(b.data(), A.data(), dm.p(), dn.p(), x.data(), e.data(), work.data(),
                            code.data(), t.data()),
                   {&t}, {&b, &A, &x, &e, &work, &code}, {&dm, &dn});
  fuzz::require(code[0] >= 1 && code[0] <= 4 && code[0] == static_cast<int>(code[0]),
                "tavladth code is 1, 2, 3 or 4");
  fuzz::require(fuzz::same_value(code[0], plain_code), "tavladth code equals the plain scan's");
  fuzz::check_same(A, A2, "tavladth tableau equals the plain scan's");
  fuzz::check_same(x, x2, "tavladth coefficients equal the plain scan's");
  fuzz::check_same(e, e2, "tavladth residuals equal the plain scan's");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  fit(in);
  return 0;
}
