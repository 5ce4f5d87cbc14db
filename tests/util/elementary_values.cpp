// Prints arguments and results of one of the library's elementary functions, one
// pair of bit patterns (16 hexadecimal digits each) per line, for the accuracy check
// of check_elementary.py. The arguments are a deterministic mix over the whole domain
// and the function's hard regions.
//
//   fnn_elementary_values <exp|log|log1p|atan|tan> <count> [seed]
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <fnn/elementary.hpp>

namespace {

// splitmix64: a fixed, portable sequence.
struct Sequence {
  std::uint64_t state;
  std::uint64_t Next() {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15u);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    return z ^ (z >> 31);
  }
  double Uniform(double lo, double hi) {  // [lo, hi)
    return lo + (hi - lo) * (static_cast<double>(Next() >> 11) * 0x1p-53);
  }
  double FromBits(std::uint64_t bits) {
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
  }
  // A double of random sign and mantissa whose binary exponent is uniform in [lo, hi].
  double Spread(int lo, int hi, bool any_sign) {
    const std::uint64_t r = Next();
    const int e = lo + static_cast<int>((r >> 12) % static_cast<std::uint64_t>(hi - lo + 1));
    double v = std::ldexp(1.0 + static_cast<double>(Next() >> 12) * 0x1p-52, e);
    if (any_sign && (r & 1) != 0) v = -v;
    return v;
  }
  // Any finite or infinite double of the given sign class (no NaN).
  double AnyBits(bool any_sign) {
    for (;;) {
      std::uint64_t b = Next();
      if (!any_sign) b &= 0x7fffffffffffffffu;
      const double d = FromBits(b);
      if (d == d) return d;
    }
  }
};

using Generator = std::function<double(Sequence&)>;

// Arguments within a few ulps of v.
double Near(Sequence& s, double v, int ulps) {
  const long long step = static_cast<long long>(s.Next() % static_cast<std::uint64_t>(2 * ulps + 1)) - ulps;
  double x = v;
  for (long long i = 0; i < (step < 0 ? -step : step); ++i) x = std::nextafter(x, step < 0 ? -INFINITY : INFINITY);
  return x;
}

std::vector<Generator> Regions(const std::string& name) {
  if (name == "exp") {
    return {
        [](Sequence& s) { return s.Uniform(-746.0, 710.0); },
        [](Sequence& s) { return s.Uniform(-1.0, 1.0); },
        [](Sequence& s) { return s.Spread(-70, 9, true); },
        [](Sequence& s) { return s.Uniform(709.0, 709.8); },     // overflow threshold
        [](Sequence& s) { return s.Uniform(-745.2, -708.3); },   // subnormal results
        [](Sequence& s) { return s.Spread(-1074, -20, true); },  // near 0
        [](Sequence& s) { return Near(s, std::ldexp(std::round(s.Uniform(-1070, 1020)), 0) * 0.6931471805599453, 4); },
    };
  }
  if (name == "log") {
    return {
        [](Sequence& s) { return s.AnyBits(false); },
        [](Sequence& s) { return s.Uniform(0.5, 2.0); },
        [](Sequence& s) { return 1.0 + s.Spread(-60, -1, true); },  // near 1
        [](Sequence& s) { return s.Spread(-1074, -1000, false); },  // subnormal and tiny
        [](Sequence& s) { return s.Spread(-1022, 1023, false); },
        [](Sequence& s) { return Near(s, 1.0, 40); },
    };
  }
  if (name == "log1p") {
    return {
        [](Sequence& s) { return s.Spread(-1074, 1023, false); },
        [](Sequence& s) { return s.Spread(-70, -1, true); },       // near 0
        [](Sequence& s) { return -1.0 + s.Spread(-53, -1, false); },  // near -1
        [](Sequence& s) { return s.Uniform(-1.0, 4.0); },
        [](Sequence& s) { return s.Spread(-1074, -60, true); },
    };
  }
  if (name == "atan") {
    return {
        [](Sequence& s) { return s.AnyBits(true); },
        [](Sequence& s) { return s.Uniform(-4.0, 4.0); },
        [](Sequence& s) { return s.Spread(-30, 30, true); },
        [](Sequence& s) { return s.Spread(-1074, -20, true); },  // near 0
        [](Sequence& s) { return s.Uniform(-100.0, 100.0); },
    };
  }
  if (name == "tan") {
    return {
        [](Sequence& s) { return s.AnyBits(true); },
        [](Sequence& s) { return s.Uniform(-10.0, 10.0); },
        [](Sequence& s) { return s.Spread(-30, 30, true); },
        [](Sequence& s) { return s.Spread(-1074, -20, true); },  // near 0
        [](Sequence& s) { return s.Spread(18, 1023, true); },   // large arguments
        // Next to multiples of pi/2, below and above the many-bit reduction's threshold.
        [](Sequence& s) {
          return Near(s, std::floor(s.Uniform(1.0, 700000.0)) * 1.5707963267948966, 3);
        },
        [](Sequence& s) { return Near(s, std::ldexp(std::floor(s.Uniform(1.0, 2.0) * 0x1p40), 0) * 1.5707963267948966, 3); },
    };
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <exp|log|log1p|atan|tan> <count> [seed]\n", argv[0]);
    return 2;
  }
  const std::string name = argv[1];
  const long count = std::strtol(argv[2], nullptr, 10);
  Sequence seq{argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1u};
  double (*f)(double) = name == "exp"     ? fnn::Exp
                        : name == "log"   ? fnn::Log
                        : name == "log1p" ? fnn::Log1p
                        : name == "atan"  ? fnn::Atan
                        : name == "tan"   ? fnn::Tan
                                          : nullptr;
  const std::vector<Generator> regions = Regions(name);
  if (f == nullptr || regions.empty() || count <= 0) {
    std::fprintf(stderr, "unknown function or bad count\n");
    return 2;
  }
  for (long i = 0; i < count; ++i) {
    const double x = regions[static_cast<std::size_t>(i) % regions.size()](seq);
    const double y = f(x);
    std::uint64_t xb;
    std::uint64_t yb;
    std::memcpy(&xb, &x, sizeof xb);
    std::memcpy(&yb, &y, sizeof yb);
    std::printf("%016" PRIx64 " %016" PRIx64 "\n", xb, yb);
  }
  return 0;
}
