// Entry points of the library, one per row of exports.def.
#include "tavkit1.h"

#include "frame/frame.h"

#include "binary/binary.h"
#include "censored/censored.h"
#include "condlogit/condlogit.h"
#include "lad/lad.h"
#include "nonparametric/nonparametric.h"
#include "prep/prep.h"
#include "truncated/truncated.h"

// Parameter lists for the exported functions, each built from the one before: TAV_P3 expands to
// double* a1, double* a2, double* a3. TAV_EXPORT pastes its nargs onto the prefix, so a row must
// give the count as a plain number.
#define TAV_P1 double* a1
#define TAV_P2 TAV_P1, double* a2
#define TAV_P3 TAV_P2, double* a3
#define TAV_P4 TAV_P3, double* a4
#define TAV_P5 TAV_P4, double* a5
#define TAV_P6 TAV_P5, double* a6
#define TAV_P7 TAV_P6, double* a7
#define TAV_P8 TAV_P7, double* a8
#define TAV_P9 TAV_P8, double* a9
#define TAV_P10 TAV_P9, double* a10
#define TAV_P11 TAV_P10, double* a11
#define TAV_P12 TAV_P11, double* a12
#define TAV_P13 TAV_P12, double* a13
#define TAV_P14 TAV_P13, double* a14
#define TAV_P15 TAV_P14, double* a15
#define TAV_P16 TAV_P15, double* a16
#define TAV_P17 TAV_P16, double* a17
// The longest list matches kMaxArgs in frame.h. A row with more arguments needs that limit raised
// and both macro families extended.
#define TAV_P18 TAV_P17, double* a18

// The same names without types, used to fill the args array. TAV_EXPORT puts nullptr ahead of
// them, so a1 sits at index 1 and enter can index by the 1-based positions of a row: with two
// arguments the array is {nullptr, a1, a2}, and result(2) stores through a2.
#define TAV_A1 a1
#define TAV_A2 TAV_A1, a2
#define TAV_A3 TAV_A2, a3
#define TAV_A4 TAV_A3, a4
#define TAV_A5 TAV_A4, a5
#define TAV_A6 TAV_A5, a6
#define TAV_A7 TAV_A6, a7
#define TAV_A8 TAV_A7, a8
#define TAV_A9 TAV_A8, a9
#define TAV_A10 TAV_A9, a10
#define TAV_A11 TAV_A10, a11
#define TAV_A12 TAV_A11, a12
#define TAV_A13 TAV_A12, a13
#define TAV_A14 TAV_A13, a14
#define TAV_A15 TAV_A14, a15
#define TAV_A16 TAV_A15, a16
#define TAV_A17 TAV_A16, a17
#define TAV_A18 TAV_A17, a18

// `ints ints_` and `writes writes_` turn the row's parenthesised lists into calls. Each row
// becomes a type rows::name holding its RowShape (see enter in frame.h for why).
#define TAV_EXPORT(name, nargs, ints_, writes_, fn)                                      \
  namespace tavkit::frame::rows {                                                        \
  struct name {                                                                          \
    static constexpr RowShape shape = make_row_shape(nargs, ints ints_, writes writes_); \
  };                                                                                     \
  }                                                                                      \
  extern "C" int name(TAV_P##nargs) {                                                    \
    double* const args[] = {nullptr, TAV_A##nargs};                                      \
    return ::tavkit::frame::enter<::tavkit::frame::rows::name, &::tavkit::fn>(args);     \
  }

#include "frame/exports.def"
