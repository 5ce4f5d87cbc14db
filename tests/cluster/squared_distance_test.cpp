// The squared distance: exact values, NaN, and the order of its one sum.
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include <fnn/cluster.hpp>

#include "tests/support/test_support.hpp"

namespace fnn {
namespace {

using fnn_test::Bits;

double PlainLoop(int n, const std::vector<double>& a, const std::vector<double>& b) {
  double sum = 0.0;
  for (int i = 0; i < n; ++i) sum = sum + (a[i] - b[i]) * (a[i] - b[i]);
  return sum;
}

TEST(SquaredDistance, ExactValues) {
  const std::vector<double> zero(5, 0.0);
  const std::vector<double> ramp = {1, 2, 3, 4, 5};
  const std::vector<double> mixed = {-1.5, 2.25, 1e300, -0.0, 7};
  struct Case {
    int count;
    const std::vector<double>* a;
    const std::vector<double>* b;
    double want;
  };
  const Case cases[] = {
      {0, &zero, &ramp, 0.0},      {-3, &zero, &ramp, 0.0},  {5, &zero, &ramp, 55.0},
      {5, &ramp, &zero, 55.0},     {3, &ramp, &zero, 14.0},  {5, &ramp, &ramp, 0.0},
      {5, &mixed, &mixed, 0.0},    {1, &ramp, &mixed, 6.25},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Bits(SquaredDistance(c.count, c.a->data(), c.b->data())), Bits(c.want)) << c.count;
  }
}

TEST(SquaredDistance, NaNCoordinateGivesNaN) {
  for (int at = 0; at < 6; ++at) {
    std::vector<double> a(6, 1.0), b(6, 2.0);
    a[at] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(std::isnan(SquaredDistance(6, a.data(), b.data()))) << at;
    EXPECT_TRUE(std::isnan(SquaredDistance(6, b.data(), a.data()))) << at;
  }
}

TEST(SquaredDistance, AddsTermsInIndexOrder) {
  // One large term, then sixteen that are each lost against it but not against
  // each other: in index order they vanish, any other grouping keeps them.
  std::vector<double> a(17, std::ldexp(1.0, -27)), b(17, 0.0);
  a[0] = 1.0;
  double reversed = 0.0;
  for (int i = 16; i >= 0; --i) reversed = reversed + a[i] * a[i];
  ASSERT_NE(reversed, 1.0);  // the fixture does tell the orders apart
  EXPECT_EQ(SquaredDistance(17, a.data(), b.data()), 1.0);

  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> exponent(-30.0, 30.0);
  std::uniform_real_distribution<double> sign(-1.0, 1.0);
  for (int n = 0; n <= 19; ++n) {
    for (int rep = 0; rep < 20; ++rep) {
      std::vector<double> x(n), y(n);
      for (int i = 0; i < n; ++i) {
        x[i] = sign(rng) * std::exp(exponent(rng));
        y[i] = sign(rng) * std::exp(exponent(rng));
      }
      EXPECT_EQ(Bits(SquaredDistance(n, x.data(), y.data())), Bits(PlainLoop(n, x, y))) << n;
    }
  }
}

}  // namespace
}  // namespace fnn
