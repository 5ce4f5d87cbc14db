// The library's own elementary functions: the special values of C99 Annex F, odd
// symmetry, and the AVX2 forms giving the scalar functions' bits lane for lane. Their
// accuracy is checked against mpmath by check_elementary.py.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <fnn/elementary.hpp>

#include "tests/support/test_support.hpp"
#include "util/elementary_internal.hpp"

namespace {

using fnn_test::Bits;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kMinSub = std::numeric_limits<double>::denorm_min();
constexpr double kMax = std::numeric_limits<double>::max();
constexpr double kHalfPi = 0x1.921fb54442d18p0;  // pi/2 rounded

struct Function {
  const char* name;
  double (*scalar)(double);
  void (*avx2)(const double*, double*, std::size_t);
};

const Function kFunctions[] = {
    {"Exp", fnn::Exp, fnn::detail::ExpAvx2},       {"Log", fnn::Log, fnn::detail::LogAvx2},
    {"Log1p", fnn::Log1p, fnn::detail::Log1pAvx2}, {"Atan", fnn::Atan, fnn::detail::AtanAvx2},
    {"Tan", fnn::Tan, fnn::detail::TanAvx2},
};

struct Special {
  double (*f)(double);
  const char* name;
  double x;
  double expected;  // compared bit for bit (so the sign of a zero counts); NaN: any NaN
};

const Special kSpecials[] = {
    {fnn::Exp, "Exp", kNaN, kNaN},
    {fnn::Exp, "Exp", kInf, kInf},
    {fnn::Exp, "Exp", -kInf, 0.0},
    {fnn::Exp, "Exp", 0.0, 1.0},
    {fnn::Exp, "Exp", -0.0, 1.0},
    {fnn::Exp, "Exp", kMinSub, 1.0},
    {fnn::Exp, "Exp", -1e-300, 1.0},
    {fnn::Exp, "Exp", 709.79, kInf},     // overflow
    {fnn::Exp, "Exp", kMax, kInf},
    {fnn::Exp, "Exp", -745.0, kMinSub},  // 2^-1074.79 rounds to the least subnormal
    {fnn::Exp, "Exp", -745.2, 0.0},      // below half of it
    {fnn::Exp, "Exp", -kMax, 0.0},
    {fnn::Log, "Log", kNaN, kNaN},
    {fnn::Log, "Log", -1.0, kNaN},
    {fnn::Log, "Log", -kInf, kNaN},
    {fnn::Log, "Log", -kMinSub, kNaN},
    {fnn::Log, "Log", 0.0, -kInf},
    {fnn::Log, "Log", -0.0, -kInf},
    {fnn::Log, "Log", kInf, kInf},
    {fnn::Log, "Log", 1.0, 0.0},  // +0, not -0
    {fnn::Log1p, "Log1p", kNaN, kNaN},
    {fnn::Log1p, "Log1p", -1.0, -kInf},
    {fnn::Log1p, "Log1p", -1.5, kNaN},
    {fnn::Log1p, "Log1p", -kInf, kNaN},
    {fnn::Log1p, "Log1p", kInf, kInf},
    {fnn::Log1p, "Log1p", 0.0, 0.0},
    {fnn::Log1p, "Log1p", -0.0, -0.0},
    {fnn::Log1p, "Log1p", kMinSub, kMinSub},
    {fnn::Log1p, "Log1p", -1e-300, -1e-300},
    {fnn::Atan, "Atan", kNaN, kNaN},
    {fnn::Atan, "Atan", 0.0, 0.0},
    {fnn::Atan, "Atan", -0.0, -0.0},
    {fnn::Atan, "Atan", kMinSub, kMinSub},
    {fnn::Atan, "Atan", -1e-300, -1e-300},
    {fnn::Atan, "Atan", kInf, kHalfPi},
    {fnn::Atan, "Atan", -kInf, -kHalfPi},
    {fnn::Atan, "Atan", kMax, kHalfPi},
    {fnn::Atan, "Atan", 1.0, 0x1.921fb54442d18p-1},  // pi/4 rounded
    {fnn::Tan, "Tan", kNaN, kNaN},
    {fnn::Tan, "Tan", kInf, kNaN},
    {fnn::Tan, "Tan", -kInf, kNaN},
    {fnn::Tan, "Tan", 0.0, 0.0},
    {fnn::Tan, "Tan", -0.0, -0.0},
    {fnn::Tan, "Tan", kMinSub, kMinSub},
    {fnn::Tan, "Tan", -1e-10, -1e-10},
    {fnn::Tan, "Tan", 0x1.921fb54442d18p-1, 0x1.fffffffffffffp-1},  // tan of pi/4 rounded
    {fnn::Tan, "Tan", kHalfPi, 0x1.d02967c31cdb5p+53},  // next to a pole, not infinite
    {fnn::Tan, "Tan", 1e22, -0x1.a0f79c1b6b257p0},  // -1.62877822560689..., a known hard case
};

TEST(ElementarySpecialValues, FollowAnnexF) {
  for (const Special& c : kSpecials) {
    const double y = c.f(c.x);
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(y)) << c.name << "(" << c.x << ") = " << y;
    } else {
      EXPECT_EQ(Bits(y), Bits(c.expected)) << c.name << "(" << c.x << ") = " << y << ", expected " << c.expected;
    }
  }
}

