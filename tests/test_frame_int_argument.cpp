// An integer position seen by its computation both as the converted integer and as the
// caller's unconverted doubles.
#include <gtest/gtest.h>

#include "frame/frame.h"

namespace {

using tavkit::frame::IntArgument;

struct Seen {
  int count = 0;
  IntArgument arg{};
} seen;

void record(IntArgument a, int count) {
  seen.arg = a;
  seen.count = count;
}

struct RecordRow {
  static constexpr tavkit::frame::RowShape shape = tavkit::frame::make_row_shape(
      2, tavkit::frame::ints(1, 2), tavkit::frame::writes(tavkit::frame::one(2)));
};

TEST(FrameIntArgument, CarriesTheTruncatedValueAndTheRawAddress) {
  using namespace tavkit::frame;
  double table[] = {-3.9, 7.5, 8.25};
  double count = 2.9;
  double* args[] = {nullptr, table, &count};
  // Position 1 is integer and seen both ways; position 2 is integer and stored as 1.0 after.
  EXPECT_EQ((enter<RecordRow, &record>(args)), 0);
  EXPECT_EQ(seen.arg.value, -3);
  EXPECT_EQ(seen.arg.raw, table);
  EXPECT_EQ(seen.count, 2);
  EXPECT_EQ(table[0], -3.9) << "an integer position not written back was changed";
  EXPECT_EQ(table[1], 7.5);
  EXPECT_EQ(count, 1.0);
}

}  // namespace
