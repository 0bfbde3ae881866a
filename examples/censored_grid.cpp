// Simulates y = max(0, x b + e) and scans the pairwise censored objectives over a grid
// of slopes: both minima sit near the true slope, where the gradient is near zero.
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "tavkit1.h"

int main() {
  const int n = 500;
  const double true_slope = 1.5;
  std::mt19937_64 rng(20261222);
  std::normal_distribution<double> z;
  std::vector<double> x(n), y(n), xb(n);
  int zeros = 0;
  for (int i = 0; i < n; ++i) {
    x[i] = z(rng);
    y[i] = std::fmax(0.0, true_slope * x[i] + z(rng));
    zeros += y[i] == 0.0;
  }
  std::printf("censored sample: n = %d, %d outcomes at zero, true slope %.3f\n", n, zeros,
              true_slope);
  double dn = n, dk = 1;
  for (double loss : {1.0, 2.0}) {
    double best = INFINITY, best_slope = 0;
    for (int g = 0; g <= 300; ++g) {
      const double slope = 0.5 + g * 0.01;
      for (int i = 0; i < n; ++i) xb[i] = slope * x[i];
      double value;
      tavcen(y.data(), xb.data(), &dn, &value, &loss);
      if (value < best) best = value, best_slope = slope;
    }
    for (int i = 0; i < n; ++i) xb[i] = best_slope * x[i];
    double grad;
    tavdcen(y.data(), xb.data(), x.data(), &dn, &grad, &dk, &loss);
    std::printf("%-26s minimum %.6f at slope %.2f (true %.2f), gradient there %+.5f\n",
                loss == 1.0 ? "trimmed least squares:" : "trimmed least abs. dev.:", best,
                best_slope, true_slope, grad);
  }
  return 0;
}
