// The export frame: every entry point is generated from one row of exports.def.
//
// A row names the export, its argument count, the 1-based positions of its integer
// arguments, the writes the entry point performs after the computation, and the
// computation itself. The computation is a plain typed function whose parameters are
// the export's arguments in export order, minus the positions whose only role is to
// receive the computation's returned value (a `result` or an `int_result`):
//   integer argument        -> int   (int& when the row writes it back), or IntArgument
//                              when the computation also needs the caller's doubles there
//   any other argument      -> double* or const double*
//   return type             -> double for a `result`; int, or std::int64_t for a count
//                              that may pass 2^31, for an `int_result`; else void
// The shape of the computation is checked against its row at compile time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>

namespace tavkit::frame {

// Truncation toward zero. A float-to-int conversion (cvttsd2si on x86) always
// truncates, whatever rounding mode the host has set, and changes no mode.
inline int to_int(double v) { return static_cast<int>(v); }

constexpr int kMaxArgs = 18;

// An integer argument seen both ways: its value converted on entry, and the address of the
// caller's doubles at that position, unconverted. For a computation that reads a position
// as a count in one case and as an array in another. Not for positions written back (the
// written value is the converted integer, which this copy cannot change).
struct IntArgument {
  int value;
  const double* raw;
};

enum class Write : unsigned char { none, result, int_back, int_result, one };

struct WriteAt {
  Write kind;
  int pos;
};
constexpr WriteAt result(int pos) { return {Write::result, pos}; }
constexpr WriteAt int_back(int pos) { return {Write::int_back, pos}; }
constexpr WriteAt int_result(int pos) { return {Write::int_result, pos}; }
constexpr WriteAt one(int pos) { return {Write::one, pos}; }

template <class... P>
constexpr std::array<int, sizeof...(P)> ints(P... pos) {
  return {pos...};
}
template <class... W>
constexpr std::array<WriteAt, sizeof...(W)> writes(W... w) {
  return {w...};
}

// Positions are 1-based; index 0 is unused.
struct RowShape {
  int nargs = 0;
  std::array<bool, kMaxArgs + 1> is_int{};
  std::array<Write, kMaxArgs + 1> write{};
};

template <std::size_t NI, std::size_t NW>
constexpr RowShape make_row_shape(int nargs, std::array<int, NI> int_pos,
                                  std::array<WriteAt, NW> w) {
  RowShape s{};
  s.nargs = nargs;
  for (int p : int_pos) s.is_int[p] = true;
  for (WriteAt x : w) s.write[x.pos] = x.kind;
  return s;
}

// Does the computation see this position? Positions that only receive its return value do not.
constexpr bool passed(const RowShape& s, int p) {
  return s.write[p] != Write::result && s.write[p] != Write::int_result;
}

constexpr int count_write(const RowShape& s, Write kind) {
  int c = 0;
  for (int p = 1; p <= s.nargs; ++p) c += s.write[p] == kind;
  return c;
}

constexpr int find_write(const RowShape& s, Write kind) {
  for (int p = 1; p <= s.nargs; ++p)
    if (s.write[p] == kind) return p;
  return 0;
}

constexpr bool well_formed(const RowShape& s) {
  if (s.nargs < 1 || s.nargs > kMaxArgs) return false;
  if (count_write(s, Write::result) + count_write(s, Write::int_result) > 1) return false;
  for (int p = 1; p <= kMaxArgs; ++p) {
    if (p > s.nargs && (s.is_int[p] || s.write[p] != Write::none)) return false;
    if (s.write[p] == Write::int_back && !s.is_int[p]) return false;
    if ((s.write[p] == Write::result || s.write[p] == Write::int_result) && s.is_int[p])
      return false;
  }
  return true;
}

template <class F>
struct signature;
template <class R, class... P>
struct signature<R (*)(P...)> {
  using ret = R;
  using params = std::tuple<P...>;
  static constexpr std::size_t arity = sizeof...(P);
};

// positions[i] is the export position of the computation's i-th parameter.
template <std::size_t N>
constexpr std::array<int, N> parameter_positions(const RowShape& s) {
  std::array<int, N> pos{};
  std::size_t i = 0;
  for (int p = 1; p <= s.nargs; ++p)
    if (passed(s, p)) {
      if (i < N) pos[i] = p;
      ++i;
    }
  return pos;
}

constexpr std::size_t passed_count(const RowShape& s) {
  std::size_t c = 0;
  for (int p = 1; p <= s.nargs; ++p) c += passed(s, p);
  return c;
}

template <class T>
constexpr bool is_real_pointer = std::is_same_v<T, double*> || std::is_same_v<T, const double*>;

template <class Row, class Params, std::size_t... I>
constexpr bool parameters_match(std::index_sequence<I...>) {
  constexpr RowShape S = Row::shape;
  constexpr auto pos = parameter_positions<sizeof...(I)>(S);
  return ((S.is_int[pos[I]]
               ? (S.write[pos[I]] == Write::int_back
                      ? std::is_same_v<std::tuple_element_t<I, Params>, int&>
                      : (std::is_same_v<std::tuple_element_t<I, Params>, int> ||
                         std::is_same_v<std::tuple_element_t<I, Params>, IntArgument>))
               : is_real_pointer<std::tuple_element_t<I, Params>>) &&
          ...);
}

template <class T>
decltype(auto) pick(double* const* a, int* iv, int p) {
  if constexpr (std::is_same_v<T, int>) {
    return static_cast<int>(iv[p]);
  } else if constexpr (std::is_same_v<T, int&>) {
    return static_cast<int&>(iv[p]);
  } else if constexpr (std::is_same_v<T, IntArgument>) {
    return IntArgument{iv[p], a[p]};
  } else {
    return static_cast<T>(a[p]);
  }
}

// The calling sequence shared by every export: convert the integers, run the
// computation, then store the results and write-backs, and return 0.
//
// Row is a type of its own per export holding `static constexpr RowShape shape`. That
// description is not itself the template argument: GCC 12 treats class-type template
// arguments holding arrays of one-byte elements as equivalent when they differ, so two rows
// of the same argument count could share one instantiation (and one row's integer positions).
template <class Row, auto Fn>
int enter(double* const* a) {
  constexpr RowShape S = Row::shape;
  using Sig = signature<decltype(Fn)>;
  using R = typename Sig::ret;
  static_assert(well_formed(S), "malformed export row");
  static_assert(Sig::arity == passed_count(S), "computation arity does not match its export row");
  static_assert(parameters_match<Row, typename Sig::params>(std::make_index_sequence<Sig::arity>{}),
                "computation parameter types do not match the integer positions of its row");
  constexpr int result_pos = find_write(S, Write::result);
  constexpr int int_result_pos = find_write(S, Write::int_result);
  static_assert(result_pos == 0 || std::is_same_v<R, double>,
                "a result row needs a double computation");
  static_assert(int_result_pos == 0 || std::is_same_v<R, int> || std::is_same_v<R, std::int64_t>,
                "an integer result row needs an int or std::int64_t computation");
  static_assert(result_pos != 0 || int_result_pos != 0 || std::is_void_v<R>, "unused return value");

  int iv[kMaxArgs + 1] = {};
  for (int p = 1; p <= S.nargs; ++p)
    if (S.is_int[p]) iv[p] = to_int(*a[p]);

  constexpr auto pos = parameter_positions<Sig::arity>(S);
  auto call = [&]<std::size_t... I>(std::index_sequence<I...>)->R {
    return Fn(pick<std::tuple_element_t<I, typename Sig::params>>(a, iv, pos[I])...);
  };
  if constexpr (std::is_void_v<R>) {
    call(std::make_index_sequence<Sig::arity>{});
  } else if constexpr (std::is_same_v<R, double>) {
    const double r = call(std::make_index_sequence<Sig::arity>{});
    *a[result_pos] = r;
  } else {
    const R r = call(std::make_index_sequence<Sig::arity>{});
    *a[int_result_pos] = static_cast<double>(r);
  }
  for (int p = 1; p <= S.nargs; ++p) {
    if (S.write[p] == Write::int_back) *a[p] = static_cast<double>(iv[p]);
    if (S.write[p] == Write::one) *a[p] = 1.0;
  }
  return 0;
}

}  // namespace tavkit::frame
