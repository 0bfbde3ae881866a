// Turns a fuzzer's bytes into arguments that respect an export's contract, and checks
// every call: return value 0, canaries after every array intact, read-only arguments
// unchanged, and (where a fast path exists) the fast path equal to the plain loop.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace fuzz {

[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "contract check failed: %s\n", what);
  std::abort();
}

inline void require(bool ok, const char* what) {
  if (!ok) fail(what);
}

inline bool same_value(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }

  // A whole number in [lo, hi].
  int in_range(int lo, int hi) {
    const unsigned span = static_cast<unsigned>(hi - lo) + 1u;
    unsigned v = byte();
    v = (v << 8) | byte();
    return lo + static_cast<int>(v % span);
  }

  // An integer argument as a host passes it: the value plus a fraction that truncation
  // discards (toward zero).
  double integer_argument(int value) {
    const double fraction = (byte() % 10) / 10.0;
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

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// An array of exactly `size` doubles followed by a canary region.
class Guarded {
 public:
  static constexpr size_t kCanary = 16;
  static constexpr uint64_t kPattern = 0x7ff4deadbeef5a5aull;  // a signalling NaN pattern

  explicit Guarded(size_t size) : size_(size), store_(size + kCanary) {
    for (size_t t = size; t < size + kCanary; ++t)
      std::memcpy(&store_[t], &kPattern, sizeof kPattern);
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

  void check_canary(const char* what) const {
    for (size_t t = size_; t < size_ + kCanary; ++t)
      if (std::memcmp(&store_[t], &kPattern, sizeof kPattern) != 0) fail(what);
  }
  // Read-only argument: unchanged to the bit, and its canary intact.
  void check_unchanged(const char* what) const {
    check_canary(what);
    if (size_ > 0 && std::memcmp(saved_.data(), store_.data(), size_ * sizeof(double)) != 0)
      fail(what);
  }

 private:
  size_t size_;
  std::vector<double> store_;
  std::vector<double> saved_;
};

inline void check_same(const Guarded& a, const Guarded& b, const char* what) {
  for (size_t t = 0; t < a.size(); ++t)
    if (!same_value(a[t], b[t])) fail(what);
}

}  // namespace fuzz
