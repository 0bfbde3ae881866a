// The export table against the published list of the library's 52 exports: names,
// argument counts, integer positions and the writes of each entry point.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "frame/frame.h"

namespace {

// Expands the export table into row shapes and compares them with a list kept here, so a change to
// an export's argument count, integer positions or writes must be made in both places. Each table
// row becomes a name and a RowShape in kRows. The test indexes those rows by name, checks that the
// totals agree, then looks up every published entry and compares the two. Writes are compared as
// text, which describe_writes builds from the shape.
struct Published {
  const char* name;
  int nargs;
  std::vector<int> ints;
  const char* writes;  // "kind(position)" separated by spaces
};

// Argument positions count from 1. The writes text must list positions in ascending order with
// single spaces, since it is compared as a string: "one(8) one(7)" would not match. The integer
// positions go through a set, so their order is free.
const Published kPublished[] = {
    {"tav2lad", 4, {3}, "result(4)"},
    {"tavcalv", 11, {4, 5, 8, 9}, ""},
    {"tavcalv1", 11, {4, 5, 8, 9}, ""},
    {"tavcen", 5, {3, 5}, "result(4)"},
    {"tavclad", 7, {3, 4, 5}, ""},
    {"tavcz1", 8, {3, 4, 6, 7, 8}, "one(7) one(8)"},
    {"tavcz1p", 18, {6, 7, 12, 13, 15}, ""},
    {"tavcz1pl", 18, {6, 7, 12, 13, 15}, "int_back(12) int_back(13)"},
    {"tavcz2", 12, {3, 8, 9, 11}, "int_back(8) int_back(9)"},
    {"tavcz3", 16, {5, 6, 11, 12, 14}, "int_back(11) int_back(12)"},
    {"tavcz4", 18, {6, 7, 12, 13, 15}, "int_back(12) int_back(13)"},
    {"tavcz5", 18, {6, 7, 12, 13, 15}, "int_back(12) int_back(13)"},
    {"tavdcen", 7, {4, 6, 7}, ""},
    {"tavddpt", 10, {4, 5, 8, 9}, ""},
    {"tavddpt1", 11, {4, 5, 9, 10}, ""},
    {"tavdif", 6, {4, 6}, ""},
    {"tavdlogi", 7, {4, 5}, ""},
    {"tavdmrc", 6, {4, 5}, ""},
    {"tavdpt", 10, {4, 5, 8, 9}, ""},
    {"tavdpt1", 11, {4, 5, 9, 10}, ""},
    {"tavdtobi", 9, {4, 7, 8}, ""},
    {"tavkapm", 9, {1, 9}, ""},
    {"tavladth", 9, {3, 4}, "int_result(8)"},
    {"tavlogi", 6, {4}, "result(6)"},
    {"tavmrc", 4, {3}, "result(4)"},
    {"tavms", 8, {4, 5, 6}, ""},
    {"tavnpr", 8, {3, 4, 5}, ""},
    {"tavnpr1", 10, {4, 5, 6, 7}, ""},
    {"tavnpr2", 9, {3, 4, 5, 6}, "int_back(3) int_back(4) int_back(5)"},
    {"tavnpr4", 7, {3}, "int_back(3)"},
    {"tavpo1_v", 9, {4, 5}, ""},
    {"tavprep", 12, {1, 4, 6, 10, 11}, ""},
    {"tavprep1a", 4, {3}, "int_result(4)"},
    {"tavprep1b", 14, {1, 6, 8, 12, 13}, ""},
    {"tavprep2", 13, {1, 5, 7, 11, 12}, ""},
    {"tavprep2a", 15, {1, 7, 9, 13, 14}, ""},
    {"tavpss", 7, {3, 4, 5}, ""},
    {"tavpss1", 8, {3, 4, 5, 6}, ""},
    {"tavpss2", 9, {3, 4, 5, 6, 8}, ""},
    {"tavpt", 7, {3, 6}, "result(5)"},
    {"tavpt1", 7, {3, 6}, "result(5)"},
    {"tavrnk", 3, {3}, "int_back(3)"},
    {"tavseli", 5, {3, 4}, "int_result(5)"},
    {"tavselif", 6, {4, 5, 6}, ""},
    {"tavsort", 4, {4}, "int_back(4)"},
    {"tavspli", 7, {4, 7}, ""},
    {"tavstls", 7, {3, 4, 5}, ""},
    {"tavtrpr", 10, {3, 4, 5}, "int_result(10)"},
    {"tavtru", 5, {3, 5}, "result(4)"},
    {"tavtru1", 9, {3, 4, 5, 8}, ""},
    {"tavtru2", 9, {3, 4, 5, 8}, ""},
    {"tavvvvv", 11, {4, 5, 8, 9}, ""},
};

struct Row {
  const char* name;
  tavkit::frame::RowShape shape;
};
// The ints_ and writes_ parameters arrive with their own parentheses, so (3) after ints forms the
// call ints(3). The lambda gives the using directive a scope of its own, which lets the writes in
// a row be named without qualification. The fn parameter is dropped, so no entry point is
// referenced.
#define TAV_EXPORT(name, nargs, ints_, writes_, fn)                            \
  {#name, tavkit::frame::make_row_shape(nargs, tavkit::frame::ints ints_, [] { \
     using namespace tavkit::frame;                                            \
     return writes writes_;                                                    \
   }())},
const Row kRows[] = {
#include "frame/exports.def"
};
#undef TAV_EXPORT

std::string describe_writes(const tavkit::frame::RowShape& s) {
  using tavkit::frame::Write;
  std::string out;
  for (int p = 1; p <= s.nargs; ++p) {
    const char* kind = nullptr;
    // A further kind of write needs its own case here; without one, kind stays null and the
    // position is left out of the text.
    switch (s.write[p]) {
      case Write::result:
        kind = "result";
        break;
      case Write::int_back:
        kind = "int_back";
        break;
      case Write::int_result:
        kind = "int_result";
        break;
      case Write::one:
        kind = "one";
        break;
      case Write::none:
        break;
    }
    if (!kind) continue;
    if (!out.empty()) out.push_back(' ');
    out.append(kind).append("(").append(std::to_string(p)).append(")");
  }
  return out;
}

TEST(ExportTable, MatchesThePublishedListOfExports) {
  std::map<std::string, const Row*> rows;
  for (const auto& r : kRows) rows[r.name] = &r;
  // A repeated table name collapses to one map entry. With equal totals and every published name
  // found below, the table cannot hold an extra name.
  ASSERT_EQ(rows.size(), std::size(kPublished));
  for (const auto& p : kPublished) {
    auto it = rows.find(p.name);
    // Must stop the test here, because the next line dereferences the iterator.
    ASSERT_NE(it, rows.end()) << p.name << " is missing from the table";
    const auto& s = it->second->shape;
    EXPECT_EQ(s.nargs, p.nargs) << p.name;
    std::set<int> ints;
    for (int q = 1; q <= s.nargs; ++q)
      if (s.is_int[q]) ints.insert(q);
    EXPECT_EQ(ints, std::set<int>(p.ints.begin(), p.ints.end())) << p.name;
    EXPECT_EQ(describe_writes(s), p.writes) << p.name;
  }
}

}  // namespace
