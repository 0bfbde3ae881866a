// Many threads call the exports at once on distinct output arrays: every result equals,
// bit for bit, the single-threaded one.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tavkit1.h"

namespace {

// One export call: builds its own inputs from a fixed seed, calls the export, and returns
// every output it wrote.
struct Call {
  std::string name;
  std::function<std::vector<double>()> run;
};

std::vector<double> normals(int count, unsigned seed, double scale = 1.0) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> z;
  std::vector<double> v(count);
  for (auto& x : v) x = scale * z(rng);
  return v;
}

std::vector<double> censored(std::vector<double> v) {
  for (auto& x : v) x = x > 0 ? x : 0.0;
  return v;
}

std::vector<Call> calls() {
  const int n = 300, k = 3;
  std::vector<Call> c;
  c.push_back({"tavcen", [=] {
                 auto y = censored(normals(n, 1)), xb = normals(n, 2);
                 double dn = n, value, loss = 2;
                 tavcen(y.data(), xb.data(), &dn, &value, &loss);
                 return std::vector<double>{value};
               }});
  c.push_back({"tavdcen", [=] {
                 auto y = censored(normals(n, 1)), xb = normals(n, 2), x = normals(n * k, 3);
                 double dn = n, dk = k, loss = 1;
                 std::vector<double> grad(k);
                 tavdcen(y.data(), xb.data(), x.data(), &dn, grad.data(), &dk, &loss);
                 return grad;
               }});
  return c;
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

TEST(Concurrency, SixteenThreadsGiveTheSingleThreadedBits) {
  const auto all = calls();
  std::vector<std::vector<double>> expected;
  for (const auto& call : all) expected.push_back(call.run());

  constexpr int kThreads = 16, kRounds = 20;
  std::atomic<int> mismatches{0}, done{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round)
        for (size_t e = 0; e < all.size(); ++e) {
          // Each thread walks the exports from a different start, so different exports
          // overlap in time.
          const size_t which = (e + t) % all.size();
          if (!same_bits(all[which].run(), expected[which])) ++mismatches;
          ++done;
        }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_EQ(done.load(), kThreads * kRounds * static_cast<int>(all.size()));
}

}  // namespace
