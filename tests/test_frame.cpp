// The export frame: integer conversion, write-backs, return values and the exported names.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iomanip>
#include <limits>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "frame/frame.h"
#include "tavkit1.h"

namespace {

struct ExportRow {
  const char* name;
  int nargs;
};
#define TAV_EXPORT(name, nargs, ...) {#name, nargs},
const ExportRow kTable[] = {
#include "frame/exports.def"
};
#undef TAV_EXPORT

struct RoundingMode {
  int mode;
  const char* name;
};
const RoundingMode kModes[] = {{FE_TONEAREST, "to nearest"},
                               {FE_UPWARD, "upward"},
                               {FE_DOWNWARD, "downward"},
                               {FE_TOWARDZERO, "toward zero"}};

struct Conversion {
  double in;
  int out;
};
const Conversion kConversions[] = {{2.9, 2},
                                   {-3.9, -3},
                                   {-0.5, 0},
                                   {0.99, 0},
                                   {3.0, 3},
                                   {-0.7, 0},
                                   {2147483647.0, 2147483647},
                                   {-2147483648.0, -2147483647 - 1},
                                   {-2147483648.9, -2147483647 - 1},
                                   {1e-300, 0},
                                   {-0.0, 0}};

TEST(IntegerConversion, TruncatesTowardZeroUnderEveryRoundingMode) {
  const int saved = std::fegetround();
  for (const auto& mode : kModes) {
    ASSERT_EQ(std::fesetround(mode.mode), 0);
    for (const auto& c : kConversions) {
      volatile double in = c.in;
      EXPECT_EQ(tavkit::frame::to_int(in), c.out)
          << std::setprecision(17) << c.in << " under rounding " << mode.name;
      EXPECT_EQ(std::fegetround(), mode.mode) << "conversion changed the rounding mode";
    }
  }
  std::fesetround(saved);
}

TEST(IntegerConversion, ExportsLeaveTheRoundingModeAsTheyFoundIt) {
  const int saved = std::fegetround();
  for (const auto& mode : kModes) {
    ASSERT_EQ(std::fesetround(mode.mode), 0);
    double y[] = {2.0, 1.0, 0.0};
    double xb[] = {0.5, 0.0, 0.25};
    double n = 2.9, value = 0.0, loss = 2.9;
    EXPECT_EQ(tavcen(y, xb, &n, &value, &loss), 0);
    EXPECT_EQ(std::fegetround(), mode.mode) << mode.name;
    EXPECT_EQ(n, 2.9) << "an integer argument not written back was changed";
    EXPECT_EQ(loss, 2.9);
    // n = 2.9 acts as 2 and loss 2.9 as 2: the single pair's term is 0.5.
    EXPECT_EQ(value, 0.5) << mode.name;
  }
  std::fesetround(saved);
}

TEST(Frame, ResultIsStoredAndEveryExportReturnsZero) {
  double y[] = {2.0, 1.0};
  double xb[] = {0.5, 0.0};
  double n = 2.0, value = 12345.0;
  for (double loss : {1.0, 2.0, 3.0, 0.0, -1.0}) {
    value = 12345.0;
    EXPECT_EQ(tavcen(y, xb, &n, &value, &loss), 0);
    EXPECT_NE(value, 12345.0) << "the result argument was not written for loss " << loss;
  }
  double x[] = {1.0, 2.0}, grad = 7.0, k = 1.0, loss = 3.0;
  EXPECT_EQ(tavdcen(y, xb, x, &n, &grad, &k, &loss), 0);
  EXPECT_EQ(grad, 0.0);
}

std::set<std::string> dynamic_symbols(const std::string& library) {
  std::set<std::string> names;
  const std::string cmd = "nm -D --defined-only \"" + library + "\"";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return names;
  char line[1024];
  while (std::fgets(line, sizeof line, p)) {
    std::istringstream in(line);
    std::string addr, type, name;
    if (in >> addr >> type >> name) names.insert(name.substr(0, name.find('@')));
  }
  pclose(p);
  return names;
}

TEST(Exports, TheLibraryExportsExactlyTheTable) {
  std::set<std::string> table;
  for (const auto& row : kTable) table.insert(row.name);
  ASSERT_EQ(table.size(), std::size(kTable)) << "a name appears twice in the table";
  const auto symbols = dynamic_symbols(TAVKIT_LIBRARY_FILE);
  ASSERT_FALSE(symbols.empty()) << "could not read the dynamic symbols of " << TAVKIT_LIBRARY_FILE;
  EXPECT_EQ(symbols, table);
}

// Each export is declared once in the public header with as many double* parameters as
// its table row has arguments.
TEST(Exports, TheHeaderDeclaresEveryRowWithItsArgumentCount) {
  std::ifstream in(TAVKIT_HEADER_FILE);
  std::stringstream text;
  text << in.rdbuf();
  const std::string header = text.str();
  const std::regex decl(R"(int\s+(tav\w+)\s*\(([^)]*)\))");
  const std::regex pointer(R"(double\s*\*)");
  std::map<std::string, int> declared;
  for (std::sregex_iterator it(header.begin(), header.end(), decl), end; it != end; ++it) {
    const std::string params = (*it)[2];
    int count = 0;
    for (std::sregex_iterator p(params.begin(), params.end(), pointer), e; p != e; ++p) ++count;
    EXPECT_TRUE(declared.emplace((*it)[1], count).second) << "declared twice: " << (*it)[1];
  }
  std::map<std::string, int> table;
  for (const auto& row : kTable) table.emplace(row.name, row.nargs);
  EXPECT_EQ(declared, table);
}

}  // namespace

namespace {

template <tavkit::frame::Spec S>
constexpr bool integer_at(int p) {
  return S.is_int[p];
}

// Rows with the same argument count and as many integers at other positions are distinct
// template arguments of the frame (GCC 12 once merged them).
TEST(Frame, RowsDifferingOnlyInPositionsStayDistinct) {
  using namespace tavkit::frame;
  constexpr bool a = integer_at<make_spec(7, ints(4, 6, 7), writes())>(3);
  constexpr bool b = integer_at<make_spec(7, ints(3, 4, 5), writes())>(3);
  constexpr bool c = integer_at<make_spec(7, ints(3), writes(int_back(3)))>(3);
  constexpr bool d = integer_at<make_spec(7, ints(3), writes(result(4)))>(3);
  EXPECT_FALSE(a);
  EXPECT_TRUE(b);
  EXPECT_TRUE(c);
  EXPECT_TRUE(d);
}

}  // namespace
