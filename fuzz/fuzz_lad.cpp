// The weighted LAD simplex within its contract, and its searches of the ratio list (sorted
// batches and the tournament tree, here from short list lengths on) equal to the plain scan.
#include "fuzz_input.h"
#include "lad/lad.h"
#include "tavkit1.h"

using fuzz::cells;
using fuzz::Guarded;
using fuzz::Int;

namespace {

// Values on a small grid (ties, collinear columns, degenerate vertices), finite quarters
// or, where `any`, any real. Infinite data runs to the pivot limit of 1000 (M + N + 1)
// pivots and costs a hundred times an ordinary fit, so only one input in four has them.
double entry(fuzz::Input& in, bool any) {
  if (in.byte() % 2) return in.pick({0, 1, -1, 2, 0.5, 3});
  if (any) return in.real();
  return (static_cast<int>(in.byte()) - 128) * 0.0625;
}

void fit(fuzz::Input& in) {
  const int M = in.in_range(1, 40), N = in.in_range(1, 5);
  const bool any = in.byte() % 4 == 0;
  const tavkit::lad::ListSearch lengths{in.in_range(8, 40), in.in_range(8, 48)};
  const size_t cellsA = cells(M + 2, N + 2);
  Guarded b(cells(M), [&] { return entry(in, any); });
  Guarded A(cellsA, [&] { return entry(in, any); });
  Guarded t(cells(M), [&] {
    return in.byte() % 4 ? in.pick({0.5, 0.25, 0, 1, 0.9}) : any ? in.real() : in.byte() / 255.0;
  });
  Int dm(in, M), dn(in, N);
  Guarded x(cells(N), [&] { return in.real(); });
  Guarded e(cells(M), [&] { return in.real(); });
  Guarded work((cells(M) + 1) / 2);  // room for M 32-bit integers
  Guarded code(1);

  // The plain scan, and batches and the tree from short lengths on, on copies of the inputs.
  Guarded b2 = b, A2 = A, x2 = x, e2 = e, work2 = work;
  Guarded b3 = b, A3 = A, x3 = x, e3 = e, work3 = work;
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

  // The searches give every bit as the scan leaves it, b and work included, and write
  // nothing past e or work.
  const int searched_code = tavkit::lad::weighted_lad_simplex_searching(
      b3.data(), A3.data(), M, N, x3.data(), e3.data(), work3.data(), t.data(), lengths);
  fuzz::require(searched_code == plain_code, "searched code equals the plain scan's");
  for (const Guarded* g : {&b3, &A3, &x3, &e3, &work3}) g->check_canary("searched fit in bounds");
  fuzz::check_same(A3, A2, "searched tableau equals the plain scan's");
  fuzz::check_same(x3, x2, "searched coefficients equal the plain scan's");
  fuzz::check_same(e3, e2, "searched residuals equal the plain scan's");
  fuzz::check_same(b3, b2, "searched ratio list equals the plain scan's");
  fuzz::check_same(work3, work2, "searched row list equals the plain scan's");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  fit(in);
  return 0;
}
