// Turns a fuzzer's bytes into arguments that respect an export's contract, and checks
// every call: return value 0, canaries after every array intact, read-only arguments
// unchanged, and (where a fast path exists) the fast path equal to the plain loop.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include "kernels/paths.h"

namespace fuzz {

// An export runs the machine's best path; these loops are compared with it.
constexpr tavkit::simd::Path kPaths[] = {tavkit::simd::Path::plain, tavkit::simd::Path::baseline};

[[noreturn]] inline void fail(const std::string& what) {
  std::fprintf(stderr, "contract check failed: %s\n", what.c_str());
  std::abort();
}

inline void require(bool ok, const std::string& what) {
  if (!ok) fail(what);
}

inline bool same_value(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  bool more() const { return pos_ < size_; }

  // A whole number in [lo, hi].
  int in_range(int lo, int hi) {
    const unsigned span = static_cast<unsigned>(hi - lo) + 1u;
    unsigned v = byte();
    v = (v << 8) | byte();
    return lo + static_cast<int>(v % span);
  }

  // An integer argument as a host passes it: the value plus a fraction that truncation
  // discards (toward zero); a zero comes as -0.0 .. -0.9 about half the time.
  double integer_argument(int value) {
    const uint8_t b = byte();
    const double fraction = (b % 10) / 10.0;
    if (value == 0 && b >= 128) return -fraction;
    return value >= 0 ? value + fraction : value - fraction;
  }

  // Any double: ordinary values most of the time, and every special kind of value.
  double real() {
    const uint8_t kind = byte();
    switch (kind % 16) {
      case 0:
        return 0.0;
      case 1:
        return -0.0;
      case 2:
        return std::numeric_limits<double>::infinity();
      case 3:
        return -std::numeric_limits<double>::infinity();
      case 4:
        return std::numeric_limits<double>::quiet_NaN();
      case 5:
        return std::numeric_limits<double>::denorm_min() * (1 + byte());
      case 6:
        return (byte() % 2 ? -1 : 1) * std::ldexp(1.0 + byte() / 256.0, 900 + byte() % 123);
      case 7: {
        uint64_t bits = 0;
        for (int b = 0; b < 8; ++b) bits = (bits << 8) | byte();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
      }
      default:  // quarters in [-8, 8]: exact ties and bounds are common
        return (static_cast<int>(byte()) - 128) * 0.0625;
    }
  }

  // A non-negative outcome as censored data have, with zeros common.
  double outcome() {
    const double v = real();
    return byte() % 3 == 0 ? 0.0 : v;
  }

  // A strictly positive value of any magnitude: subnormal, ordinary, huge or infinite.
  double positive() {
    const double v = std::fabs(real());
    return v > 0 ? v : std::ldexp(1.0 + byte(), -4);
  }

  // A non-zero value, NaN excluded.
  double nonzero() {
    const double v = real();
    return v != 0 && !std::isnan(v) ? v : 0.5 + byte() / 64.0;
  }

  // A value from a short list, so that exact ties and equal codes are common.
  double pick(std::initializer_list<double> values) {
    return values.begin()[byte() % values.size()];
  }

  // A small count, with zero and negative values now and then.
  int count(int hi) { return byte() % 8 == 0 ? in_range(-3, 0) : in_range(0, hi); }

  // An integer argument outside any meaningful range, still within 32 bits.
  int wild_int() {
    switch (byte() % 4) {
      case 0:
        return std::numeric_limits<int>::max();
      case 1:
        return std::numeric_limits<int>::min() + 1;
      default:
        return in_range(-1000, 1000);
    }
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// Elements of an a-by-b array (none when either count is below 1).
inline size_t cells(int a, int b) {
  return a > 0 && b > 0 ? static_cast<size_t>(a) * static_cast<size_t>(b) : 0;
}
inline size_t cells(int a) { return a > 0 ? static_cast<size_t>(a) : 0; }

// An array of exactly `size` doubles followed by a canary region.
class Guarded {
 public:
  static constexpr size_t kCanary = 16;
  static constexpr uint64_t kPattern = 0x7ff4deadbeef5a5aull;  // a signalling NaN pattern

  explicit Guarded(size_t size) : size_(size), store_(size + kCanary) {
    for (size_t t = size; t < size + kCanary; ++t)
      std::memcpy(&store_[t], &kPattern, sizeof kPattern);
    snapshot();
  }
  template <class Fill>
  Guarded(size_t size, Fill fill) : Guarded(size) {
    for (size_t t = 0; t < size; ++t) store_[t] = fill();
    snapshot();
  }

  double* data() { return store_.data(); }
  size_t size() const { return size_; }
  double operator[](size_t t) const { return store_[t]; }

  void snapshot() { saved_.assign(store_.begin(), store_.begin() + size_); }

  void check_canary(const std::string& what) const {
    for (size_t t = size_; t < size_ + kCanary; ++t)
      if (std::memcmp(&store_[t], &kPattern, sizeof kPattern) != 0) fail(what);
  }
  // Read-only argument: unchanged to the bit, and its canary intact.
  void check_unchanged(const std::string& what) const {
    check_canary(what);
    if (size_ > 0 && std::memcmp(saved_.data(), store_.data(), size_ * sizeof(double)) != 0)
      fail(what);
  }

 private:
  size_t size_;
  std::vector<double> store_;
  std::vector<double> saved_;
};

inline void check_same(const Guarded& a, const Guarded& b, const std::string& what) {
  for (size_t t = 0; t < a.size(); ++t)
    if (!same_value(a[t], b[t])) fail(what);
}

// An integer argument as the host passes it: the value with a fraction. After the call it
// must hold what it held (plain), or the truncated value (written back by the entry point).
class Int {
 public:
  // plain: left as passed; written_back: the truncated value stored back; result: the
  // entry point stores a value of the computation there (checked by the caller).
  enum Kind { plain, written_back, result };
  Int(Input& in, int value, Kind kind = plain)
      : value_(value), kind_(kind), d_(in.integer_argument(value)), d0_(d_) {}
  double* p() { return &d_; }
  int value() const { return value_; }
  double now() const { return d_; }
  void check(const std::string& what) const {
    if (kind_ == result) return;
    const double want = kind_ == plain ? d0_ : static_cast<double>(value_);
    if (!same_value(d_, want)) fail(what);
  }

 private:
  int value_;
  Kind kind_;
  double d_, d0_;
};

// The checks after every export call: return value 0, every read-only array unchanged with
// its canary intact, every written array's canary intact, and every integer argument as its
// row leaves it.
inline void after_call(const char* name, int ret, std::initializer_list<const Guarded*> read_only,
                       std::initializer_list<const Guarded*> written,
                       std::initializer_list<const Int*> ints) {
  const std::string n(name);
  require(ret == 0, n + " returns 0");
  int a = 0;
  for (const Guarded* g : read_only)
    g->check_unchanged(n + ": read-only array " + std::to_string(a++));
  a = 0;
  for (const Guarded* g : written)
    g->check_canary(n + ": canary after written array " + std::to_string(a++));
  a = 0;
  for (const Int* i : ints) i->check(n + ": integer argument " + std::to_string(a++));
}

// One of a family's checks per call, picked by the call's first byte; a few calls per
// input, so that one seed reaches several exports and sizes.
using Check = void (*)(Input&);
template <size_t N>
int run_checks(const uint8_t* data, size_t size, const Check (&checks)[N]) {
  Input in(data, size);
  for (int call = 0; call < 4 && (call == 0 || in.more()); ++call) checks[in.byte() % N](in);
  return 0;
}

}  // namespace fuzz
