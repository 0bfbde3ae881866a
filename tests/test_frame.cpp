// The export frame: integer conversion, write-backs, return values and the exported names.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iomanip>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "frame/frame.h"
#include "tavkit1.h"

namespace {

// Checks the layer between the exported double* functions and the code behind them: integer
// conversion, stored results and constants, the return value and the exported names. Conversion is
// tested directly through to_int and again through tavcen under each rounding mode in kModes,
// while writes are tested through real exports and through enter with small row shapes defined
// here. The last tests compare the export table with the library's dynamic symbols and with the
// text of the public header. The rounding mode outlives a test, so the tests that change it save
// it first and put it back at the end.
struct ExportRow {
  const char* name;
  int nargs;
};
// Keeps the name and argument count; the variadic part absorbs the rest of the row.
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
// Fractions such as 2.9 would become 3 if the conversion followed the upward mode. The value
// -2147483648.9 lies below the int range but truncates into it. The lowest int is written as
// -2147483647 - 1 because the literal 2147483648 does not fit in an int.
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
      // The volatile read forces the conversion to happen at run time under the mode just set,
      // rather than being folded at compile time.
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
    // The third observation must stay out of the value: if n = 2.9 were rounded up to 3, it would
    // form further pairs.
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
    // Reset on every pass, or the value from the previous loss would hide a missing store.
    value = 12345.0;
    EXPECT_EQ(tavcen(y, xb, &n, &value, &loss), 0);
    EXPECT_NE(value, 12345.0) << "the result argument was not written for loss " << loss;
  }
  // The gradient starts at 7.0, so reading 0.0 afterwards proves that it was overwritten.
  double x[] = {1.0, 2.0}, grad = 7.0, k = 1.0, loss = 3.0;
  EXPECT_EQ(tavdcen(y, xb, x, &n, &grad, &k, &loss), 0);
  EXPECT_EQ(grad, 0.0);
}

// Rows that differ only in their writes (or only in their integer positions) must keep
// their own entry points: a compiler that merges equal-looking row shapes would store the 1.0
// of both rows into the same argument.
void leave_alone(double*, double*) {}
// The second parameter is an int, matching the integer position 2 declared by SecondIsInteger.
void read_second(double*, int) {}
struct OneIntoFirst {
  static constexpr tavkit::frame::RowShape shape = tavkit::frame::make_row_shape(
      2, tavkit::frame::ints(), tavkit::frame::writes(tavkit::frame::one(1)));
};
struct OneIntoSecond {
  static constexpr tavkit::frame::RowShape shape = tavkit::frame::make_row_shape(
      2, tavkit::frame::ints(), tavkit::frame::writes(tavkit::frame::one(2)));
};
struct SecondIsInteger {
  static constexpr tavkit::frame::RowShape shape = tavkit::frame::make_row_shape(
      2, tavkit::frame::ints(2), tavkit::frame::writes(tavkit::frame::one(1)));
};

TEST(Frame, RowsOfTheSameArgumentCountKeepTheirOwnWrites) {
  double a = 5.0, b = 6.0;
  // Element 0 is an unused null because positions count from 1: args[1] is a and args[2] is b.
  double* const args[] = {nullptr, &a, &b};
  EXPECT_EQ((tavkit::frame::enter<OneIntoSecond, &leave_alone>(args)), 0);
  EXPECT_EQ(a, 5.0);
  EXPECT_EQ(b, 1.0);
  a = 5.0, b = 6.0;
  EXPECT_EQ((tavkit::frame::enter<OneIntoFirst, &leave_alone>(args)), 0);
  EXPECT_EQ(a, 1.0);
  EXPECT_EQ(b, 6.0);
  // With b at 6.5, the function receives 6, and storing that converted value back would show as a
  // change.
  a = 5.0, b = 6.5;
  EXPECT_EQ((tavkit::frame::enter<SecondIsInteger, &read_second>(args)), 0);
  EXPECT_EQ(a, 1.0);
  EXPECT_EQ(b, 6.5) << "an integer argument not written back was changed";
}

// Runs nm on the library and collects the names it defines. An empty set stands for a command that
// could not be started or printed nothing usable, so the caller must check for it before
// comparing.
std::set<std::string> dynamic_symbols(const std::string& library) {
  std::set<std::string> names;
  const std::string cmd = "nm -D --defined-only \"" + library + "\"";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return names;
  char line[1024];
  while (std::fgets(line, sizeof line, p)) {
    std::istringstream in(line);
    std::string addr, type, name;
    // Lines with fewer than three fields are skipped. A version suffix is cut at the first '@', so
    // name@@V1 gives name; without one, find returns npos and the whole name is kept.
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
  // Set equality works both ways: a table name that is not exported fails, and so does a helper
  // symbol that leaks out of the library.
  EXPECT_EQ(symbols, table);
}

// Each export is declared once in the public header with as many double* parameters as
// its table row has arguments.
TEST(Exports, TheHeaderDeclaresEveryRowWithItsArgumentCount) {
  std::ifstream in(TAVKIT_HEADER_FILE);
  std::stringstream text;
  text << in.rdbuf();
  const std::string header = text.str();
  std::map<std::string, int> declared;
  // Each declaration reads "int tavNAME(double* a, double* b, ...);".
  for (size_t at = header.find("int tav"); at != std::string::npos;
       at = header.find("int tav", at + 1)) {
    const size_t open = header.find('(', at), close = header.find(')', at);
    if (open == std::string::npos || close == std::string::npos) break;
    // Skips the four characters of "int " and stops before the parenthesis. For "int tavcen(" at
    // offset 0, open is 10, so six characters from offset 4 give tavcen.
    const std::string name = header.substr(at + 4, open - at - 4);
    const std::string params = header.substr(open + 1, close - open - 1);
    int count = 0;
    // Counts parameters by the exact spelling "double*", so a declaration written with a space
    // before the star would count as zero.
    for (size_t p = params.find("double*"); p != std::string::npos; p = params.find("double*", p + 1))
      ++count;
    EXPECT_TRUE(declared.emplace(name, count).second) << "declared twice: " << name;
  }
  std::map<std::string, int> table;
  for (const auto& row : kTable) table.emplace(row.name, row.nargs);
  // Comparing whole maps catches a missing declaration, an extra one and a wrong argument count at
  // once.
  EXPECT_EQ(declared, table);
}

}  // namespace