// Arguments over every exponent and both signs, with each function's special values.
std::vector<double> MixedArguments(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 gen(seed);
  std::vector<double> x;
  const double specials[] = {0.0, -0.0, kInf, -kInf, kNaN, -kNaN, kMinSub, kMax, 1.0, -1.0,
                             709.79, -745.0, 0x1p20, 0x1p20 - 0.5, kHalfPi, 1e22};
  for (double s : specials) x.push_back(s);
  std::uniform_real_distribution<double> small(-12.0, 12.0);
  while (x.size() < n) {
    switch (x.size() % 3) {
      case 0: {  // any bit pattern
        const std::uint64_t b = gen();
        double d;
        std::memcpy(&d, &b, sizeof d);
        x.push_back(d);
        break;
      }
      case 1:
        x.push_back(small(gen));
        break;
      default:
        x.push_back(std::ldexp(small(gen), static_cast<int>(gen() % 80) - 40));
    }
  }
  return x;
}

bool SameResult(double a, double b) { return (std::isnan(a) && std::isnan(b)) || Bits(a) == Bits(b); }

TEST(ElementaryVector, Avx2LanesGiveTheScalarBits) {
  if (!fnn::detail::CpuHasAvx2()) GTEST_SKIP() << "this CPU has no AVX2: only the plain forms run here";
  // Lengths that leave every possible remainder of four.
  for (std::size_t n : {std::size_t{40003}, std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
    const std::vector<double> x = MixedArguments(n, 17 + n);
    for (const Function& f : kFunctions) {
      std::vector<double> vec(n);
      f.avx2(x.data(), vec.data(), n);
      int mismatches = 0;
      for (std::size_t i = 0; i < n && mismatches < 5; ++i) {
        const double s = f.scalar(x[i]);
        if (!SameResult(s, vec[i])) {
          ++mismatches;
          ADD_FAILURE() << f.name << "(" << x[i] << "): scalar " << s << ", AVX2 " << vec[i];
        }
      }
      std::vector<double> in_place = x;  // the same array as input and output
      f.avx2(in_place.data(), in_place.data(), n);
      for (std::size_t i = 0; i < n; ++i) ASSERT_TRUE(SameResult(in_place[i], vec[i])) << f.name;
    }
  }
}

TEST(ElementaryShape, OddFunctionsAreOddAndExpLogAreMonotonic) {
  const std::vector<double> x = MixedArguments(20000, 9);
  for (double v : x) {
    if (std::isnan(v)) continue;
    EXPECT_EQ(Bits(fnn::Atan(-v)), Bits(-fnn::Atan(v))) << v;
    if (!std::isinf(v)) {
      EXPECT_EQ(Bits(fnn::Tan(-v)), Bits(-fnn::Tan(v))) << v;
    }
  }
  // Faithful rounding alone does not promise monotonicity; check it where the engine
  // leans on it (activations and scalers) on a dense walk.
  double prev_exp = 0.0;
  double prev_log = -kInf;
  for (double v = -40.0; v <= 40.0; v += 0.0009765625) {
    const double e = fnn::Exp(v);
    EXPECT_LE(prev_exp, e) << v;
    prev_exp = e;
    const double l = fnn::Log(e);
    EXPECT_LE(prev_log, l) << v;
    prev_log = l;
  }
}

}  // namespace
